// The manifest of the previous version, and what both versions record.
// Archives the packer writes now start with an index (version 2 of the
// manifest, archive/entry_index.h); this text form is what executables of
// the previous packer carry, which list, extract, verify and the runtime
// still read.
//
// Version 1: the first entry of an archive written by the packer, an
// ordinary entry to readers that do not know it. It lists every entry after
// it, in archive order, with its stored size and the SHA-256 of its stored
// bytes (so damage can be told from a short archive), and the full path of
// the file below its library directory (so that the program's files stand at
// their place in the tree, whatever their lookup name is).
//
//   tarvonix-manifest 1
//   entries N
//   perl <the embedded perl: "perl 5.40.0, x86_64-linux, not threaded">   (optional)
//   <stored size> TAB <sha256 hex> TAB <entry name> TAB <tree path>     (N lines)
//
// Lines end with LF. Names and paths hold no TAB, CR, LF or NUL.
#ifndef TARVONIX_ARCHIVE_MANIFEST_H_
#define TARVONIX_ARCHIVE_MANIFEST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

constexpr char kManifestEntryName[] = "TARVONIX_MANIFEST";

struct ManifestEntry {
  int64_t stored_size = 0;  // data bytes in the archive (as stored)
  std::string sha256;       // of those bytes, 64 lower-case hex digits
  std::string name;         // the entry's name line
  std::string tree_path;    // its place below the storage directory
  // Recorded by an index (version 2) only:
  int64_t decoded_size = -1;   // a compressed entry's decoded length
  bool scrambled = false;
  int64_t data_offset = -1;    // where its data start in the file
  bool library_beside = false; // another library stands in its directory
  std::string label;           // why the packer took it
};

struct Manifest {
  std::vector<ManifestEntry> entries;
  // The perl the executable's runtime embeds, as the packer found it in the
  // runtime; empty in archives written before it was recorded.
  std::string perl;
  int version = 1;
};

// Whether `text` may stand in a manifest field (and so in an archive built
// by the packer): not empty, no TAB, CR, LF or NUL.
bool IsManifestField(std::string_view text);

// The manifest's text. Every name and path must pass IsManifestField.
std::string FormatManifest(const Manifest& manifest);

// Reads a manifest's text. False, with the reason in `error`, when the text
// is not a manifest of a version this program reads or is damaged.
bool ParseManifest(std::string_view text, Manifest* manifest, std::string* error);

// Reads an index (version 2) whose entries start at `entries_start` in a
// file of `file_size` bytes, every block of it checked. False, with the
// reason in `error`, when it is damaged.
bool ReadIndexManifest(std::string bytes, int64_t entries_start, int64_t file_size,
                       Manifest* manifest, std::string* error);

// A manifest read for a launch: its lines as views into its text, which it
// keeps, so that nothing is copied per entry. The digests are checked by
// their length only: a launch never hashes.
struct ManifestListing {
  struct Line {
    int64_t stored_size = 0;
    std::string_view sha256;  // 64 characters, not checked as hex digits here
    std::string_view name;
    std::string_view tree_path;
  };
  std::unique_ptr<const std::string> text;  // what the views point into
  std::vector<Line> lines;
  std::string_view perl;  // as Manifest::perl
};

// ParseManifest for a launch. False, with the reason in `error`, as there.
bool ParseManifestListing(std::string text, ManifestListing* listing, std::string* error);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_MANIFEST_H_
