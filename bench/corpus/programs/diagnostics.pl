use strict; use warnings; use diagnostics;
my $x; my $y = "a" . (defined $x ? $x : ''); print "ok $y\n";
