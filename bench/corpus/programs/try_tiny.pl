use strict; use warnings; use Try::Tiny; print try { die "x\n" } catch { "caught $_" } finally { print "finally\n" };
