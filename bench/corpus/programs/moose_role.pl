package Greets; use Moose::Role; requires 'name'; sub greet { 'hi ' . $_[0]->name }
package Person; use Moose; use Moose::Util::TypeConstraints; subtype 'Name', as 'Str', where { length }; has name => (is => 'ro', isa => 'Name'); with 'Greets'; __PACKAGE__->meta->make_immutable;
package main; print Person->new(name => 'ann')->greet, "\n";
