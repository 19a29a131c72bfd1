use strict; use warnings; use MRO::Compat; use Class::C3; use Class::Inspector;
{ package A; sub hi { 'A' } package B; our @ISA = ('A'); package C; our @ISA = ('A'); sub hi { 'C' } package D; use Class::C3; our @ISA = ('B', 'C'); }
Class::C3::initialize(); print D->hi, ' ', join(',', @{ mro::get_linear_isa('D') }), ' ', Class::Inspector->loaded('A') ? 1 : 0, "\n";
