use strict; use warnings; use File::FcntlLock; my $fs = File::FcntlLock->new(l_type => F_RDLCK); open my $fh, '<', 'notes.txt' or die; print $fs->lock($fh, F_GETLK) ? "ok\n" : "fail\n";
