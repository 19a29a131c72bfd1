#include "archive/archive_writer.h"

#include <cstdint>

#include "archive/manifest.h"
#include "archive/primitives.h"
#include "platform/platform.h"
#include "util/sha256.h"
#include "util/strings.h"

namespace archive {

namespace {

// What a line reader cannot give back: text too long for its 256-byte window,
// a CR LF (it would end the line early) or a NUL (it stops the search). A
// lone CR or LF is read back as it stands, also a CR at the very end: the
// line's own CR LF follows it and is the first CR LF pair.
std::string LineProblem(const std::string& text) {
  if (text.size() > static_cast<size_t>(kMaxLineText)) return "is longer than 254 bytes";
  if (text.find("\r\n") != std::string::npos) return "contains CR LF";
  if (text.find('\0') != std::string::npos) return "contains a NUL byte";
  return std::string();
}

bool WantsManifest(const std::vector<ArchiveEntry>& entries) {
  for (const ArchiveEntry& entry : entries) {
    if (!entry.tree_path.empty()) return true;
  }
  return false;
}

std::string TemporarySuffix() { return ".tvx-" + platform::RandomName(16); }

}  // namespace

namespace {

// The one-line reason why the reader could not use the archive; empty when
// it could.
std::string ArchiveProblem(const std::string& options_line,
                           const std::vector<ArchiveEntry>& entries) {
  std::string problem = LineProblem(options_line);
  if (!problem.empty()) return "the options line " + problem;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    // An empty name line ends the directory: nothing after it can be found.
    if (entry.name.empty()) return "entry " + std::to_string(i + 1) + " has an empty name";
    problem = LineProblem(entry.name);
    if (!problem.empty()) return "the entry name \"" + util::Printable(entry.name) + "\" " + problem;
    if (!entry.tree_path.empty() && !IsManifestField(entry.tree_path)) {
      return "the path \"" + util::Printable(entry.tree_path) + "\" contains a TAB, CR, LF or NUL";
    }
    if (WantsManifest(entries) && !IsManifestField(entry.name)) {
      return "the entry name \"" + util::Printable(entry.name) + "\" contains a TAB, CR, LF or NUL";
    }
    if (entry.bytes.size() > static_cast<size_t>(INT32_MAX)) {
      return "the entry \"" + util::Printable(entry.name) + "\" is larger than 2147483647 bytes";
    }
  }
  return std::string();
}

}  // namespace

bool ValidateArchive(const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error) {
  *error = ArchiveProblem(options_line, entries);
  return error->empty();
}

namespace {

// One entry in its stored form (data scrambled when asked).
void AppendEntry(const ArchiveEntry& entry, std::string* out) {
  *out += entry.name;
  *out += "\r\n";
  // Only a negative size marks scrambled data, so an empty entry is
  // always plain ("-0" reads as 0).
  const bool scrambled = entry.scrambled && !entry.bytes.empty();
  if (scrambled) *out += '-';
  *out += std::to_string(entry.bytes.size());
  *out += "\r\n";
  const size_t start = out->size();
  *out += entry.bytes;
  if (scrambled) {
    XorScramble(out->data() + start, static_cast<int64_t>(entry.bytes.size()), kScrambleKey,
                kScrambleKeyLength, out->data() + start);
  }
}

// The manifest entry of `entries`: their stored sizes and hashes, names and
// tree paths, in archive order.
ArchiveEntry ManifestEntryOf(const std::vector<ArchiveEntry>& entries) {
  Manifest manifest;
  for (const ArchiveEntry& entry : entries) {
    std::string stored;
    AppendEntry(entry, &stored);
    const std::string_view data = std::string_view(stored).substr(stored.size() - entry.bytes.size());
    manifest.entries.push_back({static_cast<int64_t>(entry.bytes.size()), util::Sha256Hex(data),
                                entry.name, entry.tree_path.empty() ? entry.name : entry.tree_path});
  }
  ArchiveEntry first;
  first.name = kManifestEntryName;
  first.bytes = FormatManifest(manifest);
  return first;
}

}  // namespace

std::string SerializeArchive(const std::string& options_line,
                             const std::vector<ArchiveEntry>& entries) {
  size_t total = 64 + options_line.size();
  for (const ArchiveEntry& entry : entries) total += entry.name.size() + entry.bytes.size() + 16;
  std::string out;
  out.reserve(total);
  out += JoinedSignature();
  out += "\r\n\r\n";  // the two reserved lines, empty
  out += options_line;
  out += "\r\n";
  if (WantsManifest(entries)) AppendEntry(ManifestEntryOf(entries), &out);
  for (const ArchiveEntry& entry : entries) AppendEntry(entry, &out);
  return out;
}

bool WriteExecutable(const std::string& runtime_path, const std::string& output_path,
                     const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error) {
  auto fail = [error](const std::string& reason) {
    *error = reason;
    return false;
  };
  if (!ValidateArchive(options_line, entries, error)) return false;

  std::string image;
  if (!platform::ReadWholeFile(runtime_path, &image)) {
    return fail("cannot read the runtime " + runtime_path);
  }
  // The reader takes the first signature in the file: one inside the runtime
  // would hide the archive appended after it.
  if (image.find(JoinedSignature()) != std::string::npos) {
    return fail("the runtime " + runtime_path + " contains the archive signature");
  }
  image += SerializeArchive(options_line, entries);

  // Written beside the output and renamed into place, so the output is
  // either the old file or the complete new one, never a partial write.
  const std::string prefix =
      platform::DirectoryOf(output_path) + "/." + platform::BaseName(output_path);
  std::string temporary;
  platform::File out = platform::kNoFile;
  for (int attempt = 0; attempt < 16 && out == platform::kNoFile; ++attempt) {
    temporary = prefix + TemporarySuffix();
    out = platform::CreateExclusive(temporary);
  }
  if (out == platform::kNoFile) {
    return fail("cannot create a file in " + platform::DirectoryOf(output_path));
  }
  // Written through the descriptor that created the file: in a directory
  // others can write to, the name could meanwhile lead somewhere else.
  const bool written = platform::WriteAll(out, image.data(), image.size()) &&
                       platform::SetMode(out, 0755);
  platform::CloseFile(out);
  if (!written) {
    platform::DeleteFile(temporary);
    return fail("cannot write " + output_path);
  }
  if (!platform::RenameFile(temporary, output_path)) {
    platform::DeleteFile(temporary);
    return fail("cannot replace " + output_path);
  }
  return true;
}

}  // namespace archive
