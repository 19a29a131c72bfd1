use strict; use warnings; use Memoize; my $n = 0; sub f { $n++; $_[0] * 2 } memoize('f'); f(2) for 1 .. 5; print "$n\n";
