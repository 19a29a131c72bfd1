/*
 * Checks a Windows perl tree into a WindowsPerlTree and asks the host perl for its own include
 * path. It also recognizes Windows x86-64 executables and maps XS object names from .so to .dll
 * for the target.
 */
#include "packer/windows_target.h"

#include "archive/entry_naming.h"

#include <cstdint>

#include "platform/platform.h"
#include "util/strings.h"

namespace packer {

namespace {

// The caller keeps at + width within `bytes`.
uint32_t LittleEndian(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// perlNNN.dll: the interpreter itself, named after its version.
bool IsPerlLibraryName(const std::string& name) {
  const std::string lower = util::LowerCaseAscii(name);
  if (!util::StartsWith(lower, "perl") || !util::EndsWith(lower, ".dll")) return false;
  // The prefix and suffix cannot overlap, so "perl536.dll" gives "536" and "perl.dll" gives
  // nothing.
  const std::string digits = lower.substr(4, lower.size() - 8);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool OpenWindowsPerlTree(const std::string& root, WindowsPerlTree* tree, std::string* error) {
  // Each message ends with how to name a tree, plus the build script for the default path.
  auto fail = [&](const std::string& why) {
    *error = "no Windows perl at " + root + ": " + why +
             (root == kDefaultWindowsPerl ? " (scripts/windows/build-perl.sh builds it there; or name"
                                          : " (name") +
             " one with --windows-perl DIR or $" + kWindowsPerlVariable + ")";
    return false;
  };
  if (!platform::IsDirectory(root)) return fail("no such directory");
  // tree->root stays set, and bin_libraries stays filled, when a later check fails.
  tree->root = platform::AbsolutePath(root).value_or(root);
  while (tree->root.size() > 1 && util::EndsWith(tree->root, "/")) tree->root.pop_back();
  const std::string bin = platform::JoinPath(tree->root, "bin");
  const std::string lib = platform::JoinPath(tree->root, "lib");
  bool has_perl_library = false;
  tree->bin_libraries.clear();
  for (const std::string& name : platform::ListDirectory(bin)) {
    const std::string path = platform::JoinPath(bin, name);
    // ".dll" matches in any case; only regular files count.
    if (!util::EndsWith(util::LowerCaseAscii(name), ".dll") || !platform::IsRegularFile(path)) continue;
    tree->bin_libraries.push_back(path);
    if (IsPerlLibraryName(name)) has_perl_library = true;
  }
  if (!has_perl_library) return fail("bin/ holds no perl DLL (perlNNN.dll)");
  // The tree's own description of the system it was built for.
  std::string config;
  if (!platform::ReadWholeFile(platform::JoinPath(lib, "Config.pm"), &config)) {
    return fail("lib/Config.pm cannot be read");
  }
  // A plain substring search of Config.pm's text.
  if (config.find("osname => 'MSWin32'") == std::string::npos) {
    return fail("lib/Config.pm does not describe a perl for MSWin32");
  }
  // Its perl searches site/lib before lib.
  tree->library_dirs.clear();
  const std::string site = platform::JoinPath(tree->root, "site/lib");
  if (platform::IsDirectory(site)) tree->library_dirs.push_back(site);
  tree->library_dirs.push_back(lib);
  return true;
}

// Runs `runtime` as perl and prints each @INC entry that is absolute and not a hook reference.
// Entries listed in PERL5LIB or PERLLIB, split on colons, are left out. Each printed entry ends
// with a NUL; a nonzero exit or an empty list gives false.
bool HostPerlDirectories(const std::string& runtime, std::vector<std::string>* dirs) {
  static const char kPrintIncludePath[] =
      "my %user = map { $_ => 1 } map { split /:/ } grep { defined } @ENV{qw(PERL5LIB PERLLIB)};"
      "print qq($_\\0) for grep { !ref && m{^/} && !$user{$_} } @INC;";
  std::string output, errors;
  if (platform::RunProgram({runtime, "-e", kPrintIncludePath}, &output, &errors) != 0) return false;
  *dirs = util::NulTerminatedFields(output);
  return !dirs->empty();
}

bool IsWindowsExecutable(const std::string& image) {
  // 0x40 bytes cover the offset at 0x3c; 6 bytes after it hold "PE\0\0" and the machine field.
  if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return false;
  const uint32_t pe = LittleEndian(image, 0x3c, 4);
  if (pe > image.size() || image.size() - pe < 6) return false;
  constexpr uint32_t kAmd64 = 0x8664;
  return image.compare(pe, 4, std::string("PE\0\0", 4)) == 0 &&
         LittleEndian(image, pe + 4, 2) == kAmd64;
}

std::string TargetXsObjectName(const std::string& module_file, bool windows) {
  // archive::XsObjectName gives the .so form; for Windows only the final extension changes.
  const std::string object = archive::XsObjectName(module_file);
  return windows ? WindowsObjectName(object) : object;
}

std::string WindowsObjectName(const std::string& object_name) {
  // Case-sensitive: "Bar.SO", or a name without ".so", comes back unchanged.
  if (!util::EndsWith(object_name, ".so")) return object_name;
  return object_name.substr(0, object_name.size() - 3) + ".dll";
}

}  // namespace packer
