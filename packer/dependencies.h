// The set of files to pack, and the rules that add to it: a name perl loads
// is looked up in the include path and packed with its XS object and
// autosplit files, an XS object with the native libraries it needs, each
// file under the entry name the runtime looks it up by. Its parts: the
// include path (include_path.h), the modules left out (exclusions.h), the
// native libraries (native_libraries.h) and the files themselves
// (packed_files.h). Scanning the packed files for what they load, to
// closure, is dependency_scan.h.
#ifndef TARVONIX_PACKER_DEPENDENCIES_H_
#define TARVONIX_PACKER_DEPENDENCIES_H_

#include <set>
#include <string>
#include <vector>

#include "packer/exclusions.h"
#include "packer/include_path.h"
#include "packer/native_libraries.h"
#include "packer/packed_files.h"
#include "packer/target.h"

namespace packer {

class DependencySet {
 public:
  // Files are looked up in `include_path`, and named, placed and followed
  // as `target` says.
  DependencySet(const Target& target, std::vector<std::string> include_path, Report warn);

  const Target& target() const { return target_; }
  const IncludePath& include_path() const { return include_path_; }
  const Report& warn() const { return warn_; }

  // A shared library of the target perl itself: an entry at the archive's
  // root, named by its file name.
  void AddPerlLibrary(const std::string& path);
  // Modules left out (-X): "Foo::Bar", or "Foo::" for the whole namespace.
  void Exclude(const std::string& module_or_namespace);

  void AddMainScript(const std::string& entry_name, const std::string& path);
  // A file perl loads by `relative_name` (as %INC records it) from `path`.
  // A path that does not end in the name is some module's own file that it
  // recorded for another name: the name is looked up instead.
  void AddLoaded(const std::string& relative_name, const std::string& path, const Reason& why);
  // Looks a relative name up in the include path; false when not there.
  bool AddRelative(const std::string& relative_name, const Reason& why);
  bool AddModule(const std::string& module, const Reason& why);
  // Every module below a namespace ("Foo::" -> Foo/**/*.pm); the count.
  int AddNamespace(const std::string& prefix, const Reason& why);
  // An XS object the tracer's perl loaded (the target's object of the same
  // module when the tracer's perl stands in for the target's), with the
  // libraries it needs beside it.
  void AddTracedExtension(const std::string& path, const Reason& why);
  // A shared library (-l), packed beside every XS object; false if not found.
  bool AddSharedLibrary(const std::string& name_or_path);
  // Places the -l libraries beside every XS object packed so far (the
  // runtime loads the libraries beside an XS object before the object).
  void PlaceSharedLibraries();
  // A "#tarvonix_include PATH" request of a file in `from_directory`.
  bool AddInclude(const std::string& path, const std::string& from_directory);
  // A data file at `tree_path` (its place in the program's tree; the entry
  // is named by the key of that path).
  void AddData(const std::string& tree_path, const std::string& path, const Reason& why);
  // Warnings for excluded modules that packed files still load by name.
  void ReportExcludedUses() const { exclusions_.ReportUses(warn_); }

  const std::vector<PackedFile>& files() const { return files_.all(); }
  // Problems that make the package unusable (a name the runtime cannot look up).
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  bool Add(const std::string& name, const std::string& source, FileKind kind,
           const std::string& relative_name, const Reason& why) {
    return files_.Add(name, source, kind, relative_name, why, warn_);
  }
  void AddCompanions(const std::string& relative_name, const std::string& path, const Reason& why);
  // An XS module's object of the target, with the libraries it needs beside it.
  void AddExtension(const std::string& path, const Reason& why);
  void AddNativeLibraries(const std::string& extension_name, const std::string& path,
                          const Reason& why);
  // The modules whose names an XS object holds as whole C strings.
  void AddModulesNamedIn(const std::string& object, const Reason& why);

  const Target& target_;
  Report warn_;
  IncludePath include_path_;
  Exclusions exclusions_;
  NativeLibraries natives_;
  PackedFiles files_;
  std::vector<std::string> errors_;
  std::vector<std::string> shared_libraries_;  // -l, packed beside every XS object
  std::set<std::string> extension_dirs_;
  std::set<std::string> missing_on_target_;  // traced names the target perl lacks, reported
};

}  // namespace packer

#endif  // TARVONIX_PACKER_DEPENDENCIES_H_
