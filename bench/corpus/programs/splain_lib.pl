use strict; use warnings; require diagnostics; print "loaded\n";
