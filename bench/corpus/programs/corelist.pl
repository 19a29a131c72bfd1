use strict; use warnings; use Module::CoreList; print Module::CoreList->first_release('Data::Dumper'), "\n";
