package My::Tools; use Sub::Exporter -setup => { exports => [qw(double)] }; sub double { 2 * shift }
package main; BEGIN { My::Tools->import('double') } print double(21), "\n";
