use strict; use warnings; use Test::More tests => 3; ok(1); is_deeply([1], [1]); like('abc', qr/b/);
