use strict; use warnings; use Perl::Tidy; my $src = "my \$x=1;if(\$x){print 1}\n"; Perl::Tidy::perltidy(source => \$src, destination => \my $out, argv => '-npro'); print $out;
