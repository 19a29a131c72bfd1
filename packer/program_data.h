// The files a program reads beside its code: the share directories of its
// distributions and modules (File::ShareDir's auto/share/dist/<Dist>/ and
// auto/share/module/<Module-Name>/), and the data files that stand in a
// packed module's own directories (Foo/resources/**, Foo/*.ini, *.txt,
// typemap, templates, .json, .yml, the module's own .pod).
#ifndef TARVONIX_PACKER_PROGRAM_DATA_H_
#define TARVONIX_PACKER_PROGRAM_DATA_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packer/dependencies.h"

namespace packer {

// Files larger than this are not taken from a module's directories unless
// the user raises the limit (--data-limit); share directories go whole.
constexpr int64_t kDefaultDataLimit = 1024 * 1024;

// Adds to `set` the share directories found in `include_path` for every
// packed module, and the data files in each packed module's directories up
// to `size_limit` bytes each; every file skipped for its size is reported
// through `note`.
void AddProgramData(DependencySet& set, const std::vector<std::string>& include_path,
                    int64_t size_limit, const std::function<void(const std::string&)>& note);

// The environment variable through which the runtime, run as a plain perl
// while the packer traces a program, records the paths the program opens,
// stats ("use\tPATH") and lists ("list\tPATH"), one per line.
constexpr char kFileTraceVariable[] = "TARVONIX_FILE_TRACE";

// Adds to `set` the files below a library directory of `include_path` that
// the recorded `trace` (the lines above) shows the program using: modules by
// their relative names, other files as data up to `size_limit` bytes, and
// the files of each directory it listed.
void AddUsedFiles(DependencySet& set, const std::vector<std::string>& include_path,
                  const std::string& trace, int64_t size_limit,
                  const std::function<void(const std::string&)>& note);

struct PerlCode;

// Adds to `set` the data files a Perl file names by their place below
// perl's directories: a relative path it looks for along @INC or below a
// directory of %Config ("pod/perldiag.pod", "$dir/unicore/Blocks.txt"), and
// an absolute path below an include directory that it hard-codes
// ("/usr/share/perl5/Some/Module/js/*": the file, or the directory whole).
// Each is packed at its place in the tree, where the runtime serves it for
// those directories.
void AddDataNamedInSource(DependencySet& set, const PerlCode& code, const std::string& source,
                          int distance);

// Adds every file below `directory` to `set` at `tree_prefix`/<its path>.
// The count added.
int AddDataDirectory(DependencySet& set, const std::string& directory,
                     const std::string& tree_prefix, const Reason& why);

}  // namespace packer

#endif  // TARVONIX_PACKER_PROGRAM_DATA_H_
