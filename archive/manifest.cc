#include "archive/manifest.h"

#include <cstdlib>
#include <cstring>

#include "archive/entry_index.h"
#include "util/sha256.h"
#include "util/strings.h"

namespace archive {
namespace {

constexpr std::string_view kFirstLine = "tarvonix-manifest 1";
constexpr std::string_view kPerlPrefix = "perl ";

bool IsHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A decimal count without sign, within int64 and the archive's 32-bit sizes.
bool ParseCount(std::string_view text, int64_t* value) {
  if (text.empty() || text.size() > 10) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 0x7fffffff) return false;
  *value = n;
  return true;
}

// The next line of `text` from `*pos` (without its LF); false at the end or
// when the last line has no LF.
bool NextLine(std::string_view text, size_t* pos, std::string_view* line) {
  if (*pos >= text.size()) return false;
  size_t end = text.find('\n', *pos);
  if (end == std::string_view::npos) return false;
  *line = text.substr(*pos, end - *pos);
  *pos = end + 1;
  return true;
}

}  // namespace

bool IsManifestField(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

namespace {
// IsManifestField for a field cut out of a line at its TABs (so holding no
// TAB or LF): two fast scans instead of a test of every byte.
bool IsFieldOfLine(std::string_view field) {
  return !field.empty() && std::memchr(field.data(), '\r', field.size()) == nullptr &&
         std::memchr(field.data(), '\0', field.size()) == nullptr;
}
}  // namespace

std::string FormatManifest(const Manifest& manifest) {
  std::string text(kFirstLine);
  text += "\nentries " + std::to_string(manifest.entries.size()) + "\n";
  if (!manifest.perl.empty()) text += std::string(kPerlPrefix) + manifest.perl + "\n";
  for (const ManifestEntry& e : manifest.entries) {
    text += std::to_string(e.stored_size) + "\t" + e.sha256 + "\t" + e.name + "\t" +
            e.tree_path + "\n";
  }
  return text;
}

namespace {

// Reads the manifest's lines as views into `text`, the digests checked in
// full with `check_digests`, by their length without. False, with the
// reason in `error`, as ParseManifest.
bool ReadManifestLines(std::string_view text, bool check_digests, std::string* error,
                       std::vector<ManifestListing::Line>* lines, std::string_view* perl) {
  size_t pos = 0;
  std::string_view line;
  if (!NextLine(text, &pos, &line) || line != kFirstLine) {
    *error = "not a manifest of version 1";
    return false;
  }
  int64_t count = 0;
  if (!NextLine(text, &pos, &line) || !util::StartsWith(line, "entries ") ||
      !ParseCount(line.substr(8), &count)) {
    *error = "manifest: bad entry count line";
    return false;
  }
  // Each line takes at least 70 bytes: a count beyond that is damage, not a
  // reason to reserve memory.
  if (static_cast<uint64_t>(count) > text.size() / 70 + 1) {
    *error = "manifest: entry count larger than its text";
    return false;
  }
  lines->reserve(static_cast<size_t>(count));
  // The embedded perl's line, where the packer recorded it. No entry line
  // starts with a letter.
  size_t after_header = pos;
  int first_entry_line = 3;
  if (NextLine(text, &after_header, &line) && util::StartsWith(line, kPerlPrefix)) {
    *perl = line.substr(kPerlPrefix.size());
    if (!IsManifestField(*perl)) {
      *error = "manifest: bad perl line";
      return false;
    }
    pos = after_header;
    first_entry_line = 4;
  }
  // A text with no CR and no NUL anywhere (every manifest the packer writes)
  // needs no per-field test for them: two scans of the whole text instead of
  // four per line.
  const bool clean = std::memchr(text.data(), '\r', text.size()) == nullptr &&
                     std::memchr(text.data(), '\0', text.size()) == nullptr;
  for (int64_t i = 0; i < count; ++i) {
    if (!NextLine(text, &pos, &line)) {
      *error = "manifest: " + std::to_string(count) + " entries announced, " + std::to_string(i) +
               " listed";
      return false;
    }
    // Exactly four fields; a fifth makes the count 5 and the line damaged.
    std::string_view fields[4];
    size_t count_of_fields = 0;
    for (const char* start = line.data(); count_of_fields < 5;) {
      const size_t left = static_cast<size_t>(line.data() + line.size() - start);
      const char* tab = static_cast<const char*>(std::memchr(start, '\t', left));
      const char* stop = tab != nullptr ? tab : start + left;
      if (count_of_fields < 4) fields[count_of_fields] = std::string_view(start, static_cast<size_t>(stop - start));
      ++count_of_fields;
      if (tab == nullptr) break;
      start = tab + 1;
    }
    ManifestListing::Line read;
    const bool digest_ok = check_digests ? IsHexDigest(fields[1]) : fields[1].size() == 64;
    const bool fields_ok = clean ? !fields[2].empty() && !fields[3].empty()
                                 : IsFieldOfLine(fields[2]) && IsFieldOfLine(fields[3]);
    if (count_of_fields != 4 || !ParseCount(fields[0], &read.stored_size) || !digest_ok ||
        !fields_ok) {
      *error = "manifest: line " + std::to_string(i + first_entry_line) + " is damaged";
      return false;
    }
    read.sha256 = fields[1];
    read.name = fields[2];
    read.tree_path = fields[3];
    lines->push_back(read);
  }
  if (pos != text.size()) {
    *error = "manifest: text after the last entry";
    return false;
  }
  return true;
}

}  // namespace

bool ParseManifest(std::string_view text, Manifest* manifest, std::string* error) {
  std::vector<ManifestListing::Line> lines;
  std::string_view perl;
  if (!ReadManifestLines(text, /*check_digests=*/true, error, &lines, &perl)) return false;
  Manifest result;
  result.perl = std::string(perl);
  result.entries.reserve(lines.size());
  for (const ManifestListing::Line& line : lines) {
    result.entries.push_back({line.stored_size, std::string(line.sha256), std::string(line.name),
                              std::string(line.tree_path)});
  }
  *manifest = std::move(result);
  return true;
}

bool ReadIndexManifest(std::string bytes, int64_t entries_start, int64_t file_size,
                       Manifest* manifest, std::string* error) {
  std::unique_ptr<EntryIndex> index =
      EntryIndex::FromBytes(std::move(bytes), entries_start, file_size, error);
  if (!index) return false;
  if (!index->CheckAllBlocks()) {
    *error = index->damage();
    return false;
  }
  Manifest result;
  result.version = 2;
  result.perl = std::string(index->perl());
  result.entries.reserve(index->size());
  for (size_t i = 0; i < index->size(); ++i) {
    IndexRecord record;
    if (!index->RecordAt(i, &record)) {
      *error = index->damage();
      return false;
    }
    ManifestEntry entry;
    entry.stored_size = record.header.length();
    entry.sha256 = util::HexOf(record.sha256);
    entry.name = record.header.name;
    entry.tree_path = std::string(record.tree_path);
    entry.decoded_size = record.header.original_size;
    entry.scrambled = record.header.scrambled();
    entry.data_offset = record.header.data_offset;
    entry.library_beside = record.library_beside;
    entry.label = std::string(record.label);
    result.entries.push_back(std::move(entry));
  }
  *manifest = std::move(result);
  return true;
}

bool ParseManifestListing(std::string text, ManifestListing* listing, std::string* error) {
  ManifestListing result;
  // The views point into the text's own buffer, which stays where it is.
  result.text = std::make_unique<const std::string>(std::move(text));
  if (!ReadManifestLines(*result.text, /*check_digests=*/false, error, &result.lines, &result.perl))
    return false;
  *listing = std::move(result);
  return true;
}

}  // namespace archive
