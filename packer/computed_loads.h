// Reading Perl source for modules loaded by names computed at run time.
//
// `require "My/Formats/$type.pm"`, `eval "require $class"` after
// `my $class = "Text::" . $word`, `use_module("My::Plugin::$name")`: no scan
// can know the name, but the code shows its literal part. A file that loads
// something by a computed name is taken to load any module below each
// namespace it spells out as the head of a computed string ("Foo::Bar::$x",
// 'Foo::Bar::' . $x, "Foo/Bar/$x.pm"). A dispatcher that keeps its names as
// data (`my $mod = $ExtModule{$name}; require $mod`) is read at pack time
// instead: the file reports the package hash the name came from.
#ifndef TARVONIX_PACKER_COMPUTED_LOADS_H_
#define TARVONIX_PACKER_COMPUTED_LOADS_H_

#include <string>
#include <vector>

#include "packer/perl_code.h"

namespace packer {

struct ComputedLoads {
  bool computed = false;               // the file loads something by a computed name
  // Every such load is in the file's top-level code (BEGIN blocks included),
  // none in a sub: it happens when the file is loaded, so a trace that
  // loaded the file saw what it loads.
  bool only_when_loaded = true;
  std::vector<std::string> namespaces;  // "Foo::Bar::" heads of computed names
  // Whole module names a computed load is handed in the same file: the
  // candidates of a loop (for my $c ('Foo::Fast', 'Foo::Plain') { eval
  // "require $c" }), a value of the loaded variable. Loaded like literal
  // loads.
  std::vector<std::string> candidates;
  std::vector<std::string> tables;      // "Pkg::Hash": package hashes the names come from
  // Whole class names in strings ('TAP::Formatter::File', "Foo::Bar"), not
  // hash keys: the names that a computed load elsewhere may be handed
  // (formatter_class => 'TAP::Formatter::File' in one file, eval "require
  // $class" in another).
  std::vector<std::string> class_names;
  // A load by a computed name inside the file's `sub import`: the module
  // loads what its users name when they use it (use Mojo::Base 'Mojolicious'
  // loads Mojolicious, as use parent does).
  bool import_loads = false;
  // Subs of the file that load a computed name (their last name part): the
  // file's own loaders, whose callers elsewhere hand them names
  // (`_use('Text::Wrap')`, `load_class($name, 'My::Base')`).
  std::vector<std::string> loader_subs;
  // Calls that hand whole module names as literal arguments to some sub:
  // they load those names where the sub is a loader (loader_subs of any
  // packed file).
  struct NamedCall {
    std::string sub;                  // the called name's last part
    std::vector<std::string> names;   // its literal module-name arguments
    bool computed = false;            // a variable among the arguments: a name
                                      // built below each literal (a namespace)
  };
  std::vector<NamedCall> named_calls;
};

ComputedLoads FindComputedLoads(const PerlCode& source);

}  // namespace packer

#endif  // TARVONIX_PACKER_COMPUTED_LOADS_H_
