use strict; use warnings; use Data::Dumper; use B::Deparse; $Data::Dumper::Deparse = 1; $Data::Dumper::Indent = 1; print Dumper(sub { 1 + $_[0] }) =~ /shift|\$_\[0\]/ ? "deparsed\n" : "not\n";
