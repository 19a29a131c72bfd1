// The files an executable will hold: each one's entry name, its file on
// disk, what kind of file it is and the rule that brought it in; one file
// per entry name in any letter case, as the runtime looks them up.
#ifndef TARVONIX_PACKER_PACKED_FILES_H_
#define TARVONIX_PACKER_PACKED_FILES_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace packer {

// How the parts of the packer pass on a warning (one line, no prefix).
using Report = std::function<void(const std::string&)>;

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
  kXsObject,        // named in the strings of a packed XS object (its boot code loads it)
  kDataFile,        // named in a packed data file that a packed module reads
  kClassName,       // a class named in a string, in a program that loads computed names
  kNamespace,       // below a namespace a packed file loads computed names from
  kChildScript,     // a script named after -- that a $^X child may run, scanned
  kProgramData,     // a file the program read, or a packed module's data or share directory
  kWindowsPerl,     // a DLL of the Windows perl itself (the interpreter and its C runtime);
                    // the Linux runtime links its perl in
  kOption,          // -M, -a, -l, #tarvonix_include
};
constexpr int kRuleCount = static_cast<int>(Rule::kOption) + 1;
// How --why introduces the rule ("perl loads it for", then the construct).
const char* RuleName(Rule rule);
// A short name of the rule, for tables: the pack's summary, `list`.
const char* RuleLabel(Rule rule);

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
  std::string tree_path;      // its place below the storage directory
  std::string relative_name;  // the name perl loads it by ("" for others)
};

class PackedFiles {
 public:
  // Adds a file as the entry `name`; false when an entry of that name (in
  // any letter case) is there already, with a warning through `warn` when
  // the two are genuinely different files.
  bool Add(const std::string& name, const std::string& source, FileKind kind,
           const std::string& relative_name, const Reason& why, const Report& warn);
  // Whether a file loaded by that relative name is in.
  bool HasRelative(const std::string& relative_name) const {
    return relative_names_.count(relative_name) != 0;
  }
  const std::vector<PackedFile>& all() const { return files_; }

 private:
  std::vector<PackedFile> files_;
  std::map<std::string, size_t> by_key_;  // lower-cased entry name -> files_ index
  std::set<std::string> relative_names_;  // every relative name taken
};

}  // namespace packer

#endif  // TARVONIX_PACKER_PACKED_FILES_H_
