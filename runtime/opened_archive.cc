#include "runtime/opened_archive.h"

#include <algorithm>
#include <utility>

#include "archive/entry_files.h"
#include "archive/manifest.h"
#include "platform/paths.h"
#include "util/strings.h"

namespace {

// The first name of a path below the storage directory: empty and "."
// components skipped; empty when there is none or it is "..". The system's
// separators separate (on Windows "\" too).
std::string_view FirstName(std::string_view path) {
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find_first_of(platform::kPathSeparators, start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part == "..") return std::string_view();
    if (!part.empty() && part != ".") return part;
  }
  return std::string_view();
}

// The directory part of an entry name, lower case ("" at the root).
std::string EntryDirectory(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : util::LowerCaseAscii(name.substr(0, slash));
}

}  // namespace

OpenedArchive::OpenedArchive(platform::File file, std::string path,
                             const platform::FileIdentity& identity,
                             std::vector<archive::EntryHeader> entries,
                             std::optional<archive::ManifestListing> manifest)
    : file_(file),
      path_(std::move(path)),
      identity_(identity),
      entries_(std::move(entries)),
      index_(&entries_) {
  // The manifest places the entries after its own, each listed under its
  // name; a line that names another entry places nothing.
  if (manifest && manifest->lines.size() + 1 == entries_.size() && !entries_.empty() &&
      entries_[0].name == archive::kManifestEntryName) {
    for (size_t i = 1; i < entries_.size(); ++i) {
      const archive::ManifestListing::Line& listed = manifest->lines[i - 1];
      if (listed.tree_path != entries_[i].name &&
          util::EqualIgnoringAsciiCase(listed.name, entries_[i].name))
        moved_paths_.emplace_back(i, std::string(listed.tree_path));
    }
  }
}

OpenedArchive::~OpenedArchive() {
  const platform::File file = file_.load();
  if (file != platform::kNoFile) platform::CloseFile(file);
}

platform::File OpenedArchive::Reopen(platform::File closed) const {
  std::lock_guard<std::mutex> lock(reopen_mutex_);
  // Another thread may have opened it again meanwhile.
  const platform::File current = file_.load();
  if (current != closed) return current;
  // The closed number is never used again: the program may reuse it for a
  // file of its own. Each later read asks the name again.
  file_.store(platform::kNoFile, std::memory_order_release);
  const platform::File reopened = platform::OpenForReading(path_);
  if (reopened == platform::kNoFile) return platform::kNoFile;
  platform::FileIdentity now;
  if (!platform::QueryIdentity(reopened, &now) || now != identity_) {
    platform::CloseFile(reopened);
    return platform::kNoFile;
  }
  const platform::File kept = platform::KeepOutOfTheWay(reopened);
  file_.store(kept, std::memory_order_release);
  return kept;
}

size_t OpenedArchive::FirstTreeEntry() const {
  return !entries_.empty() && entries_[0].name == archive::kManifestEntryName ? 1 : 0;
}

const StorageTree& OpenedArchive::tree() const {
  std::call_once(tree_once_, [this] {
    // The manifest's tree paths when the directory starts with a manifest
    // that describes the entries after it, else the entry names.
    auto tree = std::make_unique<StorageTree>();
    tree->archive = identity_;
    tree->Reserve(entries_.size());
    auto moved = moved_paths_.cbegin();
    for (size_t i = FirstTreeEntry(); i < entries_.size(); ++i) {
      archive::EntryHeader entry = entries_[i];
      const bool elsewhere = moved != moved_paths_.cend() && moved->first == i;
      const std::string_view tree_path =
          elsewhere ? std::string_view((moved++)->second) : std::string_view(entry.name);
      tree->AddFile(tree_path, std::move(entry));
    }
    tree_ = std::move(tree);
    tree_built_.store(true);
  });
  return *tree_;
}

bool OpenedArchive::TreeSurelyLacks(std::string_view below) const {
  if (tree_built_.load()) return false;
  const std::string_view asked = FirstName(below);
  if (asked.empty()) return false;
  // A hash shared by chance only makes the answer unsure.
  std::call_once(first_names_once_, [this] {
    first_names_.reserve(2 * entries_.size());
    // Both the entries' names and the tree paths placed elsewhere count: a
    // superset of the names the tree places first only ever makes an answer
    // unsure. Neighbours in the archive mostly share their first name (a
    // module's files stand together): one that repeats the last name added
    // is not hashed again.
    std::string_view last;
    auto add = [this, &last](std::string_view name) {
      if (name.empty() || name == last) return;
      last = name;
      first_names_.push_back(StorageTree::ChildHash(0, name));
    };
    for (size_t i = FirstTreeEntry(); i < entries_.size(); ++i) add(FirstName(entries_[i].name));
    for (const auto& moved : moved_paths_) add(FirstName(moved.second));
    std::sort(first_names_.begin(), first_names_.end());
    first_names_.erase(std::unique(first_names_.begin(), first_names_.end()), first_names_.end());
  });
  return !std::binary_search(first_names_.begin(), first_names_.end(),
                             StorageTree::ChildHash(0, asked));
}

bool OpenedArchive::HasLibraryBeside(const std::string& name) const {
  std::call_once(libraries_once_, [this] {
    index_.ForEachEntry([this](const archive::EntryHeader& entry) {
      if (archive::IsLibraryName(entry.name)) ++libraries_in_directory_[EntryDirectory(entry.name)];
    });
  });
  const auto counted = libraries_in_directory_.find(EntryDirectory(name));
  return counted != libraries_in_directory_.end() && counted->second > 1;
}

namespace {
OpenedArchive* g_archive = nullptr;
}  // namespace

const OpenedArchive* CurrentArchive() { return g_archive; }

void SetCurrentArchive(std::unique_ptr<OpenedArchive> archive) {
  delete g_archive;
  g_archive = archive.release();
}

const StorageTree* CurrentStorageTree() {
  const OpenedArchive* archive = CurrentArchive();
  return archive != nullptr ? &archive->tree() : nullptr;
}

bool StorageTreeSurelyLacks(std::string_view below) {
  const OpenedArchive* archive = CurrentArchive();
  return archive != nullptr && archive->TreeSurelyLacks(below);
}
