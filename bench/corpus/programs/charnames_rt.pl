use strict; use warnings; use charnames (); print charnames::viacode(0x263A), ' ', sprintf('%04X', charnames::vianame('WHITE SMILING FACE')), "\n";
