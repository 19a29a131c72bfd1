use strict; use warnings; use Class::Struct; struct(Point => { x => '$', y => '$' }); my $p = Point->new(x => 1, y => 2); print $p->x + $p->y, "\n";
