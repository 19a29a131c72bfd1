#include "runtime/storage_tree.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/entry_naming.h"
#include "platform/paths.h"
#include "util/strings.h"

namespace {

// Inode numbers of the tree's nodes: high enough not to look like the small
// numbers of a fresh file system, fixed for a given archive.
constexpr uint64_t kFirstInode = 0x7476780000000000ULL;

}  // namespace

// FNV-1a over the parent and the lower-cased name.
uint64_t StorageTree::ChildHash(int32_t parent, std::string_view name) {
  return util::CaseFoldedHash(
      name, (14695981039346656037ULL ^ static_cast<uint32_t>(parent)) * 1099511628211ULL);
}

int64_t StorageComponentEnd(const char* path) {
  const size_t length = std::strlen(archive::kStorageDirectory);
  auto whole_component = [&](const char* at) {
    return (at == path || platform::IsPathSeparator(at[-1])) &&
           (at[length] == '\0' || platform::IsPathSeparator(at[length]));
  };
  if (!platform::kPathNamesIgnoreCase) {
    for (const char* at = std::strstr(path, archive::kStorageDirectory); at != nullptr;
         at = std::strstr(at + 1, archive::kStorageDirectory)) {
      if (whole_component(at)) return (at - path) + static_cast<int64_t>(length);
    }
    return -1;
  }
  // Where names match in any letter case, "tarvonix_storage" is the
  // storage directory too.
  const size_t path_length = std::strlen(path);
  for (size_t at = 0; at + length <= path_length; ++at) {
    if (util::EqualIgnoringAsciiCase(std::string_view(path + at, length), archive::kStorageDirectory) &&
        whole_component(path + at))
      return static_cast<int64_t>(at + length);
  }
  return -1;
}

StorageTree::Matches StorageTree::Find(int32_t parent, std::string_view name) const {
  Matches found;
  auto keep_first = [](int32_t index, int32_t* slot) {
    if (*slot < 0 || index < *slot) *slot = index;
  };
  const auto range = children_.equal_range(ChildHash(parent, name));
  for (auto it = range.first; it != range.second; ++it) {
    const int32_t index = it->second;
    const Node& candidate = nodes_[static_cast<size_t>(index)];
    if (candidate.parent != parent || !util::EqualIgnoringAsciiCase(candidate.name, name)) continue;
    const bool same_case = candidate.name == name;
    if (same_case) keep_first(index, &found.exact);
    keep_first(index, &found.first);
    if (candidate.directory) {
      if (same_case) keep_first(index, &found.exact_directory);
      keep_first(index, &found.first_directory);
    } else {
      keep_first(index, &found.first_file);
    }
  }
  return found;
}

int32_t StorageTree::AddChild(int32_t parent, std::string_view name, bool directory) {
  const int32_t index = static_cast<int32_t>(nodes_.size());
  Node& node = nodes_.emplace_back();
  node.name.assign(name);
  node.parent = parent;
  node.directory = directory;
  nodes_[static_cast<size_t>(parent)].children.push_back(index);
  if (directory) ++nodes_[static_cast<size_t>(parent)].subdirectories;
  children_.emplace(ChildHash(parent, name), index);
  return index;
}

void StorageTree::Reserve(size_t files) {
  // Directories are far fewer than files in any library tree.
  nodes_.reserve(files + files / 4 + 1);
  children_.reserve(files + files / 4 + 1);
}

void StorageTree::AddFile(std::string_view tree_path, archive::EntryHeader&& entry) {
  // Component by component, without empty and "." ones; ".." has no place in
  // a name and the path is ignored.
  for (size_t start = 0; start <= tree_path.size();) {
    size_t slash = tree_path.find('/', start);
    if (slash == std::string_view::npos) slash = tree_path.size();
    if (tree_path.substr(start, slash - start) == "..") return;
    start = slash + 1;
  }
  int32_t at = 0;
  std::string_view last;
  for (size_t start = 0; start <= tree_path.size();) {
    size_t slash = tree_path.find('/', start);
    if (slash == std::string_view::npos) slash = tree_path.size();
    const std::string_view part = tree_path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (!last.empty()) {
      // The component before this one is a directory on the way: one of
      // that name in any case, unless a file has the very name (the path
      // runs through it). A file whose name differs in case only stands
      // beside the directory, as on the disk: a program "app" and its
      // modules' "App/" directory.
      // (Resolve takes the same directory for a name with more after it.)
      const Matches found = Find(at, last);
      int32_t next = found.exact_directory >= 0 ? found.exact_directory : found.first_directory;
      if (next < 0) {
        if (found.exact >= 0) return;  // runs through a file
        next = AddChild(at, last, true);
      }
      at = next;
    }
    last = part;
  }
  if (last.empty()) return;
  // The first file of a name in any case is kept, as lookups keep the first
  // entry of a key; a directory stands in the way only in the same case.
  const Matches found = Find(at, last);
  if (found.first_file >= 0 || found.exact_directory >= 0) return;
  const int32_t file = AddChild(at, last, false);
  // `last` may view the entry's name: it is not used after the move.
  nodes_[static_cast<size_t>(file)].entry = std::move(entry);
}

StorageTree::Result StorageTree::Resolve(std::string_view below, int32_t* node) const {
  int32_t at = 0;
  size_t start = 0;
  while (start < below.size()) {
    size_t slash = below.find_first_of(platform::kPathSeparators, start);
    if (slash == std::string_view::npos) slash = below.size();
    const std::string_view part = below.substr(start, slash - start);
    start = slash + 1;
    const bool is_directory = nodes_[static_cast<size_t>(at)].directory;
    // Anything after a file (another name, or a trailing "/") is not there.
    if (!is_directory) return Result::kNotDirectory;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at == 0) return Result::kMissing;
      at = nodes_[static_cast<size_t>(at)].parent;
      continue;
    }
    // More to come (a name or a trailing "/"): a directory of that name in
    // any case before a file; the last name: the same case before the first
    // added.
    const Matches found = Find(at, part);
    if (slash < below.size()) {
      at = found.exact_directory >= 0   ? found.exact_directory
           : found.first_directory >= 0 ? found.first_directory
           : found.exact >= 0           ? found.exact
                                        : found.first;
    } else {
      at = found.exact >= 0 ? found.exact : found.first;
    }
    if (at < 0) return Result::kMissing;
  }
  // A trailing "/" after a file: "x.pm/" is not a directory.
  if (!below.empty() && platform::IsPathSeparator(below.back()) &&
      !nodes_[static_cast<size_t>(at)].directory) {
    return Result::kNotDirectory;
  }
  *node = at;
  return Result::kFound;
}

platform::VirtualFileStatus StorageTree::StatusOf(int32_t index) const {
  const Node& n = node(index);
  platform::VirtualFileStatus status;
  status.directory = n.directory;
  status.device = archive.device;
  status.inode = kFirstInode + static_cast<uint64_t>(index);
  status.owner = archive.owner;
  status.group = archive.group;
  status.modified_ns = archive.modified_ns;
  status.size = n.directory ? 4096 : n.entry.plain_length();
  status.links = n.directory ? static_cast<uint32_t>(2 + n.subdirectories) : 1;
  return status;
}
