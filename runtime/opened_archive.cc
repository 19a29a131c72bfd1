#include "runtime/opened_archive.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/console.h"
#include "platform/processes.h"
#include "util/strings.h"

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

OpenedArchive::OpenedArchive(platform::File file, std::string path,
                             const platform::FileIdentity& identity,
                             std::unique_ptr<archive::EntryIndex> index)
    : file_(file), path_(std::move(path)), identity_(identity), index_(std::move(index)) {
  // The archive is the running executable, which nobody can write while it
  // runs: its mapped pages never change under the program.
  if (file_ != platform::kNoFile && identity_.size > 0) {
    mapping_ = std::make_unique<platform::MappedRegion>(file_, 0, identity_.size);
    bytes_ = mapping_->data();
    if (bytes_ == nullptr) {
      // A file system that cannot map files: the bytes are read once.
      mapping_.reset();
      read_.reset(new (std::nothrow) char[static_cast<size_t>(identity_.size)]);
      if (read_ != nullptr &&
          platform::ReadAt(file_, read_.get(), static_cast<size_t>(identity_.size), 0) == identity_.size)
        bytes_ = read_.get();
      else
        read_.reset();
    }
  } else if (file_ != platform::kNoFile) {
    static const char kNothing[1] = {0};
    bytes_ = kNothing;
  }
}

OpenedArchive::~OpenedArchive() { platform::CloseFile(file_); }

const char* OpenedArchive::StoredBytes(const archive::EntryHeader& entry) const {
  // Data that would end past the file's end are truncated, refused before
  // anything reads them.
  if (bytes_ == nullptr || entry.data_offset < 0 || entry.data_offset > identity_.size ||
      entry.length() > identity_.size - entry.data_offset)
    return nullptr;
  return bytes_ + entry.data_offset;
}

const char* OpenedArchive::BytesFrom(int64_t offset) const {
  if (bytes_ == nullptr || offset < 0 || offset > identity_.size) return nullptr;
  return bytes_ + offset;
}

platform::File OpenedArchive::DuplicateFile() const {
  platform::FileIdentity now;
  if (file_ == platform::kNoFile || !platform::QueryIdentity(file_, &now) || now != identity_)
    return platform::kNoFile;
  return platform::DuplicateFile(file_, /*close_on_exec=*/true);
}

bool OpenedArchive::FindRecord(std::string_view name, archive::IndexRecord* record) const {
  if (!index_) return false;
  switch (index_->Find(name, record)) {
    case archive::EntryIndex::Found::kFound: return true;
    case archive::EntryIndex::Found::kMissing: return false;
    case archive::EntryIndex::Found::kDamaged: break;
  }
  EndRunForDamage(path_, index_->damage());
}

bool OpenedArchive::Find(std::string_view name, archive::EntryHeader* entry) const {
  archive::IndexRecord record;
  if (!FindRecord(name, &record)) return false;
  *entry = std::move(record.header);
  return true;
}

const StorageTree& OpenedArchive::tree() const {
  std::call_once(tree_once_, [this] {
    // Each file at its place in the tree: the index records it (the entry's
    // name unless the packer placed it elsewhere).
    auto tree = std::make_unique<StorageTree>();
    tree->archive = identity_;
    const size_t count = index_ ? index_->size() : 0;
    tree->Reserve(count);
    for (size_t i = 0; i < count; ++i) {
      archive::IndexRecord record;
      if (!index_->RecordAt(i, &record)) EndRunForDamage(path_, index_->damage());
      const std::string tree_path(record.tree_path);
      tree->AddFile(tree_path, std::move(record.header));
    }
    tree_ = std::move(tree);
    tree_built_.store(true);
  });
  return *tree_;
}

bool OpenedArchive::TreeSurelyLacks(std::string_view below) const {
  if (tree_built_.load() || !index_) return false;
  const std::string_view asked = FirstName(below);
  // A hash shared by chance only makes the answer unsure.
  return !asked.empty() && index_->SurelyLacksFirstName(asked);
}

bool OpenedArchive::HasLibraryBeside(const std::string& name) const {
  archive::IndexRecord record;
  return FindRecord(name, &record) && record.library_beside;
}

namespace {
ArchiveDamageHandler g_damage_handler = nullptr;
}  // namespace

void EndRunForDamage(const std::string& path, const std::string& reason) {
  const std::string message = (path.empty() ? std::string("the archive") : path) + " is damaged: " + reason;
  if (g_damage_handler != nullptr) g_damage_handler(message);
  platform::PrintStderr("tarvonix: %s\n", message.c_str());
  platform::ExitProcessNow(1);
}

void SetArchiveDamageHandler(ArchiveDamageHandler handler) { g_damage_handler = handler; }

void ReportArchiveDamage(const std::string& reason) {
  const OpenedArchive* archive = CurrentArchive();
  EndRunForDamage(archive != nullptr ? archive->path() : std::string(), reason);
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
