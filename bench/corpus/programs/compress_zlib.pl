use strict; use warnings; use Compress::Zlib; my $d = compress('x' x 100); print length($d), ' ', uncompress($d) eq 'x' x 100 ? 'ok' : 'bad', "\n";
