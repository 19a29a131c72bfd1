/*
 * Resolves relative module names against an ordered list of library directories, and maps paths
 * back to relative names. A second list, the tracer's directories, is normalised to end in a
 * slash. It lets TracerRelative recognise a file found under the tracer's perl. TargetRoot then
 * sends that file to the first library directory holding the same relative name.
 */
#include "packer/include_path.h"

#include <functional>

#include "platform/platform.h"
#include "util/strings.h"

using util::EndsWith;
using util::StartsWith;

namespace packer {

IncludePath::IncludePath(std::vector<std::string> dirs, const std::vector<std::string>& tracer_dirs)
    : dirs_(std::move(dirs)) {
  for (std::string dir : tracer_dirs) {
    if (dir.empty()) continue;
    // The trailing slash keeps "/usr/lib/perl" from matching paths under "/usr/lib/perl5" in
    // TracerRelative's prefix test.
    if (!EndsWith(dir, "/")) dir += "/";
    tracer_dirs_.push_back(dir);
  }
}

std::string IncludePath::Find(const std::string& relative_name) const {
  for (const std::string& dir : dirs_) {
    const std::string candidate = platform::JoinPath(dir, relative_name);
    // The first directory in order wins, as in perl's own search.
    if (platform::IsRegularFile(candidate)) return candidate;
  }
  return std::string();
}

std::set<std::string> IncludePath::ModulesBelow(const std::string& relative_dir) const {
  std::set<std::string> names;
  // std::function lets the lambda call itself for subdirectories. Names stay relative, e.g.
  // Foo/Bar/Baz.pm, and the set merges the same module found in several directories.
  std::function<void(const std::string&, const std::string&)> walk =
      [&](const std::string& dir, const std::string& relative) {
        for (const std::string& entry : platform::ListDirectory(dir)) {
          const std::string path = platform::JoinPath(dir, entry);
          const std::string rel = relative + "/" + entry;
          if (platform::IsDirectory(path)) {
            walk(path, rel);
          } else if (EndsWith(entry, ".pm")) {
            names.insert(rel);
          }
        }
      };
  for (const std::string& dir : dirs_) {
    const std::string top = platform::JoinPath(dir, relative_dir);
    if (platform::IsDirectory(top)) walk(top, relative_dir);
  }
  return names;
}

std::vector<std::string> IncludePath::RelativeNames(const std::string& path) const {
  std::vector<std::string> names;
  for (const std::string& dir : dirs_) {
    // The slash stops "/lib" from matching "/lib64/x". Nested directories give one name for each
    // directory that holds the path.
    const std::string root = EndsWith(dir, "/") ? dir : dir + "/";
    if (StartsWith(path, root)) names.push_back(path.substr(root.size()));
  }
  return names;
}

bool IncludePath::TracerRelative(const std::string& path, std::string* relative) const {
  // The longest directory holding the path names it (perl-base lies below
  // no other, but site directories may nest).
  size_t best = 0;
  for (const std::string& dir : tracer_dirs_) {
    if (StartsWith(path, dir) && dir.size() > best) best = dir.size();
  }
  // For example, with "/a/" and "/a/b/", the path "/a/b/Foo.pm" gives "Foo.pm". A path that is
  // exactly a directory names nothing.
  if (best == 0 || path.size() == best) return false;
  *relative = path.substr(best);
  return true;
}

std::string IncludePath::TargetRoot(const std::string& root, const std::string& relative) const {
  std::string ignored;
  if (!TracerRelative(platform::JoinPath(root, relative), &ignored)) return root;
  for (const std::string& dir : dirs_) {
    if (platform::FileExists(platform::JoinPath(dir, relative))) return dir;
  }
  return std::string();
}

}  // namespace packer
