// Finding every file a Perl program needs: tracing it under the runtime,
// scanning its source, and the native libraries of its XS modules.
#ifndef TARVONIX_PACKER_DEPENDENCIES_H_
#define TARVONIX_PACKER_DEPENDENCIES_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace packer {

// What the interpreter showed about a program it compiled (or ran).
struct Trace {
  std::vector<std::pair<std::string, std::string>> loaded;  // %INC: relative name, path
  std::vector<std::string> requested;       // every name given to require/use/do
  std::vector<std::string> include_path;    // @INC at the end (directories only)
  std::vector<std::string> shared_objects;  // XS objects DynaLoader loaded
};

struct TraceRequest {
  std::string runtime;                    // tarvonix-run, used as a plain perl
  std::string script;
  std::vector<std::string> switches;      // the script's perl switches
  std::vector<std::string> include_dirs;  // -I
  bool run = false;                       // run the program too, not only compile it
  std::vector<std::string> arguments;     // its arguments when run
  bool verbose = false;
};

// Compiles the program under the runtime in stand-alone mode with a small
// tracer loaded first (and, with `run`, runs it once more with its
// arguments), and returns what was loaded. False on failure, with a one-line
// reason in `error` and, when perl itself complained, its messages in
// `perl_messages`.
bool TraceProgram(const TraceRequest& request, Trace* trace, std::string* perl_messages,
                  std::string* error);

// Whether a shared library belongs to the C library family that every Linux
// system has in a matching version (never packed: a copy from another glibc
// release would not load).
bool IsSystemLibrary(const std::string& soname);

enum class FileKind { kMainScript, kPerl, kExtension, kNativeLibrary, kData };

struct PackedFile {
  std::string name;    // the entry's name
  std::string source;  // the file on disk
  FileKind kind;
  std::string tree_path;  // its place below the storage directory
};

// The set of files to pack, closed over what they need.
class DependencySet {
 public:
  using Report = std::function<void(const std::string&)>;
  DependencySet(std::vector<std::string> include_path, Report warn);

  void AddMainScript(const std::string& entry_name, const std::string& path);
  // A file perl loads by `relative_name` (as %INC records it) from `path`.
  void AddLoaded(const std::string& relative_name, const std::string& path);
  // Looks a relative name up in the include path; false when not there.
  bool AddRelative(const std::string& relative_name);
  bool AddModule(const std::string& module);
  // Every module below a namespace ("Foo::" -> Foo/**/*.pm); the count.
  int AddNamespace(const std::string& prefix);
  // An XS module's shared object, with the libraries it needs beside it.
  void AddExtension(const std::string& path);
  // A "#tarvonix_include PATH" request of a file in `from_directory`.
  bool AddInclude(const std::string& path, const std::string& from_directory);
  // A data file at `tree_path` (its place in the program's tree; the entry
  // is named by the key of that path).
  void AddData(const std::string& tree_path, const std::string& path);
  // Scans every Perl file not scanned yet, and what that adds, to the end.
  void ScanAll();

  const std::vector<PackedFile>& files() const { return files_; }
  // Problems that make the package unusable (a name the runtime cannot look up).
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  bool Add(const std::string& name, const std::string& source, FileKind kind,
           const std::string& relative_name);
  std::string Find(const std::string& relative_name, std::string* root) const;
  void AddCompanions(const std::string& relative_name, const std::string& path);
  void AddNativeLibraries(const std::string& extension_name, const std::string& path);

  std::vector<std::string> include_path_;
  Report warn_;
  std::vector<PackedFile> files_;
  std::vector<std::string> errors_;
  std::map<std::string, size_t> by_key_;      // lower-cased entry name -> files_ index
  std::set<std::string> relative_names_;      // every relative name taken
  std::map<size_t, std::string> relative_of_; // files_ index -> relative name
  size_t scanned_ = 0;
  std::map<std::string, std::map<std::string, std::string>> ldd_cache_;
};

}  // namespace packer

#endif  // TARVONIX_PACKER_DEPENDENCIES_H_
