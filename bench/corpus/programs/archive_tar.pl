use strict; use warnings; use Archive::Tar; my $t = Archive::Tar->new('x.tar') or die; print "$_\n" for sort $t->list_files;
