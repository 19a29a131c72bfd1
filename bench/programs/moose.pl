# A Moose class with three attributes, 1,000 objects.
package Point;
use Moose;
has x     => (is => 'rw', isa => 'Int');
has y     => (is => 'rw', isa => 'Int');
has label => (is => 'rw', isa => 'Str');
__PACKAGE__->meta->make_immutable;
package main;
my @points = map { Point->new(x => $_, y => 2 * $_, label => "p$_") } 1 .. 1000;
print scalar(@points), "\n";
