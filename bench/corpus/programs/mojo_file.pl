use Mojo::Base -strict; use Mojo::File qw(path); say path('notes.txt')->slurp =~ tr/\n//; say path('src')->list_tree->map('basename')->sort->join(',');
