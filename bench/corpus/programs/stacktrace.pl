use strict; use warnings; use Devel::StackTrace; sub f { Devel::StackTrace->new->frame_count } print f(), "\n";
