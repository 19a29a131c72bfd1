package Demo::Stats;
# The demo's own module: packed from examples/demo/lib, found through
# `use lib "$FindBin::Bin/lib"`.
use strict;
use warnings;
use Exporter 'import';
use List::Util qw(sum);

our @EXPORT_OK = qw(mean median);

sub mean { return sum(@_) / @_ }

sub median {
  my @sorted = sort { $a <=> $b } @_;
  my $middle = int(@sorted / 2);
  return @sorted % 2 ? $sorted[$middle] : ($sorted[$middle - 1] + $sorted[$middle]) / 2;
}

1;
