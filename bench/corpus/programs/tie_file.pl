use strict; use warnings; use Tie::File; tie my @lines, 'Tie::File', 'notes.txt', mode => 0 or die; print scalar(@lines), " $lines[1]\n";
