#include "runtime/module_names.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "archive/entry_naming.h"
#include "util/strings.h"

using util::ReplaceAllNoCase;

namespace {

// The interpreter's library directories as perl searches them, and the
// same longest first so that a nested root (a vendor directory inside
// another root) wins over its parent, made at the first advice line (most
// programs print none). Stored without a trailing "/".
std::vector<std::string> g_library_roots;
std::vector<std::string> g_longest_roots_first;
std::mutex g_roots_mutex;
bool g_roots_sorted = false;

// The module name last produced; handed out by pointer, so it must outlive
// the call. One per thread: perl's threads may print advice lines at the
// same time.
thread_local std::string g_module_name;

}  // namespace

const char* ModuleNameFromPath(const char* path) {
  if (std::strlen(path) > archive::kMaxStoragePath) return nullptr;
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
  const std::string storage = std::string(archive::kStorageDirectory) + "/";
  try_anywhere(storage.c_str());
  {
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    if (!g_roots_sorted) {
      g_longest_roots_first = g_library_roots;
      std::stable_sort(g_longest_roots_first.begin(), g_longest_roots_first.end(),
                       [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
      g_roots_sorted = true;
    }
  }
  for (const std::string& root : g_longest_roots_first) {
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

void SetLibraryRoots(std::vector<std::string> roots) {
  size_t kept = 0;
  for (std::string& root : roots) {
    while (!root.empty() && root.back() == '/') root.pop_back();
    // "/" (or "") as a root would swallow every absolute path.
    if (root.empty()) continue;
    if (&roots[kept] != &root) roots[kept] = std::move(root);
    ++kept;
  }
  roots.resize(kept);
  std::lock_guard<std::mutex> lock(g_roots_mutex);
  g_library_roots.swap(roots);
  g_roots_sorted = false;
}

const std::vector<std::string>& LibraryRoots() { return g_library_roots; }
