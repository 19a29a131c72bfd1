/*
 * Finds the shared libraries, outside the C library family, that an object needs directly or
 * through other libraries. Follow walks DT_NEEDED names from platform::NeededLibraries
 * depth-first. It resolves each name first through ldd's answer for the starting object, cached
 * per object across calls, and then by probing a fixed list of x86_64 Linux directories. Locate
 * resolves a single -l name by the directory probe alone. When followed_ is false, Follow does
 * nothing and Locate returns its input unchanged.
 */
#include "packer/native_libraries.h"

#include <set>
#include <vector>

#include "platform/platform.h"
#include "util/strings.h"

namespace packer {

namespace {

// Where the dynamic loader looks for a library named without a directory.
std::string FindLibraryFile(const std::string& soname) {
  // The first directory in this order that holds a regular file of that name wins, and "" means
  // none does.
  for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                          "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"}) {
    if (platform::IsRegularFile(platform::JoinPath(dir, soname))) return platform::JoinPath(dir, soname);
  }
  return std::string();
}

// ldd's "soname => path (address)" lines.
std::map<std::string, std::string> LddAnswer(const std::string& object) {
  std::map<std::string, std::string> resolved;
  std::string output, errors;
  // If ldd cannot be run, the map is empty and Follow falls back to the directory probe for every
  // library; a nonzero exit status is not rejected, and its output is still parsed.
  if (platform::RunProgram({"ldd", object}, &output, &errors) < 0) return resolved;
  for (const std::string& line : util::SplitWords(output, "\n")) {
    // Lines without " => " are skipped; "\tlibfoo.so.1 => /usr/lib/libfoo.so.1 (address)" gives
    // libfoo.so.1 mapped to /usr/lib/libfoo.so.1.
    const size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) continue;
    std::string soname = line.substr(0, arrow);
    soname.erase(0, soname.find_first_not_of(" \t"));
    std::string target = line.substr(arrow + 4);
    const size_t paren = target.find(" (");
    if (paren != std::string::npos) target.resize(paren);
    // If a soname appears twice, the last line's target is kept.
    resolved[soname] = target;
  }
  return resolved;
}

}  // namespace

bool IsSystemLibrary(const std::string& soname) {
  static const char* const kFamily[] = {
      "libc.so",    "libm.so",    "libpthread.so", "libdl.so",     "librt.so",
      "libcrypt.so", "libresolv.so", "libutil.so", "libanl.so",    "libmvec.so",
      "ld-linux",   "linux-vdso", "linux-gate",    "libperl.so",
  };
  for (const char* name : kFamily) {
    // This is a prefix match, so "libc.so.6" and "ld-linux-x86-64.so.2" count as system libraries,
    // while "libmagic.so.1" does not match "libm.so".
    if (util::StartsWith(soname, name)) return true;
  }
  return false;
}

std::string NativeLibraries::Locate(const std::string& name_or_path) const {
  // Any name containing a slash is taken as a path and returned as it is, and so is every name
  // when nothing is followed.
  return name_or_path.find('/') != std::string::npos || !followed_ ? name_or_path
                                                                   : FindLibraryFile(name_or_path);
}

void NativeLibraries::Follow(
    const std::string& object,
    const std::function<void(const std::string& soname, const std::string& file)>& found,
    const Report& warn) {
  if (!followed_) return;
  // The loader's own answer for where each library lives (RUNPATH, cache,
  // default directories), taken from ldd; the graph itself from DT_NEEDED,
  // so that only what this object really needs goes beside it.
  const auto [cached, fresh] = ldd_cache_.try_emplace(object);
  std::map<std::string, std::string>& resolved = cached->second;
  if (fresh) resolved = LddAnswer(object);
  std::vector<std::string> pending{object};
  std::set<std::string> seen;
  // pending is a stack, giving a depth-first walk; seen reports each soname once per call even
  // when several libraries need it, and it ends cycles.
  while (!pending.empty()) {
    const std::string needing = pending.back();
    pending.pop_back();
    for (const std::string& soname : platform::NeededLibraries(needing)) {
      if (IsSystemLibrary(soname) || !seen.insert(soname).second) continue;
      std::string library;
      const auto answer = resolved.find(soname);
      // ldd prints "not found" for a library it cannot resolve, and such a library falls through
      // to the directory probe.
      if (answer != resolved.end() && answer->second != "not found") library = answer->second;
      if (library.empty()) library = FindLibraryFile(soname);
      if (library.empty()) {
        warn("the library " + soname + " needed by " + needing + " was not found; not packed");
        continue;
      }
      found(soname, library);
      // The library's own needs are followed next, still using the ldd answers of the starting
      // object.
      pending.push_back(library);
    }
  }
}

}  // namespace packer
