use strict; use warnings; use Digest::SHA; my $s = Digest::SHA->new(256); $s->addfile('notes.txt'); print $s->hexdigest, "\n";
