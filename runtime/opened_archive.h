// The archive a run serves from, opened once at start: the file's bytes,
// mapped read-only for the whole run (and in every process the program
// forks), its identity then, its index (archive/entry_index.h: mapped,
// checked block by block as lookups read it), and the storage tree, built
// on first use. Lookups read memory, never a descriptor: they read the file
// the program started from whatever happens to its name meanwhile, and
// whatever the program does with its descriptors (a daemon closes them all,
// then opens files that take their numbers). Damage a lookup meets in the
// index ends the run (ReportArchiveDamage): a damaged entry is never taken
// for a missing one, which perl would then look for on the disk.
#ifndef TARVONIX_RUNTIME_OPENED_ARCHIVE_H_
#define TARVONIX_RUNTIME_OPENED_ARCHIVE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "archive/directory.h"
#include "archive/entry_index.h"
#include "platform/files.h"
#include "runtime/storage_tree.h"

class OpenedArchive {
 public:
  // What the start-up reading found: the archive `file` (taken over: its
  // bytes are mapped here; kNoFile where only the entries matter), its
  // absolute `path` and `identity` at start, and the index of its entries.
  OpenedArchive(platform::File file, std::string path, const platform::FileIdentity& identity,
                std::unique_ptr<archive::EntryIndex> index);
  ~OpenedArchive();
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  const std::string& path() const { return path_; }
  // The file as it was at start: its size bounds every entry read.
  const platform::FileIdentity& identity() const { return identity_; }

  // The first entry named `name` in any letter case (a storage key, say);
  // false when there is none.
  bool Find(std::string_view name, archive::EntryHeader* entry) const;

  // The stored bytes of `entry` (entry.length() of them), read in place; nullptr
  // when they do not lie inside the file as it was at start, or the file
  // could not be read into memory at all.
  const char* StoredBytes(const archive::EntryHeader& entry) const;
  // The file's bytes from `offset` to its end at start (the whole file from
  // 0); nullptr as for StoredBytes.
  const char* BytesFrom(int64_t offset) const;

  // A new descriptor (closed on exec) of the file the archive was read
  // from, for what needs the file itself rather than its bytes; kNoFile when
  // the descriptor kept since start no longer names that file (the program
  // closed it, and the number may name another file now).
  platform::File DuplicateFile() const;

  // The archive as a read-only directory tree, built at the first call.
  const StorageTree& tree() const;
  // Whether the tree certainly has no node at `below` (as for
  // StorageTree::Resolve), told without building it: the first name of
  // `below` starts no file's path. Perl looks below the storage directory at
  // start (the version and architecture directories of each include
  // entry), and a program that never looks there itself then never pays for
  // the tree. False when unsure, and once the tree is built.
  bool TreeSurelyLacks(std::string_view below) const;

  // Whether the archive holds another library in the directory of the
  // library entry `name` (any letter case): one it may need, as the packer
  // puts a library's needs beside it.
  bool HasLibraryBeside(const std::string& name) const;

 private:
  // The record of `name`; false when there is none. Damage ends the run.
  bool FindRecord(std::string_view name, archive::IndexRecord* record) const;

  // Kept open, never read through: lookups read bytes_.
  const platform::File file_;
  const std::string path_;
  const platform::FileIdentity identity_;
  // The file's bytes [0, identity_.size): mapped, or read whole where the
  // file system cannot map files (then held in read_).
  std::unique_ptr<platform::MappedRegion> mapping_;
  std::unique_ptr<char[]> read_;
  const char* bytes_ = nullptr;
  const std::unique_ptr<archive::EntryIndex> index_;

  mutable std::once_flag tree_once_;
  mutable std::unique_ptr<StorageTree> tree_;
  mutable std::atomic<bool> tree_built_{false};
};

// Ends the run for damage met in the archive after start: `reason` (one
// line) is said as "<archive> is damaged: <reason>" by the handler the
// launch set (which cleans up as a refused launch does), or printed on
// standard error; the process then exits with status 1.
[[noreturn]] void ReportArchiveDamage(const std::string& reason);
// The same for the archive at `path`.
[[noreturn]] void EndRunForDamage(const std::string& path, const std::string& reason);
using ArchiveDamageHandler = void (*)(const std::string& message);
void SetArchiveDamageHandler(ArchiveDamageHandler handler);

// The archive of this run; null when it has none (stand-alone, or the file
// could not be opened).
const OpenedArchive* CurrentArchive();
// Makes `archive` the run's (the launch, once; tests, again). The archive
// of a run is never destroyed: a program's exit does not pay for freeing
// what is built once per launch.
void SetCurrentArchive(std::unique_ptr<OpenedArchive> archive);

// The run archive's tree (built on first use); null when the run has no
// archive.
const StorageTree* CurrentStorageTree();
// OpenedArchive::TreeSurelyLacks of the run's archive; false without one.
bool StorageTreeSurelyLacks(std::string_view below);

#endif  // TARVONIX_RUNTIME_OPENED_ARCHIVE_H_
