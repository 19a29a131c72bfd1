/*
 * Checks a directory as a perl built for Windows and fills a TargetPerl from it. bin/ must hold a
 * perlNNN.dll and lib/Config.pm must name MSWin32. Every regular .dll of bin/ becomes its own
 * libraries, and site/lib and lib its search path. IsWindowsExecutable reads only the MZ and PE
 * headers.
 */
#include "packer/windows_perl_tree.h"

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
  // "perl" and ".dll" cannot overlap, so the name has at least 8 characters. "perl536.dll" gives
  // "536", while "perl.dll" gives nothing and fails.
  const std::string digits = lower.substr(4, lower.size() - 8);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool OpenWindowsPerlTree(const std::string& root, TargetPerl* perl, std::string* error) {
  // Each message ends with how to name a tree, and, for the default path, the script that builds
  // it.
  auto fail = [&](const std::string& why) {
    *error = "no Windows perl at " + root + ": " + why +
             (root == kDefaultWindowsPerl ? " (scripts/windows/build-perl.sh builds it there; or name"
                                          : " (name") +
             " one with --windows-perl DIR or $" + kWindowsPerlVariable + ")";
    return false;
  };
  if (!platform::IsDirectory(root)) return fail("no such directory");
  // Keeps the given path when it cannot be made absolute; trailing slashes go, but a lone "/"
  // stays.
  std::string tree = platform::AbsolutePath(root).value_or(root);
  while (tree.size() > 1 && util::EndsWith(tree, "/")) tree.pop_back();
  const std::string bin = platform::JoinPath(tree, "bin");
  const std::string lib = platform::JoinPath(tree, "lib");
  bool has_perl_library = false;
  // Filled while bin/ is read, so a later failure leaves it holding that list; ".dll" matches in
  // any case.
  perl->own_libraries.clear();
  for (const std::string& name : platform::ListDirectory(bin)) {
    const std::string path = platform::JoinPath(bin, name);
    if (!util::EndsWith(util::LowerCaseAscii(name), ".dll") || !platform::IsRegularFile(path)) continue;
    perl->own_libraries.push_back(path);
    if (IsPerlLibraryName(name)) has_perl_library = true;
  }
  if (!has_perl_library) return fail("bin/ holds no perl DLL (perlNNN.dll)");
  // The tree's own description of the system it was built for.
  std::string config;
  if (!platform::ReadWholeFile(platform::JoinPath(lib, "Config.pm"), &config)) {
    return fail("lib/Config.pm cannot be read");
  }
  // A plain substring search of the file's text.
  if (config.find("osname => 'MSWin32'") == std::string::npos) {
    return fail("lib/Config.pm does not describe a perl for MSWin32");
  }
  // Its perl searches site/lib before lib.
  perl->library_dirs.clear();
  const std::string site = platform::JoinPath(tree, "site/lib");
  if (platform::IsDirectory(site)) perl->library_dirs.push_back(site);
  perl->library_dirs.push_back(lib);
  // Set only once every check has passed.
  perl->name = "the Windows perl";
  perl->is_tracer_perl = false;
  return true;
}

bool IsWindowsExecutable(const std::string& image) {
  // 0x40 bytes cover the PE header offset at 0x3c; after that offset, 6 bytes must remain for the
  // signature and the 2-byte machine field.
  if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return false;
  const uint32_t pe = LittleEndian(image, 0x3c, 4);
  if (pe > image.size() || image.size() - pe < 6) return false;
  constexpr uint32_t kAmd64 = 0x8664;
  return image.compare(pe, 4, std::string("PE\0\0", 4)) == 0 &&
         LittleEndian(image, pe + 4, 2) == kAmd64;
}

}  // namespace packer
