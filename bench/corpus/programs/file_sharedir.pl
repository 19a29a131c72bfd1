use strict; use warnings; use File::ShareDir qw(dist_dir); my $d = eval { dist_dir('Mojolicious') } || 'none'; print -d $d ? "share ok\n" : "no share\n";
