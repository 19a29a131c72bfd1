#include "archive/archive_writer.h"

#include <cstdint>

#include "archive/entry_codec.h"
#include "archive/entry_index.h"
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

// Whether an archive of `entries` starts with an index without being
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
    if (entry.tree_path.size() > kMaxTreePath) {
      return "the path of \"" + util::Printable(entry.name) + "\" is longer than " +
             std::to_string(kMaxTreePath) + " bytes";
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
// stored bytes (scrambled, compressed). Encoded once, for the index's
// digest and for the archive alike.
struct StoredEntry {
  std::string name;
  std::string tree_path;
  std::string label;
  std::string stored;
  bool scrambled = false;
  int64_t original_size = -1;
};

std::vector<StoredEntry> EncodeAll(const std::vector<ArchiveEntry>& entries,
                                   const ExecutableRecord& record) {
  std::vector<EncodeJob> jobs(entries.size());
  int64_t to_compress = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    // Only a negative size marks scrambled data, so an empty entry is
    // always plain ("-0" reads as 0); it is never compressed either.
    jobs[i].plain = entry.bytes;
    jobs[i].scramble = entry.scrambled && !entry.bytes.empty();
    jobs[i].compress = entry.compressed && !entry.bytes.empty();
    if (jobs[i].compress) to_compress += static_cast<int64_t>(entry.bytes.size());
  }
  std::function<void(int64_t)> progress;
  if (record.progress) progress = [&](int64_t done) { record.progress(done, to_compress); };
  EncodeEntries(&jobs, record.compression_level, record.threads, progress);
  std::vector<StoredEntry> encoded(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    StoredEntry& e = encoded[i];
    e.name = entries[i].name;
    e.tree_path = entries[i].tree_path.empty() ? entries[i].name : entries[i].tree_path;
    e.label = entries[i].label;
    e.scrambled = jobs[i].scramble;
    e.stored = std::move(jobs[i].stored);
    e.original_size = jobs[i].original_size;
  }
  return encoded;
}

std::string SizeLine(const StoredEntry& entry) {
  std::string line = entry.scrambled ? "-" : "";
  line += std::to_string(entry.stored.size());
  if (entry.original_size >= 0) line += " zstd " + std::to_string(entry.original_size);
  return line;
}

void AppendEntry(std::string* out, const std::string& name, const std::string& size_line,
                 const std::string& data) {
  *out += name;
  *out += "\r\n";
  *out += size_line;
  *out += "\r\n";
  *out += data;
}

// The index of `entries` as they will follow it: each entry's data offset
// from the end of the index's data, its size line's numbers, its digest.
std::string IndexOf(const std::vector<StoredEntry>& entries, const std::string& embedded_perl) {
  std::vector<IndexedEntry> indexed(entries.size());
  int64_t position = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const StoredEntry& entry = entries[i];
    IndexedEntry& listed = indexed[i];
    listed.name = entry.name;
    listed.tree_path = entry.tree_path;
    position += static_cast<int64_t>(entry.name.size() + 2 + SizeLine(entry).size() + 2);
    listed.data_offset = position;
    listed.stored_size = static_cast<int64_t>(entry.stored.size());
    listed.decoded_size = entry.original_size;
    listed.scrambled = entry.scrambled;
    listed.sha256 = util::Sha256Digest(entry.stored);
    listed.label = entry.label;
    position += listed.stored_size;
  }
  return BuildEntryIndex(indexed, embedded_perl, position);
}

std::string Serialize(const std::string& options_line, const std::vector<StoredEntry>& entries,
                      bool with_index, const std::string& embedded_perl) {
  const std::string index = with_index ? IndexOf(entries, embedded_perl) : std::string();
  size_t total = 64 + options_line.size() + index.size();
  for (const StoredEntry& entry : entries) total += entry.name.size() + entry.stored.size() + 32;
  std::string out;
  out.reserve(total);
  out += JoinedSignature();
  out += "\r\n\r\n";  // the two reserved lines, empty
  out += options_line;
  out += "\r\n";
  if (with_index) AppendEntry(&out, kManifestEntryName, std::to_string(index.size()), index);
  for (const StoredEntry& entry : entries) AppendEntry(&out, entry.name, SizeLine(entry), entry.stored);
  return out;
}

}  // namespace

std::string SerializeArchive(const std::string& options_line,
                             const std::vector<ArchiveEntry>& entries, bool with_index,
                             const ExecutableRecord& record) {
  return Serialize(options_line, EncodeAll(entries, record), with_index || WantsManifest(entries),
                   record.embedded_perl);
}

bool WriteExecutable(const std::string& runtime_path, const std::string& output_path,
                     const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error, const ExecutableRecord& record,
                     std::vector<int64_t>* stored_sizes) {
  auto fail = [error](const std::string& reason) {
    *error = reason;
    return false;
  };
  if (!ValidateArchive(options_line, entries, error)) return false;
  if (!record.embedded_perl.empty() && !IsManifestField(record.embedded_perl)) {
    return fail("the embedded perl's name \"" + util::Printable(record.embedded_perl) +
                "\" cannot be recorded");
  }

  std::string image;
  if (!platform::ReadWholeFile(runtime_path, &image)) {
    return fail("cannot read the runtime " + runtime_path);
  }
  // The reader takes the first signature in the file: one inside the runtime
  // would hide the archive appended after it.
  if (image.find(JoinedSignature()) != std::string::npos) {
    return fail("the runtime " + runtime_path + " contains the archive signature");
  }
  const std::vector<StoredEntry> stored = EncodeAll(entries, record);
  if (stored_sizes != nullptr) {
    stored_sizes->clear();
    for (const StoredEntry& entry : stored) stored_sizes->push_back(static_cast<int64_t>(entry.stored.size()));
  }
  image += Serialize(options_line, stored, /*with_index=*/true, record.embedded_perl);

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
