use strict; use warnings; use Exception::Class ('App::Error', 'App::Error::IO' => { isa => 'App::Error', fields => ['path'] });
eval { App::Error::IO->throw(error => 'no file', path => '/x') }; my $e = $@; print ref($e), ' ', $e->isa('App::Error') ? 'is-a' : '', ' ', $e->path, "\n";
