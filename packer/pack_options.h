// The options of tarvonix pack, as its command line gives them.
#ifndef TARVONIX_PACKER_PACK_OPTIONS_H_
#define TARVONIX_PACKER_PACK_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "packer/program_data.h"

namespace packer {

// Which entries are stored compressed.
enum class Compression {
  kNotAtStart,  // what the program does not read while it starts (the default)
  kAll,         // --compress
  kNone,        // --no-compress
};

struct PackOptions {
  std::string script;
  std::string output;
  // The target: --target, the runtime copied, and the Windows perl tree.
  std::string target = "linux";
  std::string runtime;
  std::string windows_perl;
  std::string max_glibc;  // --max-glibc: the oldest C library it must start on
  std::vector<std::string> include_dirs;
  std::vector<std::string> modules;
  std::vector<std::string> excluded;
  std::vector<std::string> libraries;
  std::vector<std::string> data_files;
  bool run = false;
  std::vector<std::string> run_arguments;
  bool have_switches = false;
  std::string switches;
  bool scramble = false;
  Compression compression = Compression::kNotAtStart;
  int64_t data_limit = kDefaultDataLimit;
  // --check / --no-check; unset: the check runs where a private mount
  // namespace can be made, and says in one line where it cannot.
  enum class Check { kDefault, kOn, kOff } check = Check::kDefault;
  bool verbose = false;
  bool help = false;
};

// Parses the pack arguments; false with the one-line reason in `error`.
bool ParseOptions(const std::vector<std::string>& arguments, PackOptions* options,
                  std::string* error);

// tarvonix pack --help
extern const char kPackHelp[];

}  // namespace packer

#endif  // TARVONIX_PACKER_PACK_OPTIONS_H_
