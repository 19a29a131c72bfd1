package Stack; use Moose; has items => (traits => ['Array'], is => 'ro', isa => 'ArrayRef[Int]', default => sub { [] }, handles => { push => 'push', count => 'count' });
package main; my $s = Stack->new; $s->push(1, 2, 3); print $s->count, "\n";
