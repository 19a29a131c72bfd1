// Which entries of a table of module names a program can reach.
//
// A dispatcher that keeps module names as data (a package hash of names to
// modules, read at pack time: see computed_loads.h) loads the module of a
// name when it is asked for that name. The program asks through the
// dispatcher's functions (its exports, or any function or method of its
// family called by its full name) and through PerlIO layers with an
// argument, whose argument the layer hands to whoever resolves it. So each
// such use in the packed code, outside the dispatcher's own family, is run
// at pack time with its literal arguments, and a marker in place of every
// argument that is not a literal (a variable, an option, a file's
// contents), while the table is watched: the names it is asked for are the
// entries the program reaches, and a marker asked for means that a name is
// computed, and every entry is reachable.
#ifndef TARVONIX_PACKER_TABLE_REACH_H_
#define TARVONIX_PACKER_TABLE_REACH_H_

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "packer/perl_code.h"
#include "packer/perl_probes.h"

namespace packer {

// One use of a dispatcher in a file's code.
struct TableUse {
  enum class Kind { kCall, kMethod, kLayer } kind = Kind::kCall;
  // kCall: the function's full name ("Encode::decode"); kMethod: the class
  // and method ("Encode::Guess::guess_encoding"); kLayer: the layer's name
  // ("encoding").
  std::string name;
  // Each argument's text when it is a literal, nothing when it is not.
  std::vector<std::optional<std::string>> arguments;
};

// The uses in `code` of the family of `package` (the package itself and
// those below it): calls of the names it exports (`exported`) and of any of
// its functions or methods by their full name, and layers with an argument
// (":encoding(euc-jp)") in strings.
std::vector<TableUse> FindTableUses(const PerlCode& code, const std::string& package,
                                    const std::set<std::string>& exported);

// Whether a file, by the name perl loads it by (Foo/Bar.pm), belongs to the
// family of `package`.
bool InFamily(const std::string& relative_name, const std::string& package);

// Runs `uses` under `perl` with `file` (the table's file, by its relative
// name) loaded and `table` ("Pkg::Hash") watched. `keys` receives the names
// looked up in it. False when every entry is reachable: a name was computed
// (`computed_by` then says by which use) or the run failed, which proves
// nothing (`computed_by` is then uses.size()).
bool ReachedTableKeys(const PerlRunner& perl, const std::string& table, const std::string& file,
                      const std::vector<TableUse>& uses, std::set<std::string>* keys,
                      size_t* computed_by);

}  // namespace packer

#endif  // TARVONIX_PACKER_TABLE_REACH_H_
