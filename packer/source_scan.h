// Reading Perl source text for what it loads, without running it.
//
// Programs load optional modules at run time (`eval { require Digest::MD5 }`,
// `eval "use JSON::XS; 1"`), which compiling the program never shows. The
// scanner looks for the literal forms of loading anywhere in the code,
// strings included, so those are found too; the caller keeps only modules
// that are installed, which makes a false match cheap.
#ifndef TARVONIX_PACKER_SOURCE_SCAN_H_
#define TARVONIX_PACKER_SOURCE_SCAN_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packer/perl_code.h"

namespace packer {

struct SourceNeeds {
  std::vector<std::string> modules;   // module names, as Foo::Bar
  std::vector<std::string> files;     // relative names for require/do, as Foo/bar.pl
  bool runs_perl = false;             // starts perl through $^X
  // Module names written as literal arguments of a use: (used module, name)
  // for use Mojo::Base 'Mojolicious'. Loaded only where the used module's
  // own import loads what it is given (ComputedLoads::import_loads).
  std::vector<std::pair<std::string, std::string>> import_arguments;
};

SourceNeeds ScanPerlSource(const PerlCode& source);

// An XS module that a module's text boots, as XSLoader::load or bootstrap.
struct XsLoad {
  std::string module;  // Foo::Bar
};

// The XS modules a module's text boots: `XSLoader::load 'Name'` (no name, or
// __PACKAGE__: the package in force), `bootstrap Name`, `Name->bootstrap`.
std::vector<XsLoad> FindXsLoads(const PerlCode& source);

// The perl switches of a script's "#!" line (the words after the one that
// names perl, up to the first that is not a switch). Empty when the first
// line is no "#!" line or names no perl.
std::vector<std::string> ShebangSwitches(std::string_view script);

}  // namespace packer

#endif  // TARVONIX_PACKER_SOURCE_SCAN_H_
