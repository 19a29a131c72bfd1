use strict; use warnings; use Benchmark qw(timeit timestr); my $t = timeit(1, sub { 1 }); print ref($t), "\n";
