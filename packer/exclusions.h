// The modules left out with -X, and the packed files that still load them
// (the packed program fails where it needs one, so pack says which).
#ifndef TARVONIX_PACKER_EXCLUSIONS_H_
#define TARVONIX_PACKER_EXCLUSIONS_H_

#include <map>
#include <string>
#include <vector>

#include "packer/packed_files.h"

namespace packer {

class Exclusions {
 public:
  // "Foo::Bar", or "Foo::" for the whole namespace.
  void Add(const std::string& module_or_namespace);
  // Whether the file perl loads by `relative_name` is left out; an XS object
  // or autosplit file goes with its module (auto/Foo/Bar/x -> Foo/Bar.pm).
  bool Covers(const std::string& relative_name) const;
  // That a left-out file is loaded: by `file`, or ("") while compiling the
  // program. The first such use of each is kept.
  void NoteUse(const std::string& relative_name, const std::string& file);
  // A warning for each left-out module that is loaded, and for each -X
  // that left nothing out (a misspelt name, say).
  void ReportUses(const Report& warn) const;

 private:
  struct Excluded {
    std::string option;     // as -X named it
    std::string module;     // as a relative name "Foo/Bar.pm"
    std::string namespace_directory;  // "Foo/" for "Foo::"; empty for a module
  };
  std::vector<Excluded> excluded_;
  // Per entry of excluded_: whether it covered some file.
  mutable std::vector<bool> matched_;
  std::map<std::string, std::string> uses_;  // relative name -> a file that loads it
};

}  // namespace packer

#endif  // TARVONIX_PACKER_EXCLUSIONS_H_
