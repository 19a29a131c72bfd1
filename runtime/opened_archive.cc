/*
 * Holds the run's archive in memory and answers lookups on it. The constructor maps the whole
 * file, or reads it whole where mapping fails, so StoredBytes and BytesFrom hand out pointers into
 * bytes_ bounded by the size recorded at start. Name lookups go through the index, and a damaged
 * record ends the run through EndRunForDamage rather than counting as a miss. The storage tree is
 * built once under call_once; until then TreeSurelyLacks answers from the index alone.
 * RequireIntact checks an entry's stored bytes against its recorded SHA-256 at most once per
 * record, and the process-wide archive pointer and its generation counter close the file.
 */
#include "runtime/opened_archive.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/console.h"
#include "platform/processes.h"
#include "util/sha256.h"
#include "util/strings.h"

OpenedArchive::OpenedArchive(platform::File file, std::string path,
                             const platform::FileIdentity& identity,
                             std::unique_ptr<archive::EntryIndex> index)
    : file_(file), path_(std::move(path)), identity_(identity), index_(std::move(index)) {
  // The archive is the running executable, which nobody can write while it
  // runs: its mapped pages never change under the program.
  if (file_ != platform::kNoFile && identity_.size > 0) {
    // The file is mapped once from offset 0 to its size at start; every pointer handed out later
    // points into this region or into read_.
    mapping_ = std::make_unique<platform::MappedRegion>(file_, 0, identity_.size);
    bytes_ = mapping_->data();
    if (bytes_ == nullptr) {
      // A file system that cannot map files: the bytes are read once.
      mapping_.reset();
      // The nothrow allocation means a file too large to hold leaves bytes_ null, so every later
      // read returns nullptr instead of an exception escaping the constructor.
      read_.reset(new (std::nothrow) char[static_cast<size_t>(identity_.size)]);
      // A short read counts as failure too: the partly filled buffer is dropped rather than
      // served.
      if (read_ != nullptr &&
          platform::ReadAt(file_, read_.get(), static_cast<size_t>(identity_.size), 0) == identity_.size)
        bytes_ = read_.get();
      else
        read_.reset();
    }
  } else if (file_ != platform::kNoFile) {
    // An empty file still gets a non-null bytes_, so a zero-length entry at offset 0 passes
    // StoredBytes; with no file at all, bytes_ stays null.
    static const char kNothing[1] = {0};
    bytes_ = kNothing;
  }
}

OpenedArchive::~OpenedArchive() { platform::CloseFile(file_); }

// The offset is bounded by the size first, so size minus offset cannot go negative: with size 100
// and offset 90, a length of 10 passes and 11 is refused.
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
  // The identity is compared with the one from start because the program may have closed file_ and
  // the number may now name another file.
  if (file_ == platform::kNoFile || !platform::QueryIdentity(file_, &now) || now != identity_)
    return platform::kNoFile;
  return platform::DuplicateFile(file_, /*close_on_exec=*/true);
}

bool OpenedArchive::FindRecord(std::string_view name, archive::IndexRecord* record) const {
  if (!index_) return false;
  switch (index_->Find(name, record)) {
    case archive::EntryIndex::Found::kFound: return true;
    case archive::EntryIndex::Found::kMissing: return false;
    // Breaking out reaches EndRunForDamage, which never returns, so damage is never answered as
    // kMissing.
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
  // Concurrent first callers wait on the one build; a damaged record met while building ends the
  // run.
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
    // Set after tree_ is stored, so TreeSurelyLacks stops relying on the index's first-name hashes
    // once the tree exists.
    tree_built_.store(true);
  });
  return *tree_;
}

bool OpenedArchive::TreeSurelyLacks(std::string_view below) const {
  // Once the tree is built, or without an index, the answer is false (unsure).
  if (tree_built_.load() || !index_) return false;
  const std::string_view asked = archive::FirstComponent(below);
  // A hash shared by chance only makes the answer unsure.
  return !asked.empty() && index_->SurelyLacksFirstName(asked);
}

bool OpenedArchive::HasLibraryBeside(const std::string& name) const {
  archive::IndexRecord record;
  return FindRecord(name, &record) && record.library_beside;
}

// Binary search for the first record whose data offset is not below the entry's; it is taken only
// if offset and name both match. With offsets 0, 40, 90 and an entry at 40, low ends at 1.
bool OpenedArchive::RecordOf(const archive::EntryHeader& entry, size_t* number,
                             archive::IndexRecord* record) const {
  if (!index_) return false;
  // Records stand in archive order: their data offsets increase.
  size_t low = 0, high = index_->size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (!index_->RecordAt(middle, record)) EndRunForDamage(path_, index_->damage());
    if (record->header.data_offset < entry.data_offset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == index_->size() || !index_->RecordAt(low, record)) return false;
  if (record->header.data_offset != entry.data_offset || record->header.name != entry.name)
    return false;
  *number = low;
  return true;
}

void OpenedArchive::RequireIntact(const archive::EntryHeader& entry, const char* stored) const {
  if (!index_) return;
  // One flag per record, each value-initialised to false.
  std::call_once(intact_once_, [this] { intact_.reset(new std::atomic<bool>[index_->size()]()); });
  // A header read from the index (a lookup, the tree) carries its record's
  // number: an entry found intact before costs nothing more, and one served
  // first costs one record read, not a search of the records.
  const bool numbered =
      entry.index_record >= 0 && static_cast<uint64_t>(entry.index_record) < index_->size();
  if (numbered && intact_[static_cast<size_t>(entry.index_record)].load(std::memory_order_acquire))
    return;
  size_t number = 0;
  archive::IndexRecord record;
  if (numbered) {
    number = static_cast<size_t>(entry.index_record);
    if (!index_->RecordAt(number, &record)) EndRunForDamage(path_, index_->damage());
  }
  // A number that is missing or names another record falls back to the search; an entry with no
  // record is left unchecked.
  if ((!numbered || record.header.data_offset != entry.data_offset ||
       record.header.name != entry.name) &&
      !RecordOf(entry, &number, &record))
    return;
  static constexpr char kNotRecorded[32] = {};
  if (record.sha256.size() != sizeof kNotRecorded ||
      record.sha256 == std::string_view(kNotRecorded, sizeof kNotRecorded))
    return;
  // Checked again here because an unnumbered header reaches its flag only after the search.
  if (intact_[number].load(std::memory_order_acquire)) return;
  util::Sha256 digest;
  digest.Update(stored, static_cast<size_t>(entry.length()));
  // ReportDamagedEntry does not return, so the flag is set only for bytes that match.
  if (digest.Digest() != record.sha256)
    ReportDamagedEntry(entry.name, "is not as packed: its SHA-256 differs from its index's");
  intact_[number].store(true, std::memory_order_release);
}

namespace {
ArchiveDamageHandler g_damage_handler = nullptr;
}  // namespace

// The handler runs first, the line is still printed and the process exits with status 1 whatever
// the handler does; an empty path reads as "the archive".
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

void ReportDamagedEntry(const std::string& name, const std::string& why) {
  ReportArchiveDamage("the entry \"" + util::Printable(name) + "\" " + why);
}

namespace {
OpenedArchive* g_archive = nullptr;
uint64_t g_archive_generation = 1;
}  // namespace

const OpenedArchive* CurrentArchive() { return g_archive; }

uint64_t CurrentArchiveGeneration() { return g_archive_generation; }

// The previous archive is deleted and the generation, which starts at 1, rises with every call.
void SetCurrentArchive(std::unique_ptr<OpenedArchive> archive) {
  delete g_archive;
  g_archive = archive.release();
  ++g_archive_generation;
}

const StorageTree* CurrentStorageTree() {
  const OpenedArchive* archive = CurrentArchive();
  return archive != nullptr ? &archive->tree() : nullptr;
}

bool StorageTreeSurelyLacks(std::string_view below) {
  const OpenedArchive* archive = CurrentArchive();
  return archive != nullptr && archive->TreeSurelyLacks(below);
}
