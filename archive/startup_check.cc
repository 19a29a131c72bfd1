#include "archive/startup_check.h"

#include "platform/files.h"
#include "util/strings.h"

namespace archive {

namespace {
// A manifest lists ~100 bytes per entry; one larger than this is damage, not
// a reason to allocate.
constexpr int64_t kMaxManifestSize = 64 * 1024 * 1024;
}  // namespace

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
    if (!ParseManifest(text, &manifest_, &why, /*keep_digests=*/false)) Fail(why);
    return;
  }
  if (!has_manifest_) return;
  const int64_t listed = index - 1;
  if (listed >= static_cast<int64_t>(manifest_.entries.size())) {
    Fail("entry " + std::to_string(index + 1) + " (\"" + util::Printable(entry.name) +
         "\") is not in the manifest");
    return;
  }
  const ManifestEntry& expected = manifest_.entries[static_cast<size_t>(listed)];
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
      entries_ - 1 != static_cast<int64_t>(manifest_.entries.size())) {
    problem = "the archive holds " + std::to_string(entries_ - 1) + " of the " +
              std::to_string(manifest_.entries.size()) + " entries its manifest lists";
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
