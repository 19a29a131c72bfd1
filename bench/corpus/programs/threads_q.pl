use strict; use warnings; use Config; BEGIN { unless ($Config{useithreads}) { print "no threads\n"; exit } } use threads; use Thread::Queue;
my $q = Thread::Queue->new(1 .. 3); $q->end; my $t = threads->create(sub { my $s = 0; while (defined(my $i = $q->dequeue)) { $s += $i } $s }); print $t->join, "\n";
