// How the runtime reads its archive at start: the index the packer puts
// first (archive/entry_index.h), or, in an archive without one, a walk of
// the directory checked entry by entry: every entry's data lie inside the
// file, the entries reach the file's end, and, when the archive carries a
// manifest of the previous version (archive/manifest.h), the entries that
// follow it are exactly the listed ones: same count, names and stored
// sizes. Nothing is hashed here (that is `tarvonix verify`'s work).
#ifndef TARVONIX_ARCHIVE_STARTUP_CHECK_H_
#define TARVONIX_ARCHIVE_STARTUP_CHECK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_file.h"
#include "archive/directory.h"
#include "archive/entry_index.h"
#include "archive/manifest.h"

namespace archive {

class StartupCheck {
 public:
  // `file_size`: the archive file's size in bytes.
  explicit StartupCheck(int64_t file_size) : file_size_(file_size) {}
  // Called for each entry of the walk, in order. Reads the manifest's data
  // when the first entry is one (the file's position is left alone).
  void Visit(ArchiveFile& file, const EntryHeader& entry);
  // After the walk: false, with a one-line reason in `error`, when the
  // archive is damaged or truncated.
  bool Passed(std::string* error) const;
  // Whether no problem was met so far (during the walk).
  bool ok() const { return error_.empty(); }
  // Whether the archive carries a manifest (a valid one, when Passed).
  bool has_manifest() const { return has_manifest_; }
  const ManifestListing& manifest() const { return manifest_; }
  // Hands the manifest over (the check is done with it).
  ManifestListing TakeManifest() { return std::move(manifest_); }

 private:
  void Fail(const std::string& reason);
  int64_t file_size_;
  int64_t entries_ = 0;   // entries visited
  int64_t walk_end_ = -1; // the byte after the last entry's data
  bool has_manifest_ = false;
  ManifestListing manifest_;
  std::string error_;     // the first problem met
};

// An index over entries a walk found (`entries`, in archive order; the
// first may be a manifest of the previous version, which is then left out
// and gives the others their tree paths when it lists them), built in
// memory in the packer's format, so that lookups are the same for every
// archive. `entries_start`: the walk's first offset; `file_size` < 0 when
// the walk was not checked (its entries may then lie past the file's end).
std::unique_ptr<EntryIndex> IndexWalkedEntries(const std::vector<EntryHeader>& entries,
                                               const ManifestListing* manifest,
                                               int64_t entries_start, int64_t file_size);

// The start-up reading of the archive from its directory at
// `directory_offset`. An archive the packer wrote starts with its index:
// mapped (read, when small), its header and block table checked, and
// nothing else read, whatever the number of entries. Any other archive (an
// older packer's, with a manifest of the previous version or none) is
// walked and checked as StartupCheck checks a walk, then indexed in memory
// the same way. Null, with a one-line reason in `damage`, when the archive
// is damaged. `has_manifest`: whether it carries a manifest or an index.
std::unique_ptr<EntryIndex> ReadArchiveIndex(ArchiveFile& file, int64_t directory_offset,
                                             int64_t file_size, bool* has_manifest,
                                             std::string* damage);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_STARTUP_CHECK_H_
