#include "storage/storage_key.h"

#include <algorithm>
#include <cstring>

#include "util/strings.h"

using util::ReplaceAllNoCase;

namespace {

// Tried in this order; the first that occurs anywhere in the path wins, even
// when a later one occurs earlier in it.
const char* const kKeyPrefixes[] = {
    "lib/site/auto/", "lib/site/", "lib/", "tarvonix_storage/auto/", "tarvonix_storage/",
};

// The interpreter's library directories, longest first so that a nested root
// (a vendor directory inside another root) wins over its parent. Stored
// without a trailing "/".
std::vector<std::string> g_library_roots;

// The module name last produced; handed out by pointer, so it must outlive
// the call.
// One per thread: perl's threads may print advice lines at the same time.
thread_local std::string g_module_name;

}  // namespace

const char* StorageKeyFromPath(const char* prepared) {
  for (const char* prefix : kKeyPrefixes) {
    if (const char* at = std::strstr(prepared, prefix)) return at + std::strlen(prefix);
  }
  return prepared;
}

bool StorageKeyOf(const std::string& path, std::string* key) {
  if (path.size() > kMaxStoragePath) return false;
  std::string prepared = path;
  ReplaceAllNoCase(prepared, "\\", "/");
  prepared = util::LowerCaseAscii(std::move(prepared));
  // Through c_str() so that a path with an embedded NUL keys like the C string
  // the interpreter would have passed.
  *key = StorageKeyFromPath(prepared.c_str());
  return true;
}

const char* ModuleNameFromPath(const char* path) {
  if (std::strlen(path) > kMaxStoragePath) return nullptr;
  std::string name = path;
  ReplaceAllNoCase(name, "\\", "/");

  // Where the module's own name starts, after the winning prefix.
  size_t start = std::string::npos;
  auto try_anywhere = [&](const char* prefix) {
    if (start != std::string::npos) return;
    const size_t at = name.find(prefix);
    if (at != std::string::npos) start = at + std::strlen(prefix);
  };
  try_anywhere("lib/site/");
  try_anywhere("TARVONIX_STORAGE/");
  for (const std::string& root : g_library_roots) {
    if (start != std::string::npos) break;
    // Only at the start: an absolute root names one place, while "lib/"
    // stands for any relative library directory.
    if (name.size() > root.size() && name.compare(0, root.size(), root) == 0 &&
        name[root.size()] == '/') {
      start = root.size() + 1;
    }
  }
  try_anywhere("lib/MSWin32-x86-object/");
  try_anywhere("lib/");

  if (start != std::string::npos) {
    name.erase(0, start);
    name.erase(name.size() - std::min<size_t>(3, name.size()));  // the ".pm"
    ReplaceAllNoCase(name, "/", "::");
  }
  g_module_name.swap(name);
  return g_module_name.c_str();
}

void SetLibraryRoots(const std::vector<std::string>& roots) {
  std::vector<std::string> cleaned;
  for (std::string root : roots) {
    while (!root.empty() && root.back() == '/') root.pop_back();
    // "/" (or "") as a root would swallow every absolute path.
    if (!root.empty()) cleaned.push_back(std::move(root));
  }
  std::stable_sort(cleaned.begin(), cleaned.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  g_library_roots.swap(cleaned);
}
