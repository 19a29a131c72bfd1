use strict; use warnings; use Pod::Usage; use Getopt::Long;
GetOptions('help' => \my $help) or pod2usage(2); pod2usage(-verbose => 1, -exitval => 'NOEXIT', -output => \*STDOUT, -input => 'doc.pod'); print "done\n";
