/*
 * Keeps, for each live interpreter, its current directory inside the storage tree, and turns
 * relative paths into absolute ones against it. Directories are held in a map keyed by the
 * LiveInterpreter() pointer, guarded by a mutex, beside an atomic count of its entries, so the
 * usual case of no directory set is answered without taking the lock. SetTreeDirectory writes the
 * map, TreeDirectory reads it, and PathFromTreeDirectory uses both through WindowsAbsolutePath,
 * which works on the text alone.
 */
#include "launcher/hooks/tree_directory_windows.h"

#include "runtime/storage_tree.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace hooks {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// count always equals by_interpreter.size() as last stored under the mutex; readers load it with
// acquire ordering and skip the lock when it is zero.
struct TreeDirectories {
  std::mutex mutex;
  std::map<const void*, std::string> by_interpreter;
  std::atomic<size_t> count{0};
};

TreeDirectories& Directories() {
  static TreeDirectories* directories = new TreeDirectories;  // outlives exit handlers
  return *directories;
}

}  // namespace

// Example: directory "C:\work\lib", path "..\x\.\y.pm": the path has no root, so combined is
// "\work\lib\..\x\.\y.pm", ".." drops "lib", "." is skipped, giving "C:\work\x\y.pm".
std::string WindowsAbsolutePath(const std::string& directory, const std::string& path) {
  // The root: "C:\" or "\\server\share\" of the path, else of the directory.
  auto root_of = [](const std::string& p, size_t* rest) -> std::string {
    if (p.size() >= 2 && p[1] == ':') {
      *rest = 2;
      return p.substr(0, 2);
    }
    if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
      // \\server\share
      size_t end = 2;
      // Takes the server name, steps over one separator, then the share name: for "\\srv\share\a"
      // the root is "\\srv\share" and rest points at "\a".
      for (int part = 0; part < 2; ++part) {
        while (end < p.size() && !IsSeparator(p[end])) ++end;
        if (part == 0 && end < p.size()) ++end;
      }
      *rest = end;
      std::string root = p.substr(0, end);
      for (char& c : root) c = c == '/' ? '\\' : c;
      return root;
    }
    *rest = 0;
    return std::string();
  };
  size_t rest = 0;
  std::string root = root_of(path, &rest);
  std::string combined;
  if (!root.empty() && rest < path.size() && IsSeparator(path[rest])) {
    combined = path.substr(rest);  // has its own root
  } else if (!root.empty() && root.size() == 2 && rest == 2 &&
             (directory.size() < 2 || (directory[0] | 0x20) != (root[0] | 0x20))) {
    combined = "\\" + path.substr(2);  // another drive's current directory: its root
  } else {
    size_t directory_rest = 0;
    const std::string directory_root = root_of(directory, &directory_rest);
    const std::string relative = root.empty() ? path : path.substr(rest);
    // A path such as "\x" has a root but no drive, so it keeps the directory's drive.
    if (root.empty() && !path.empty() && IsSeparator(path[0])) {
      combined = path;  // the root of the directory's drive
    } else {
      combined = directory.substr(directory_rest) + "\\" + relative;
    }
    root = directory_root;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Using <= also takes the last component after the final separator; empty parts from doubled
  // separators are skipped, and ".." at the root is dropped rather than climbing above it.
  while (start <= combined.size()) {
    size_t end = start;
    while (end < combined.size() && !IsSeparator(combined[end])) ++end;
    const std::string part = combined.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string absolute = root + "\\";
  for (size_t i = 0; i < parts.size(); ++i) absolute += (i == 0 ? "" : "\\") + parts[i];
  return absolute;
}

std::string TreeDirectory() {
  TreeDirectories& directories = Directories();
  if (directories.count.load(std::memory_order_acquire) == 0) return std::string();
  const void* interpreter = LiveInterpreter();
  std::lock_guard<std::mutex> lock(directories.mutex);
  const auto it = directories.by_interpreter.find(interpreter);
  return it == directories.by_interpreter.end() ? std::string() : it->second;
}

void SetTreeDirectory(const std::string& absolute) {
  TreeDirectories& directories = Directories();
  const void* interpreter = LiveInterpreter();
  // Forgetting a directory when none is set anywhere needs no lock.
  if (absolute.empty() && directories.count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(directories.mutex);
  if (absolute.empty()) {
    directories.by_interpreter.erase(interpreter);
  } else {
    directories.by_interpreter[interpreter] = absolute;
  }
  // The count is stored after the map changes, still under the lock, so a reader that sees zero
  // finds nothing in the map either.
  directories.count.store(directories.by_interpreter.size(), std::memory_order_release);
}

PathFromTreeDirectory::PathFromTreeDirectory(const char* path) : original_(path), path_(path) {
  if (path == nullptr || path[0] == '\0') return;
  // "C:x" is not taken as absolute, so it is resolved against the tree directory; for a
  // one-character path, path[1] is the terminator and path[2] is never read.
  const bool absolute = IsSeparator(path[0]) || (path[1] == ':' && IsSeparator(path[2]));
  // A path through the storage directory names the tree wherever the
  // process stands (the include path holds "TARVONIX_STORAGE").
  if (absolute || StorageComponentEnd(path) >= 0) return;
  const std::string directory = TreeDirectory();
  if (directory.empty()) return;
  // path_ points into resolved_, so get() stays valid only while this object lives.
  resolved_ = WindowsAbsolutePath(directory, path);
  path_ = resolved_.c_str();
}

}  // namespace hooks
