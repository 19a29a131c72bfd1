use strict; use warnings; open(my $fh, '<:encoding(latin1)', 'notes.txt') or die; my @l = <$fh>; binmode STDOUT, ':encoding(cp1252)'; print scalar(@l), "\n";
