use strict; use warnings; use Module::Load;
my $m = 'Text::Abbrev'; load $m; my %h = Text::Abbrev::abbrev('list'); print join(',', sort keys %h), "\n";
