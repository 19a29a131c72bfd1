// Finding every file a Perl program needs from what tracing it showed:
// scanning its source, and the native libraries of its XS modules.
#ifndef TARVONIX_PACKER_DEPENDENCIES_H_
#define TARVONIX_PACKER_DEPENDENCIES_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packer/target.h"

namespace packer {

// Whether a shared library belongs to the C library family that every Linux
// system has in a matching version (never packed: a copy from another glibc
// release would not load).
bool IsSystemLibrary(const std::string& soname);

enum class FileKind { kMainScript, kPerl, kExtension, kNativeLibrary, kData };

// The rule that first brought a file in (what --why prints).
enum class Rule {
  kMainScript,
  kTraced,          // loaded while compiling the program
  kRun,             // loaded while running it (-x)
  kChildPerl,       // loaded by a perl the run started through $^X
  kScanned,         // a literal use/require/do in a packed file
  kPerlConstruct,   // perl loads it for a construct a packed file uses
  kDataTable,       // named in a dispatcher's table of module names
  kClassName,       // a class named in a string, in a program that loads computed names
  kNamespace,       // below a namespace a packed file loads computed names from
  kChildScript,     // a script named after -- that a $^X child may run, scanned
  kProgramData,     // a file the program read, or a packed module's data or share directory
  kWindowsPerl,     // a DLL of the Windows perl itself (the interpreter and its C runtime);
                    // the Linux runtime links its perl in
  kOption,          // -M, -a, -l, #tarvonix_include
};
constexpr int kRuleCount = static_cast<int>(Rule::kOption) + 1;
const char* RuleName(Rule rule);

struct Reason {
  Rule rule;
  std::string detail;  // the file, name or construct behind it
  // Steps from what the program surely loads (traced, -M: 0) through files
  // that name it: the rules that guess (class names in strings, tables of
  // names) are followed only near the program, not from a guess's guess.
  int distance = 0;
};

struct PackedFile {
  std::string name;    // the entry's name
  std::string source;  // the file on disk
  FileKind kind;
  Reason reason;
  std::string tree_path;  // its place below the storage directory
};

// Runs Perl code under the runtime (with the program's include path), with
// `arguments` in @ARGV, and returns its standard output; false when it could
// not run.
using PerlRunner = std::function<bool(const std::string& code,
                                      const std::vector<std::string>& arguments,
                                      std::string* output)>;

// The set of files to pack, closed over what they need.
class DependencySet {
 public:
  using Report = std::function<void(const std::string&)>;
  // Files are looked up in `include_path`, and named, placed and followed
  // as `target` says.
  DependencySet(const Target& target, std::vector<std::string> include_path, Report warn,
                PerlRunner perl);

  const Target& target() const { return target_; }
  const std::vector<std::string>& include_path() const { return include_path_; }
  // A shared library of the target perl itself: an entry at the archive's
  // root, named by its file name.
  void AddPerlLibrary(const std::string& path);
  // The library directory to take `relative` (a file or directory found
  // below `root` while tracing) from: `root` itself, or for a directory of
  // the tracer's perl standing in for the target's, the first include
  // directory that has it ("" when none does).
  std::string TargetRoot(const std::string& root, const std::string& relative) const;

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
  // A "#tarvonix_include PATH" request of a file in `from_directory`.
  bool AddInclude(const std::string& path, const std::string& from_directory);
  // A data file at `tree_path` (its place in the program's tree; the entry
  // is named by the key of that path).
  void AddData(const std::string& tree_path, const std::string& path, const Reason& why);
  // A script that a perl started through $^X may run: scanned, not packed.
  void ScanChildScript(const std::string& path);
  // Scans every Perl file not scanned yet, and what that adds, to the end:
  // literal loads and constructs first, then dispatcher tables, then class
  // names in strings, then the namespaces of computed names, so that a file
  // counts for the namespace rule only when nothing else brought it in.
  void ScanAll();
  // Warnings for excluded modules that packed files still load by name.
  void ReportExcludedUses() const;

  const std::vector<PackedFile>& files() const { return files_; }
  // Problems that make the package unusable (a name the runtime cannot look up).
  const std::vector<std::string>& errors() const { return errors_; }
  // Packed files that start perl through $^X.
  const std::vector<std::string>& perl_starters() const { return perl_starters_; }

 private:
  bool Add(const std::string& name, const std::string& source, FileKind kind,
           const std::string& relative_name, const Reason& why);
  std::string Find(const std::string& relative_name) const;
  bool IsExcluded(const std::string& relative_name) const;
  void AddCompanions(const std::string& relative_name, const std::string& path, const Reason& why);
  // An XS module's object of the target, with the libraries it needs beside it.
  void AddExtension(const std::string& path, const Reason& why);
  void AddNativeLibraries(const std::string& extension_name, const std::string& path,
                          const Reason& why);
  // What scanning files asked for that needs more than a lookup.
  struct Pending {
    struct Item {
      std::string what;  // "Foo::", "Pkg::Hash", "Foo::Bar", a construct's probe
      std::string file;  // the file that asked (for a table: its relative name)
      int distance;      // the distance of the files it brings in
    };
    std::vector<Item> namespaces;
    std::vector<Item> tables;
    std::map<std::string, Item> probes;  // by construct
    std::vector<Item> class_names;
  };
  // Scans one Perl text (a packed file, or a child's script) for what it loads.
  // `rule`: why what it loads is packed; `origin`: why the text itself was.
  void ScanText(const std::string& source, const std::string& relative_name, Rule rule,
                const Reason& origin, Pending* pending);
  void RunProbes(const std::map<std::string, Pending::Item>& probes);
  void ReadTables(const std::vector<Pending::Item>& tables);
  void PlaceSharedLibraries();

  std::vector<std::string> include_path_;
  Report warn_;
  PerlRunner perl_;
  std::vector<PackedFile> files_;
  std::vector<std::string> errors_;
  std::map<std::string, size_t> by_key_;      // lower-cased entry name -> files_ index
  std::set<std::string> relative_names_;      // every relative name taken
  std::map<size_t, std::string> relative_of_; // files_ index -> relative name
  size_t scanned_ = 0;
  std::map<std::string, std::map<std::string, std::string>> ldd_cache_;
  std::vector<std::string> excluded_modules_;
  std::vector<std::string> excluded_namespaces_;  // as relative directories "Foo/"
  std::map<std::string, std::string> excluded_uses_;  // module -> a file that loads it
  std::set<std::string> probed_;                 // constructs already probed
  std::set<std::string> tables_read_;
  std::set<std::string> namespaces_taken_;
  // Modules whose import loads what it is given, and the names handed to
  // the imports of modules not known to be such yet (module -> names).
  std::set<std::string> import_loaders_;
  std::map<std::string, std::vector<std::pair<std::string, Reason>>> import_arguments_waiting_;
  bool computes_names_ = false;  // some packed file loads a computed name in a sub
  std::vector<std::string> perl_starters_;
  std::vector<std::string> shared_libraries_;    // -l, packed beside every XS object
  std::set<std::string> extension_dirs_;
  const Target& target_;
  std::vector<std::string> host_dirs_;  // the tracer's perl directories, "/"-terminated
  std::set<std::string> missing_on_target_;  // traced names the target perl lacks, reported
  // The relative name of a path below a directory of the tracer's perl
  // standing in for the target's; false for others.
  bool HostRelative(const std::string& path, std::string* relative) const;
};

}  // namespace packer

#endif  // TARVONIX_PACKER_DEPENDENCIES_H_
