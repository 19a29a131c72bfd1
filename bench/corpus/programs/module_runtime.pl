use strict; use warnings; use Module::Runtime qw(use_module require_module compose_module_name);
my $m = compose_module_name('Text', 'Abbrev'); require_module($m); print use_module('Text::Balanced')->can('extract_bracketed') ? "yes\n" : "no\n";
