use strict; use warnings; use File::Temp qw(tempfile); use File::Copy; use File::Path qw(make_path); use File::Find; use File::Basename; use File::Spec::Functions;
my ($fh, $name) = tempfile(UNLINK => 1); print $fh "x\n"; close $fh; print -s $name, ' ', basename(catfile('a', 'b.txt')), "\n";
