use strict; use warnings; use Encode; use Encode::Guess qw(euc-jp shiftjis);
my $bytes = encode('euc-jp', "\x{65e5}\x{672c}\x{8a9e}"); my $g = guess_encoding($bytes); print ref($g) ? $g->name : $g, "\n";
