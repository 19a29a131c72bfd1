use strict; use warnings; use Params::Util qw(_ARRAY _HASH _CLASS); use Data::OptList; print _ARRAY([1]) ? 1 : 0, _CLASS('Foo::Bar') ? 1 : 0, ' ', scalar(@{ Data::OptList::mkopt([qw(a b)]) }), "\n";
