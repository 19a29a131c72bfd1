use strict; use warnings; use Encode;
for my $e (qw(iso-8859-7 cp1251 koi8-r big5 euc-kr)) { print "$e: ", length(encode($e, "\x{3b1}abc")), "\n" }
