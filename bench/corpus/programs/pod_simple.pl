use strict; use warnings; use Pod::Simple::Text; my $p = Pod::Simple::Text->new; $p->output_string(\my $out); $p->parse_file('doc.pod'); print $out;
