package Text; use Module::Pluggable search_path => ['Pod::Simple'], require => 0; package main; my @p = Text->plugins; print scalar(@p) > 5 ? "many\n" : "few @p\n";
