use strict; use warnings; use Error qw(:try); try { throw Error::Simple('boom') } catch Error::Simple with { print 'caught ', shift->text, "\n" };
