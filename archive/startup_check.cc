#include "archive/startup_check.h"

#include "archive/primitives.h"
#include "platform/files.h"
#include "util/strings.h"

namespace archive {

namespace {
// A manifest lists ~100 bytes per entry; one larger than this is damage, not
// a reason to allocate.
constexpr int64_t kMaxManifestSize = 64 * 1024 * 1024;

// The digits of `n` (>= 0) written in decimal.
int64_t DecimalDigits(int64_t n) {
  int64_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// The bytes of the header the packer writes for a plain entry.
int64_t PlainHeaderLength(std::string_view name, int64_t stored_size) {
  return static_cast<int64_t>(name.size()) + 2 + DecimalDigits(stored_size) + 2;
}

// Whether the header of `placed`, read where it was placed, is the plain one
// placed there.
bool HeaderAsPlaced(ArchiveFile& file, const EntryHeader& placed) {
  EntryHeader read;
  return file.Seek(placed.data_offset - PlainHeaderLength(placed.name, placed.length())) >= 0 &&
         ReadEntryHeader(file, &read) && read.name == placed.name && read.size == placed.size &&
         !read.compressed() && read.data_offset == placed.data_offset;
}

// Places the entries `manifest` lists after its own entry, `first`, each
// with a plain header: its name line, then its stored size in decimal. No
// header the walk would accept is shorter than that for an entry with data
// (its name line is the listed name, its size line holds at least those
// digits), so when the entries so placed end exactly at `file_size`, every
// header is plain. An empty entry's size line may be empty, or missing, and
// the walk still accepts it: an archive with an empty entry is not placed.
// The last header is read as well, the cheap sign of another writer. False
// when the placing does not hold.
bool LayOutFromManifest(ArchiveFile& file, const EntryHeader& first,
                        const ManifestListing& manifest, int64_t file_size,
                        std::vector<EntryHeader>* entries) {
  const int64_t start = first.data_offset + first.length();
  int64_t position = start;
  for (const ManifestListing::Line& listed : manifest.lines) {
    // A longer name has no readable name line: the walk would end there.
    if (listed.name.size() > static_cast<size_t>(kMaxLineText) || listed.stored_size == 0) return false;
    position += PlainHeaderLength(listed.name, listed.stored_size) + listed.stored_size;
    if (position > file_size) return false;
  }
  if (position != file_size) return false;
  position = start;
  for (size_t i = 0; i < manifest.lines.size(); ++i) {
    const ManifestListing::Line& listed = manifest.lines[i];
    EntryHeader entry;
    entry.name = std::string(listed.name);
    entry.size = static_cast<int32_t>(listed.stored_size);
    entry.data_offset = position + PlainHeaderLength(listed.name, listed.stored_size);
    position = entry.data_offset + listed.stored_size;
    if (i + 1 == manifest.lines.size() && !HeaderAsPlaced(file, entry)) return false;
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace

bool ReadArchiveEntries(ArchiveFile& file, int64_t directory_offset, int64_t file_size,
                        std::vector<EntryHeader>* entries,
                        std::optional<ManifestListing>* manifest, std::string* damage) {
  entries->clear();
  StartupCheck check(file_size);
  EntryHeader first;
  if (file.Seek(directory_offset) >= 0 && ReadEntryHeader(file, &first)) {
    check.Visit(file, first);
    if (check.has_manifest()) entries->reserve(check.manifest().lines.size() + 1);
    entries->push_back(first);
    if (check.ok() && check.has_manifest() && !first.scrambled() &&
        LayOutFromManifest(file, first, check.manifest(), file_size, entries)) {
      *manifest = check.TakeManifest();
      return true;
    }
    // The rest of the directory is walked, and checked entry by entry.
    entries->resize(1);
    WalkDirectory(file, first.data_offset + first.length(), [&](const EntryHeader& entry) {
      check.Visit(file, entry);
      entries->push_back(entry);
    });
  }
  if (!check.Passed(damage)) return false;
  if (check.has_manifest()) *manifest = check.TakeManifest();
  return true;
}

void StartupCheck::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
}

void StartupCheck::Visit(ArchiveFile& file, const EntryHeader& entry) {
  const int64_t index = entries_++;
  const int64_t end = entry.data_offset + entry.length();
  walk_end_ = end;
  if (end > file_size_) {
    Fail("the data of entry " + std::to_string(index + 1) + " (\"" + util::Printable(entry.name) +
         "\") end " + std::to_string(end - file_size_) + " bytes past the end of the file");
    return;
  }
  if (index == 0 && entry.name == kManifestEntryName) {
    has_manifest_ = true;
    if (entry.scrambled() || entry.length() > kMaxManifestSize) {
      Fail("the manifest entry is damaged");
      return;
    }
    std::string text(static_cast<size_t>(entry.length()), '\0');
    if (platform::ReadAt(file.descriptor(), text.data(), text.size(), entry.data_offset) !=
        entry.length()) {
      Fail("the manifest cannot be read");
      return;
    }
    std::string why;
    if (!ParseManifestListing(std::move(text), &manifest_, &why)) Fail(why);
    return;
  }
  if (!has_manifest_) return;
  const int64_t listed = index - 1;
  if (listed >= static_cast<int64_t>(manifest_.lines.size())) {
    Fail("entry " + std::to_string(index + 1) + " (\"" + util::Printable(entry.name) +
         "\") is not in the manifest");
    return;
  }
  const ManifestListing::Line& expected = manifest_.lines[static_cast<size_t>(listed)];
  if (expected.name != entry.name) {
    Fail("entry " + std::to_string(index + 1) + " is named \"" + util::Printable(entry.name) +
         "\", the manifest lists \"" + util::Printable(expected.name) + "\"");
  } else if (expected.stored_size != entry.length()) {
    Fail("entry \"" + util::Printable(entry.name) + "\" holds " + std::to_string(entry.length()) +
         " bytes, the manifest lists " + std::to_string(expected.stored_size));
  }
}

bool StartupCheck::Passed(std::string* error) const {
  std::string problem = error_;
  if (problem.empty() && has_manifest_ &&
      entries_ - 1 != static_cast<int64_t>(manifest_.lines.size())) {
    problem = "the archive holds " + std::to_string(entries_ - 1) + " of the " +
              std::to_string(manifest_.lines.size()) + " entries its manifest lists";
  }
  if (problem.empty() && walk_end_ >= 0 && walk_end_ != file_size_) {
    problem = std::to_string(file_size_ - walk_end_) +
              " bytes after the last readable entry cannot be reached";
  }
  if (problem.empty() && entries_ == 0) problem = "the archive holds no entries";
  if (problem.empty()) return true;
  *error = problem;
  return false;
}

}  // namespace archive
