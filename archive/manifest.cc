#include "archive/manifest.h"

#include <cstdlib>
#include <cstring>

#include "util/strings.h"

namespace archive {
namespace {

constexpr std::string_view kFirstLine = "tarvonix-manifest 1";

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
  for (const ManifestEntry& e : manifest.entries) {
    text += std::to_string(e.stored_size) + "\t" + e.sha256 + "\t" + e.name + "\t" +
            e.tree_path + "\n";
  }
  return text;
}

bool ParseManifest(std::string_view text, Manifest* manifest, std::string* error,
                   bool keep_digests) {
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
  Manifest result;
  // Each line takes at least 70 bytes: a count beyond that is damage, not a
  // reason to reserve memory.
  if (static_cast<uint64_t>(count) > text.size() / 70 + 1) {
    *error = "manifest: entry count larger than its text";
    return false;
  }
  result.entries.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    if (!NextLine(text, &pos, &line)) {
      *error = "manifest: " + std::to_string(count) + " entries announced, " + std::to_string(i) +
               " listed";
      return false;
    }
    // Exactly four fields; a fifth makes the count 5 and the line damaged.
    std::string_view fields[4];
    size_t count_of_fields = 0;
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      const std::string_view field =
          line.substr(start, tab == std::string_view::npos ? tab : tab - start);
      if (count_of_fields < 4) fields[count_of_fields] = field;
      ++count_of_fields;
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    ManifestEntry entry;
    // A launch never uses the digests: their length is enough for it.
    const bool digest_ok = keep_digests ? IsHexDigest(fields[1]) : fields[1].size() == 64;
    if (count_of_fields != 4 || !ParseCount(fields[0], &entry.stored_size) || !digest_ok ||
        !IsFieldOfLine(fields[2]) || !IsFieldOfLine(fields[3])) {
      *error = "manifest: line " + std::to_string(i + 3) + " is damaged";
      return false;
    }
    if (keep_digests) entry.sha256 = std::string(fields[1]);
    entry.name = std::string(fields[2]);
    entry.tree_path = std::string(fields[3]);
    result.entries.push_back(std::move(entry));
  }
  if (pos != text.size()) {
    *error = "manifest: text after the last entry";
    return false;
  }
  *manifest = std::move(result);
  return true;
}

}  // namespace archive
