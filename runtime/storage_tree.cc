#include "runtime/storage_tree.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "archive/entry_naming.h"
#include "archive/manifest.h"
#include "runtime/configuration.h"
#include "util/strings.h"

namespace {

// FNV-1a over the parent and the lower-cased name.
uint64_t ChildHash(int32_t parent, std::string_view name) {
  return util::CaseFoldedHash(
      name, (14695981039346656037ULL ^ static_cast<uint32_t>(parent)) * 1099511628211ULL);
}

// Inode numbers of the tree's nodes: high enough not to look like the small
// numbers of a fresh file system, fixed for a given archive.
constexpr uint64_t kFirstInode = 0x7476780000000000ULL;

}  // namespace

int64_t StorageComponentEnd(const char* path) {
  const size_t length = std::strlen(archive::kStorageDirectory);
  for (const char* at = std::strstr(path, archive::kStorageDirectory); at != nullptr;
       at = std::strstr(at + 1, archive::kStorageDirectory)) {
    const bool starts = at == path || at[-1] == '/';
    const bool ends = at[length] == '\0' || at[length] == '/';
    if (starts && ends) return (at - path) + static_cast<int64_t>(length);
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
    size_t slash = below.find('/', start);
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
  if (!below.empty() && below.back() == '/' && !nodes_[static_cast<size_t>(at)].directory) {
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

void StorageTree::StatRecord(int32_t index, struct stat64* st) const {
  platform::FillStat(StatusOf(index), st);
}

namespace {

// What the tree is built from.
struct TreeSource {
  bool set = false;
  // Kept for the whole run: the lookup index is made over them.
  std::vector<archive::EntryHeader> entries;
  // The manifest's tree paths that differ from their entry's name, by the
  // entry's position, in order: most files stand at their name, and the
  // manifest's text need not outlive the start.
  std::vector<std::pair<size_t, std::string>> moved_paths;
  platform::FileIdentity archive;
};

// Never destroyed, like the tree: a program's exit does not pay for freeing
// what is built once per launch.
TreeSource& Source() {
  static TreeSource* source = new TreeSource;
  return *source;
}

// The tree of the configured archive: the manifest's tree paths when the
// directory starts with a manifest that describes the entries after it,
// else the entry names.
// Held while the source is read.
std::mutex g_source_mutex;

std::unique_ptr<StorageTree> BuildTree() {
  const Configuration& settings = CurrentConfiguration();
  if (settings.mode != ArchiveMode::kArchive) return nullptr;
  std::lock_guard<std::mutex> lock(g_source_mutex);
  TreeSource& source = Source();
  if (!source.set) return nullptr;  // no launch handed one over
  auto tree = std::make_unique<StorageTree>();
  tree->archive = source.archive;
  const std::vector<archive::EntryHeader>& entries = source.entries;
  const size_t first =
      !entries.empty() && entries[0].name == archive::kManifestEntryName ? 1 : 0;
  tree->Reserve(entries.size());
  auto moved = source.moved_paths.cbegin();
  for (size_t i = first; i < entries.size(); ++i) {
    archive::EntryHeader entry = entries[i];
    const bool elsewhere = moved != source.moved_paths.cend() && moved->first == i;
    const std::string_view tree_path = elsewhere ? std::string_view((moved++)->second)
                                                 : std::string_view(entry.name);
    tree->AddFile(tree_path, std::move(entry));
  }
  return tree;
}

}  // namespace

const std::vector<archive::EntryHeader>& SetStorageTreeSource(
    std::vector<archive::EntryHeader> entries, std::optional<archive::ManifestListing> manifest,
    const platform::FileIdentity& archive) {
  TreeSource& source = Source();
  source.set = true;
  source.entries = std::move(entries);
  source.moved_paths.clear();
  const std::vector<archive::EntryHeader>& kept = source.entries;
  // The manifest places the entries after its own, each listed under its
  // name; a line that names another entry places nothing.
  if (manifest && manifest->lines.size() + 1 == kept.size() && !kept.empty() &&
      kept[0].name == archive::kManifestEntryName) {
    for (size_t i = 1; i < kept.size(); ++i) {
      const archive::ManifestListing::Line& listed = manifest->lines[i - 1];
      if (listed.tree_path != kept[i].name && util::EqualIgnoringAsciiCase(listed.name, kept[i].name))
        source.moved_paths.emplace_back(i, std::string(listed.tree_path));
    }
  }
  source.archive = archive;
  return source.entries;
}

std::atomic<bool> g_tree_built{false};

const StorageTree* CurrentStorageTree() {
  static std::once_flag once;
  static StorageTree* tree = nullptr;  // never destroyed (see Source)
  std::call_once(once, [] {
    tree = BuildTree().release();
    g_tree_built.store(true);
  });
  return tree;
}

namespace {

// The first name of a path below the storage directory: empty and "."
// components skipped; empty when there is none or it is "..".
std::string_view FirstName(std::string_view path) {
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part == "..") return std::string_view();
    if (!part.empty() && part != ".") return part;
  }
  return std::string_view();
}

}  // namespace

bool StorageTreeSurelyLacks(std::string_view below) {
  if (g_tree_built.load()) return false;
  const std::string_view asked = FirstName(below);
  if (asked.empty()) return false;
  // Hashes of the names that start some file's path, from what the start-up
  // walk handed over, sorted; a hash shared by chance only makes the answer
  // unsure.
  static std::once_flag once;
  static std::vector<uint64_t>* first_names = nullptr;  // never destroyed
  std::call_once(once, [] {
    std::lock_guard<std::mutex> lock(g_source_mutex);
    const TreeSource& source = Source();
    if (!source.set) return;  // unsure for good
    auto* names = new std::vector<uint64_t>;
    const std::vector<archive::EntryHeader>& entries = source.entries;
    names->reserve(2 * entries.size());
    const size_t first =
        !entries.empty() && entries[0].name == archive::kManifestEntryName ? 1 : 0;
    // Both the entries' names and the tree paths placed elsewhere count: a
    // superset of the names the tree places first only ever makes an answer
    // unsure.
    // Neighbours in the archive mostly share their first name (a module's
    // files stand together): one that repeats the last name added is not
    // hashed again.
    std::string_view last;
    auto add = [names, &last](std::string_view name) {
      if (name.empty() || name == last) return;
      last = name;
      names->push_back(ChildHash(0, name));
    };
    for (size_t i = first; i < entries.size(); ++i) add(FirstName(entries[i].name));
    for (const auto& moved : source.moved_paths) add(FirstName(moved.second));
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
    first_names = names;
  });
  return first_names != nullptr &&
         !std::binary_search(first_names->begin(), first_names->end(), ChildHash(0, asked));
}
