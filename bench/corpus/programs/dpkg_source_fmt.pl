use strict; use warnings; use Dpkg::Source::Package; my $p = Dpkg::Source::Package->new(format => '3.0 (quilt)'); print ref($p), "\n";
