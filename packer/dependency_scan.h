// Closing a dependency set over what its Perl files load: every packed Perl
// file is read once by the scanners (literal loads, constructs perl loads
// modules for, computed names), and what they name is added; then, in this
// order, the rules that need perl (probes of constructs, tables of module
// names), class names in strings, and the namespaces of computed names, so
// that a file counts for the namespace rule only when nothing else brought
// it in.
#ifndef TARVONIX_PACKER_DEPENDENCY_SCAN_H_
#define TARVONIX_PACKER_DEPENDENCY_SCAN_H_

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packer/dependencies.h"
#include "packer/perl_probes.h"

namespace packer {

struct ComputedLoads;
struct PerlCode;
struct SourceNeeds;

class DependencyScan {
 public:
  // `perl` runs the probes and table readers.
  DependencyScan(DependencySet* set, PerlRunner perl) : set_(set), perl_(std::move(perl)) {}

  // Scans every Perl file of the set not scanned yet, and what that adds, to
  // the end; then places the -l libraries.
  void ScanAll();
  // Module names in the packed data files not read yet (an .ini listing
  // parser classes that a packed module reads): each installed module so
  // named is added. Whether any was.
  bool ScanDataFiles();
  // A script that a perl started through $^X may run: scanned, not packed.
  void ScanChildScript(const std::string& path);
  // Packed files that start perl through $^X.
  const std::vector<std::string>& perl_starters() const { return perl_starters_; }

 private:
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
  void AddLiteralLoads(const PerlCode& code, const SourceNeeds& needs, const std::string& source,
                       Rule rule, const Reason& why);
  void QueueProbes(const PerlCode& code, const std::string& source, int distance, Pending* pending);
  // `origin`: why the text was packed; `why`: why what it loads is.
  void AddComputedLoads(const ComputedLoads& computed, const std::string& source,
                        const std::string& relative_name, const Reason& origin, const Reason& why,
                        bool traced, Pending* pending);
  void RunProbes(const std::map<std::string, Pending::Item>& probes);
  void ReadTables(const std::vector<Pending::Item>& tables);
  // Adds the entries of each table read that the packed code reaches
  // (table_reach.h), again whenever files were added since; true when it
  // added any.
  bool AddReachedTableEntries();
  // Whether `module` is an entry of a table read.
  bool IsTableEntry(const std::string& module) const;

  DependencySet* set_;
  PerlRunner perl_;
  size_t scanned_ = 0;                   // files of the set scanned so far
  size_t data_scanned_ = 0;              // ... and read for module names
  std::set<std::string> probed_;         // constructs already probed
  std::set<std::string> tables_read_;
  // Tables read (by name): their file, distance and contents, the number of
  // packed files when their reach was last decided, and the modules added.
  struct ReadTable {
    std::string file;
    int distance = 0;
    ModuleTable contents;
    size_t decided_with = 0;
    std::set<std::string> added;
  };
  std::map<std::string, ReadTable> tables_;
  std::set<std::string> namespaces_taken_;
  // Modules whose import loads what it is given, and the names handed to
  // the imports of modules not known to be such yet (module -> names).
  std::set<std::string> import_loaders_;
  std::map<std::string, std::vector<std::pair<std::string, Reason>>> import_arguments_waiting_;
  // The packed files' own loaders (subs that load a computed name), and the
  // literal names handed to subs not known to be loaders yet (sub -> names).
  std::set<std::string> loaders_;
  struct WaitingCall {
    std::vector<std::string> names;
    bool computed;
    Reason why;
  };
  std::map<std::string, std::vector<WaitingCall>> calls_waiting_;
  void AddLoaderCall(const WaitingCall& call);
  bool computes_names_ = false;  // some packed file loads a computed name in a sub
  std::vector<std::string> perl_starters_;
};

}  // namespace packer

#endif  // TARVONIX_PACKER_DEPENDENCY_SCAN_H_
