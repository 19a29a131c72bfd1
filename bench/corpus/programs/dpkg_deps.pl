use strict; use warnings; use Dpkg::Deps; my $d = deps_parse('a (>= 1), b | c, d [amd64]', host_arch => 'amd64'); print "$d\n";
