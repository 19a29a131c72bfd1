use strict; use warnings; use open qw(:std :encoding(UTF-8)); print "\x{263a}\n";
