use strict; use warnings; use Dpkg::Version; print version_compare('1.2-1', '1.10-1'), ' ', Dpkg::Version->new('2:1.0~rc1-3')->epoch, "\n";
