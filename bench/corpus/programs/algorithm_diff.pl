use strict; use warnings; use Algorithm::Diff qw(diff LCS); use Algorithm::Merge qw(merge); print join('', LCS([split //, 'abcde'], [split //, 'acxe'])), ' ', scalar(diff([1, 2, 3], [1, 3])), "\n";
