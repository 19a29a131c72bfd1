use strict; use warnings; use Storable qw(freeze thaw dclone); use Data::Dumper; $Data::Dumper::Sortkeys = 1; $Data::Dumper::Indent = 1;
print Dumper(thaw(freeze({a => [1, 2], b => \"x"}))), Dumper(dclone([1, {c => 3}]));
