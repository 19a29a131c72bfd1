// Perl code that discovery runs under the tracer, with the program's include
// path: probes of the constructs perl loads modules for, and readers of the
// tables of module names that dispatchers keep as data.
#ifndef TARVONIX_PACKER_PERL_PROBES_H_
#define TARVONIX_PACKER_PERL_PROBES_H_

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace packer {

// Runs Perl code with `arguments` in @ARGV and returns its standard output;
// false when it could not run.
using PerlRunner = std::function<bool(const std::string& code,
                                      const std::vector<std::string>& arguments,
                                      std::string* output)>;

// Runs Perl code under `tracer`, used as a plain perl, with `include_path`.
PerlRunner RunnerFor(const std::string& tracer, const std::vector<std::string>& include_path);

// Runs every probe (a construct's name and the code of it) in one perl, each
// in a string eval, and calls `loaded` with each file that probe made perl
// load (its relative name and path).
void RunConstructProbes(
    const PerlRunner& perl, const std::vector<std::pair<std::string, std::string>>& probes,
    const std::function<void(const std::string& construct, const std::string& name,
                             const std::string& path)>& loaded);

// A table of module names as its file leaves it: its entries (name ->
// module), and what the table's package exports (its functions by which
// programs reach the table).
struct ModuleTable {
  std::vector<std::pair<std::string, std::string>> entries;
  std::set<std::string> exported;
};

// Loads each file that keeps a table (the package hash's name, and the
// relative name of the file that declares it) and calls `read` with each
// table's contents.
void ReadModuleTables(const PerlRunner& perl,
                      const std::vector<std::pair<std::string, std::string>>& tables,
                      const std::function<void(const std::string& table, const ModuleTable& contents)>& read);

}  // namespace packer

#endif  // TARVONIX_PACKER_PERL_PROBES_H_
