use strict; use warnings; use List::Util qw(sum max); use Scalar::Util qw(blessed); use Data::Dumper; use POSIX qw(floor); use File::Spec; use Getopt::Long;
$Data::Dumper::Sortkeys = 1; print sum(1 .. 4), ' ', max(3, 9), ' ', floor(2.5), "\n", Dumper({a => 1});
