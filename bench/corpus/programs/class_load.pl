use strict; use warnings; use Class::Load qw(load_class try_load_class is_class_loaded);
load_class('Text::Abbrev'); my ($ok) = try_load_class('Text::Balanced'); print is_class_loaded('Text::Abbrev') ? 1 : 0, " $ok\n";
