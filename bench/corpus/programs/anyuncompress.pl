use strict; use warnings; use IO::Compress::Gzip qw(gzip); use IO::Uncompress::AnyUncompress qw(anyuncompress $AnyUncompressError);
my $text = "hello " x 5; gzip(\$text => \my $gz) or die; anyuncompress(\$gz => \my $out) or die $AnyUncompressError; print "$out\n";
