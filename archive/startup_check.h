// What the runtime checks about its archive when it reads the directory at
// start: every entry's data lie inside the file, the entries reach the
// file's end, and, when the archive carries a manifest (archive/manifest.h),
// the entries that follow it are exactly the listed ones: same count and
// stored sizes, and, where the directory is walked, the same names. Nothing
// is hashed here (that is `tarvonix verify`'s work).
#ifndef TARVONIX_ARCHIVE_STARTUP_CHECK_H_
#define TARVONIX_ARCHIVE_STARTUP_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_file.h"
#include "archive/directory.h"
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

// The start-up reading of the archive's directory from `directory_offset`:
// every entry, in archive order, and the manifest when there is one. An
// archive the packer wrote with every entry stored as it is (its default) is
// placed from its manifest: each header is then the name line and the plain
// size line the packer writes, which is proven by the entries so placed
// ending exactly at the end of the file (for an archive without empty
// entries, whose headers can be shorter). The entries' names are then the
// manifest's, and only the last header is read. Any other archive (entries
// scrambled, compressed or empty, no manifest, another writer) is walked and
// checked as StartupCheck checks a walk. False, with a one-line reason in
// `damage`, when the archive is damaged.
bool ReadArchiveEntries(ArchiveFile& file, int64_t directory_offset, int64_t file_size,
                        std::vector<EntryHeader>* entries,
                        std::optional<ManifestListing>* manifest,
                        std::string* damage);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_STARTUP_CHECK_H_
