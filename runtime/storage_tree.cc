#include "runtime/storage_tree.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "archive/archive_file.h"
#include "archive/entry_naming.h"
#include "archive/manifest.h"
#include "runtime/configuration.h"
#include "runtime/entry_lookup.h"
#include "util/strings.h"

namespace {

std::string ChildKey(int32_t parent, std::string_view name) {
  std::string key = std::to_string(parent);
  key += '/';
  for (char c : name) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return key;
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

int32_t StorageTree::Child(int32_t parent, std::string_view name) const {
  const auto found = children_.find(ChildKey(parent, name));
  return found == children_.end() ? -1 : found->second;
}

int32_t StorageTree::AddChild(int32_t parent, std::string_view name, bool directory) {
  const int32_t index = static_cast<int32_t>(nodes_.size());
  Node node;
  node.name.assign(name);
  node.parent = parent;
  node.directory = directory;
  nodes_.push_back(std::move(node));
  nodes_[static_cast<size_t>(parent)].children.push_back(index);
  if (directory) ++nodes_[static_cast<size_t>(parent)].subdirectories;
  children_.emplace(ChildKey(parent, name), index);
  return index;
}

void StorageTree::AddFile(std::string_view tree_path, const archive::EntryHeader& entry) {
  // The components, without empty and "." ones; ".." has no place in a name.
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= tree_path.size()) {
    size_t slash = tree_path.find('/', start);
    if (slash == std::string_view::npos) slash = tree_path.size();
    const std::string_view part = tree_path.substr(start, slash - start);
    if (part == "..") return;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty()) return;
  int32_t at = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int32_t next = Child(at, parts[i]);
    if (next < 0) next = AddChild(at, parts[i], true);
    if (!nodes_[static_cast<size_t>(next)].directory) return;  // runs through a file
    at = next;
  }
  if (Child(at, parts.back()) >= 0) return;  // the first of a name is kept
  const int32_t file = AddChild(at, parts.back(), false);
  nodes_[static_cast<size_t>(file)].entry = entry;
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
    at = Child(at, part);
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
  std::vector<archive::EntryHeader> entries;
  archive::Manifest manifest;
  bool have_manifest = false;
  platform::FileIdentity archive;
};

TreeSource& Source() {
  static TreeSource source;
  return source;
}

// Without a source handed over: one walk of the configured archive.
void WalkForSource(TreeSource* source) {
  const Configuration& settings = CurrentConfiguration();
  std::unique_ptr<ArchiveFile> file = ArchiveFile::Open(settings.archive_path);
  if (!file) return;
  file->Identity(&source->archive);
  archive::WalkDirectory(*file, settings.directory_offset, [source](const archive::EntryHeader& entry) {
    source->entries.push_back(entry);
  });
  file.reset();
  if (!source->entries.empty() && source->entries[0].name == archive::kManifestEntryName) {
    std::string text, error;
    source->have_manifest = ReadEntryBytes(source->entries[0], &text) &&
                            archive::ParseManifest(text, &source->manifest, &error) &&
                            source->manifest.entries.size() == source->entries.size() - 1;
  }
}

// The tree of the configured archive: the manifest's tree paths when the
// directory starts with a manifest that describes the entries after it,
// else the entry names.
std::unique_ptr<StorageTree> BuildTree() {
  const Configuration& settings = CurrentConfiguration();
  if (settings.mode != ArchiveMode::kArchive) return nullptr;
  TreeSource& source = Source();
  if (!source.set) WalkForSource(&source);
  auto tree = std::make_unique<StorageTree>();
  tree->archive = source.archive;
  const std::vector<archive::EntryHeader>& entries = source.entries;
  const size_t first =
      !entries.empty() && entries[0].name == archive::kManifestEntryName ? 1 : 0;
  for (size_t i = first; i < entries.size(); ++i) {
    const archive::EntryHeader& entry = entries[i];
    const archive::ManifestEntry* listed =
        source.have_manifest && first == 1 ? &source.manifest.entries[i - 1] : nullptr;
    const bool matches = listed != nullptr && util::LowerCaseAscii(listed->name) ==
                                                  util::LowerCaseAscii(entry.name);
    tree->AddFile(matches ? listed->tree_path : entry.name, entry);
  }
  // Only the tree is kept.
  source.entries = {};
  source.manifest = {};
  return tree;
}

}  // namespace

void SetStorageTreeSource(std::vector<archive::EntryHeader> entries,
                          std::optional<archive::Manifest> manifest,
                          const platform::FileIdentity& archive) {
  TreeSource& source = Source();
  source.set = true;
  source.entries = std::move(entries);
  source.have_manifest = manifest && manifest->entries.size() + 1 == source.entries.size();
  if (source.have_manifest) source.manifest = std::move(*manifest);
  source.archive = archive;
}

const StorageTree* CurrentStorageTree() {
  static std::once_flag once;
  static std::unique_ptr<StorageTree> tree;
  std::call_once(once, [] { tree = BuildTree(); });
  return tree.get();
}
