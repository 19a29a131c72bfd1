// The archive a run serves from, opened once at start: the file, kept open
// for the whole run (and in every process the program forks), its identity
// then, its index (archive/entry_index.h: mapped, checked block by block as
// lookups read it), and the storage tree, built on first use. Lookups read
// the file the program started from, whatever happens to its name
// meanwhile. Damage a lookup meets in the index ends the run
// (ReportArchiveDamage): a damaged entry is never taken for a missing one,
// which perl would then look for on the disk.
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
  // What the start-up reading found: the archive `file` (taken over; kNoFile
  // where only the entries matter), its absolute `path` and `identity` at
  // start, and the index of its entries.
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

  // The descriptor entries are read through. Trusted as it is: the runtime
  // moved it where programs do not close descriptors wholesale, and the
  // kernel keeps the file it names whatever happens to the file's name.
  platform::File file() const { return file_.load(std::memory_order_acquire); }
  // After a read through `closed` (what file() gave) failed because the
  // program closed that descriptor: the file opened again by its name, kept
  // for the rest of the run, when that is still the file the program
  // started from; kNoFile when it is another one now (moved, replaced or
  // rewritten), which the program can no longer read its modules from.
  platform::File Reopen(platform::File closed) const;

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

  mutable std::atomic<platform::File> file_;
  mutable std::mutex reopen_mutex_;
  const std::string path_;
  const platform::FileIdentity identity_;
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
