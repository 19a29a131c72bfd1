# About 13 core modules, XS ones among them.
use strict; use warnings; use Carp; use File::Spec; use File::Basename; use Cwd;
use Getopt::Long; use List::Util qw(sum); use Scalar::Util qw(blessed); use POSIX qw(floor);
use Data::Dumper; use Storable qw(dclone); use Time::HiRes qw(time);
print floor(sum(1, 2, 3.5)), "\n";
