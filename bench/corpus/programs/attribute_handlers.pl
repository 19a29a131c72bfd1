package LoudDecl; use Attribute::Handlers; sub Loud :ATTR { my (undef, $glob) = @_; print 'attr on ', *{$glob}{NAME}, "\n" }
package main; BEGIN { our @ISA = ('LoudDecl') } sub foo :Loud { 1 } print "ran\n";
