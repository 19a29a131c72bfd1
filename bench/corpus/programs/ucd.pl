use strict; use warnings; use Unicode::UCD qw(charinfo charblock);
my $i = charinfo(0x263a); print "$i->{name} ", charblock(0x263a), "\n";
