use strict; use warnings; use Safe; my $c = Safe->new; print $c->reval('2 + 3 * 4'), "\n";
