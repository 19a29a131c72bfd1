use strict; use warnings; use Dpkg::Compression::FileHandle; my $fh = Dpkg::Compression::FileHandle->new(filename => 'notes.txt'); print scalar(() = <$fh>), "\n";
