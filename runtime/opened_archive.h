// The archive a run serves from, opened once at start: the file, kept open
// for the whole run (and in every process the program forks), its identity
// then, every entry in archive order, the index lookups use, and the storage
// tree, built on first use. Lookups read the file the program started from,
// whatever happens to its name meanwhile; the entries are read once, at
// start, and never again.
#ifndef TARVONIX_RUNTIME_OPENED_ARCHIVE_H_
#define TARVONIX_RUNTIME_OPENED_ARCHIVE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/directory.h"
#include "archive/manifest.h"
#include "platform/files.h"
#include "runtime/storage_tree.h"

class OpenedArchive {
 public:
  // What the start-up reading found: the archive `file` (taken over; kNoFile
  // where only the entries matter), its absolute `path` and `identity` at
  // start, every entry in archive order (the manifest's own entry first when
  // there is one), and the manifest when it was found valid for them.
  OpenedArchive(platform::File file, std::string path, const platform::FileIdentity& identity,
                std::vector<archive::EntryHeader> entries,
                std::optional<archive::ManifestListing> manifest);
  ~OpenedArchive();
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  const std::string& path() const { return path_; }
  // The file as it was at start: its size bounds every entry read.
  const platform::FileIdentity& identity() const { return identity_; }

  // The first entry named `name` in any letter case (a storage key, say);
  // nullptr when there is none.
  const archive::EntryHeader* Find(std::string_view name) const { return index_.Find(name); }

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

  // The SHA-256 (64 hex digits) the manifest lists for the stored bytes of
  // `entry` (one of this archive's, or a copy of one); empty when the
  // archive has no manifest.
  std::string_view ListedDigest(const archive::EntryHeader& entry) const;
  // Whether the stored bytes of `entry` were found to be the listed ones in
  // this process already, and noting that they were: an entry served again
  // (a data file opened in a loop) is not hashed again.
  bool FoundIntact(const archive::EntryHeader& entry) const;
  void NoteIntact(const archive::EntryHeader& entry) const;

 private:
  // The position of `entry` (or a copy of one) among entries_; -1 when it
  // is none of them.
  int64_t PositionOf(const archive::EntryHeader& entry) const;
  // The entries outside the tree's count: the manifest's own entry.
  size_t FirstTreeEntry() const;

  mutable std::atomic<platform::File> file_;
  mutable std::mutex reopen_mutex_;
  const std::string path_;
  const platform::FileIdentity identity_;
  const std::vector<archive::EntryHeader> entries_;
  const archive::DirectoryIndex index_;  // made over entries_
  // The manifest that lists entries_[1...], when there is one; its lines
  // give each entry's digest.
  const std::optional<archive::ManifestListing> manifest_;
  // Per entry: its stored bytes were hashed and found as listed.
  const std::unique_ptr<std::atomic<bool>[]> intact_;
  // The manifest's tree paths that differ from their entry's name, by the
  // entry's position, in order: most files stand at their name.
  std::vector<std::pair<size_t, std::string>> moved_paths_;

  mutable std::once_flag tree_once_;
  mutable std::unique_ptr<StorageTree> tree_;
  mutable std::atomic<bool> tree_built_{false};
  // Hashes of the names that start some file's path, sorted (TreeSurelyLacks).
  mutable std::once_flag first_names_once_;
  mutable std::vector<uint64_t> first_names_;
  // Directories (lower case, "" for the archive's root) by the number of
  // library entries in them (HasLibraryBeside).
  mutable std::once_flag libraries_once_;
  mutable std::unordered_map<std::string, int> libraries_in_directory_;
};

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
