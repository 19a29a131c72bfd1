#include "archive/archive_writer.h"

#include <cstdint>

#include "archive/entry_codec.h"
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

// Whether an archive of `entries` starts with a manifest without being
// asked to (WriteExecutable always writes one): when they carry their places
// in the tree.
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
  const bool manifest = WantsManifest(entries);
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    // An empty name line ends the directory: nothing after it can be found.
    if (entry.name.empty()) return "entry " + std::to_string(i + 1) + " has an empty name";
    problem = LineProblem(entry.name);
    if (!problem.empty()) return "the entry name \"" + util::Printable(entry.name) + "\" " + problem;
    if (!entry.tree_path.empty() && !IsManifestField(entry.tree_path)) {
      return "the path \"" + util::Printable(entry.tree_path) + "\" contains a TAB, CR, LF or NUL";
    }
    // The manifest lists every name.
    if (manifest && !IsManifestField(entry.name)) {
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

// An entry as it will stand in the archive: its size line's numbers and its
// stored bytes (scrambled, compressed). Encoded once, for the manifest's
// digest and for the archive alike.
struct StoredEntry {
  std::string name;
  std::string tree_path;
  std::string stored;
  bool scrambled = false;
  int64_t original_size = -1;
};

std::vector<StoredEntry> EncodeEntries(const std::vector<ArchiveEntry>& entries) {
  std::vector<StoredEntry> encoded;
  encoded.reserve(entries.size());
  for (const ArchiveEntry& entry : entries) {
    StoredEntry e;
    e.name = entry.name;
    e.tree_path = entry.tree_path.empty() ? entry.name : entry.tree_path;
    // Only a negative size marks scrambled data, so an empty entry is
    // always plain ("-0" reads as 0); it is never compressed either.
    e.scrambled = entry.scrambled && !entry.bytes.empty();
    e.stored = EncodeEntry(entry.bytes, e.scrambled, entry.compressed && !entry.bytes.empty(),
                           &e.original_size);
    encoded.push_back(std::move(e));
  }
  return encoded;
}

// The length of Serialize's text without padding.
size_t SerializedSize(const std::string& options_line, const std::vector<StoredEntry>& entries) {
  size_t total = JoinedSignature().size() + 4 + options_line.size() + 2;
  for (const StoredEntry& entry : entries) {
    total += entry.name.size() + 2 + (entry.scrambled ? 1 : 0) + std::to_string(entry.stored.size()).size();
    if (entry.original_size >= 0) total += 6 + std::to_string(entry.original_size).size();
    total += 2 + entry.stored.size();
  }
  return total;
}

// `padding`: spaces in the first reserved line of the header, whose text
// readers do not use, to give the whole file the length it must have.
std::string Serialize(const std::string& options_line, const std::vector<StoredEntry>& entries,
                      size_t padding = 0) {
  size_t total = 64 + options_line.size() + padding;
  for (const StoredEntry& entry : entries) total += entry.name.size() + entry.stored.size() + 32;
  std::string out;
  out.reserve(total);
  out += JoinedSignature();
  out.append(padding, ' ');
  out += "\r\n\r\n";  // the two reserved lines
  out += options_line;
  out += "\r\n";
  for (const StoredEntry& entry : entries) {
    out += entry.name;
    out += "\r\n";
    if (entry.scrambled) out += '-';
    out += std::to_string(entry.stored.size());
    if (entry.original_size >= 0) out += " zstd " + std::to_string(entry.original_size);
    out += "\r\n";
    out += entry.stored;
  }
  return out;
}

// The manifest of `entries`, as a plain entry to put in front of them.
bool ManifestEntryOf(const std::vector<StoredEntry>& entries, StoredEntry* manifest_entry,
                     std::string* error, const std::string& embedded_perl = "") {
  Manifest manifest;
  if (!embedded_perl.empty() && !IsManifestField(embedded_perl)) {
    *error = "the embedded perl's name \"" + util::Printable(embedded_perl) + "\" cannot be recorded";
    return false;
  }
  manifest.perl = embedded_perl;
  for (const StoredEntry& entry : entries) {
    if (!IsManifestField(entry.name) || !IsManifestField(entry.tree_path)) {
      *error = "the entry \"" + util::Printable(entry.name) + "\" (" +
               util::Printable(entry.tree_path) +
               ") has a name or path with a TAB, CR, LF or NUL, or an empty one";
      return false;
    }
    ManifestEntry listed;
    listed.stored_size = static_cast<int64_t>(entry.stored.size());
    // The digest of the bytes as they stand in the archive.
    listed.sha256 = util::Sha256Hex(entry.stored);
    listed.name = entry.name;
    listed.tree_path = entry.tree_path;
    manifest.entries.push_back(std::move(listed));
  }
  manifest_entry->name = kManifestEntryName;
  manifest_entry->tree_path = kManifestEntryName;
  manifest_entry->stored = FormatManifest(manifest);
  return true;
}

}  // namespace

std::string SerializeArchive(const std::string& options_line,
                             const std::vector<ArchiveEntry>& entries) {
  std::vector<StoredEntry> stored = EncodeEntries(entries);
  StoredEntry manifest;
  std::string unused;
  if (WantsManifest(entries) && ManifestEntryOf(stored, &manifest, &unused))
    stored.insert(stored.begin(), std::move(manifest));
  return Serialize(options_line, stored);
}

bool AddManifest(std::vector<ArchiveEntry>* entries, std::string* error) {
  StoredEntry manifest;
  if (!ManifestEntryOf(EncodeEntries(*entries), &manifest, error)) return false;
  ArchiveEntry first;
  first.name = manifest.name;
  first.bytes = manifest.stored;
  entries->insert(entries->begin(), std::move(first));
  return true;
}

bool WriteExecutable(const std::string& runtime_path, const std::string& output_path,
                     const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error, const ExecutableRecord& record) {
  std::string image;
  if (!platform::ReadWholeFile(runtime_path, &image)) {
    *error = "cannot read the runtime " + runtime_path;
    return false;
  }
  return WriteExecutableOfImage(std::move(image), runtime_path, output_path, options_line, entries,
                                error, record);
}

bool WriteExecutableOfImage(std::string image, const std::string& runtime_name,
                            const std::string& output_path, const std::string& options_line,
                            const std::vector<ArchiveEntry>& entries, std::string* error,
                            const ExecutableRecord& record) {
  auto fail = [error](const std::string& reason) {
    *error = reason;
    return false;
  };
  if (!ValidateArchive(options_line, entries, error)) return false;
  std::vector<StoredEntry> stored = EncodeEntries(entries);
  StoredEntry manifest;
  if (!ManifestEntryOf(stored, &manifest, error, record.embedded_perl)) return false;
  stored.insert(stored.begin(), std::move(manifest));

  // The reader takes the first signature in the file: one inside the runtime
  // would hide the archive appended after it.
  if (image.find(JoinedSignature()) != std::string::npos) {
    return fail("the runtime " + runtime_name + " contains the archive signature");
  }
  const size_t alignment = record.alignment > 0 ? record.alignment : 1;
  const size_t unpadded =
      image.size() + SerializedSize(options_line, stored);
  image += Serialize(options_line, stored, (alignment - unpadded % alignment) % alignment);
  if (record.seal) record.seal(&image);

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
