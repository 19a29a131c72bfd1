#include "archive/archive_writer.h"

#include <algorithm>
#include <cstdint>

#include "archive/entry_codec.h"
#include "archive/manifest.h"
#include "archive/primitives.h"
#include "archive/runtime_identity.h"
#include "platform/platform.h"
#include "platform/console.h"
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

std::string Serialize(const std::string& options_line, const std::vector<StoredEntry>& entries) {
  size_t total = 64 + options_line.size();
  for (const StoredEntry& entry : entries) total += entry.name.size() + entry.stored.size() + 32;
  std::string out;
  out.reserve(total);
  out += JoinedSignature();
  out += "\r\n\r\n";  // the two reserved lines, empty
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

namespace {

// Data files are read and written in pieces of this size.
constexpr size_t kPiece = 1 << 20;
// Entries whose stored form is at most this large, and all of them together
// up to the second figure, are kept in memory between the two passes over
// them (digest, then write); larger ones are read and encoded again.
constexpr int64_t kKeptEntrySize = 4 << 20;
constexpr int64_t kKeptTotal = 64 << 20;

// An entry of an executable being written: its size line's numbers and
// digest, found before anything is written (the manifest in front lists
// them), and its stored bytes when they are kept.
struct PlannedEntry {
  const ArchiveEntry* entry = nullptr;  // nullptr: the manifest
  std::string tree_path;
  bool scrambled = false;
  bool compressed = false;
  int64_t plain_size = 0;
  int64_t stored_size = 0;
  int64_t original_size = -1;
  std::string sha256;
  bool kept = false;
  std::string stored;  // when kept
};

std::string ErrnoText() { return platform::LastErrorText(); }

// Runs the plain bytes of `planned` (from memory, or read from its source
// file) through an encoder and hands the stored bytes to `sink` piece by
// piece. False, with the reason in `error`.
template <typename Sink>
bool EncodeEntryBytes(const PlannedEntry& planned, Sink sink, std::string* error) {
  const ArchiveEntry& entry = *planned.entry;
  const std::string& what = entry.source.empty() ? entry.name : entry.source;
  EntryEncoder encoder(planned.scrambled, planned.compressed, planned.plain_size);
  std::string stored, why;
  // One piece of plain bytes through the encoder and on to the sink.
  auto pass_on = [&](const char* plain, size_t n) {
    stored.clear();
    if (!encoder.Add(plain, n, &stored, &why)) {
      *error = what + ": " + why;
      return false;
    }
    return sink(stored);
  };
  if (entry.source.empty()) {
    for (size_t at = 0; at < entry.bytes.size(); at += kPiece) {
      if (!pass_on(entry.bytes.data() + at, std::min(kPiece, entry.bytes.size() - at))) return false;
    }
  } else {
    const platform::File file = platform::OpenForReading(entry.source);
    if (file == platform::kNoFile) {
      *error = "cannot read " + entry.source + ": " + ErrnoText();
      return false;
    }
    std::string piece(kPiece, '\0');
    bool passed = true;
    int64_t got = 0;
    while (passed && (got = platform::Read(file, piece.data(), piece.size())) > 0)
      passed = pass_on(piece.data(), static_cast<size_t>(got));
    if (passed && got < 0) *error = "cannot read " + entry.source + ": " + ErrnoText();
    platform::CloseFile(file);
    if (!passed || got < 0) return false;
  }
  stored.clear();
  if (!encoder.Finish(&stored, &why)) {
    *error = what + ": " + why;
    return false;
  }
  return sink(stored);
}

// The first pass over an entry: its stored size and digest (and its stored
// bytes, when small enough to keep within `budget`).
bool PlanEntry(const ArchiveEntry& entry, int64_t* budget, PlannedEntry* planned,
               std::string* error) {
  planned->entry = &entry;
  planned->tree_path = entry.tree_path.empty() ? entry.name : entry.tree_path;
  if (entry.source.empty()) {
    planned->plain_size = static_cast<int64_t>(entry.bytes.size());
  } else {
    planned->plain_size = platform::FileSize(entry.source);
    if (planned->plain_size < 0) {
      *error = "cannot read " + entry.source + ": " + ErrnoText();
      return false;
    }
  }
  // Only a negative size marks scrambled data, so an empty entry is always
  // plain ("-0" reads as 0); it is never compressed either.
  planned->scrambled = entry.scrambled && planned->plain_size > 0;
  planned->compressed = entry.compressed && planned->plain_size > 0;
  util::Sha256 digest;
  int64_t stored_size = 0;
  std::string kept;
  bool keep = true;
  const bool encoded = EncodeEntryBytes(*planned, [&](const std::string& stored) {
    digest.Update(stored.data(), stored.size());
    stored_size += static_cast<int64_t>(stored.size());
    keep = keep && stored_size <= kKeptEntrySize && stored_size <= *budget;
    if (keep) {
      kept += stored;
    } else {
      kept.clear();
      kept.shrink_to_fit();
    }
    return true;
  }, error);
  if (!encoded) return false;
  if (stored_size > INT32_MAX) {
    *error = "the entry \"" + util::Printable(entry.name) + "\" is larger than 2147483647 bytes";
    return false;
  }
  planned->stored_size = stored_size;
  planned->original_size =
      planned->compressed ? planned->plain_size : -1;
  planned->sha256 = digest.HexDigest();
  if (keep) {
    *budget -= stored_size;
    planned->kept = true;
    planned->stored = std::move(kept);
  }
  return true;
}

// The name and size lines of an entry.
std::string EntryHeaderText(const std::string& name, const PlannedEntry& planned) {
  std::string header = name + "\r\n";
  if (planned.scrambled) header += '-';
  header += std::to_string(planned.stored_size);
  if (planned.original_size >= 0) header += " zstd " + std::to_string(planned.original_size);
  header += "\r\n";
  return header;
}

// The output being written: a temporary file beside it, renamed into place
// when complete, removed otherwise.
class OutputFile {
 public:
  OutputFile(const std::string& path, const ExecutableRecord& record)
      : path_(path), record_(record) {}
  ~OutputFile() { Discard(); }
  bool Create(std::string* error) {
    const std::string directory = platform::DirectoryOf(path_);
    const std::string prefix = directory + "/." + platform::BaseName(path_);
    std::string why;
    for (int attempt = 0; attempt < 16 && file_ == platform::kNoFile; ++attempt) {
      temporary_ = prefix + TemporarySuffix();
      file_ = platform::CreateExclusive(temporary_);
      if (file_ != platform::kNoFile) break;
      why = ErrnoText();
      // Only a name taken already is worth another try.
      if (!platform::FileExists(temporary_)) break;
    }
    if (file_ == platform::kNoFile) {
      *error = "cannot create a file in " + directory + ": " + why;
      temporary_.clear();
      return false;
    }
    if (record_.temporary_output) record_.temporary_output(temporary_);
    return true;
  }
  bool Write(const std::string& bytes, std::string* error) {
    if (platform::WriteAll(file_, bytes.data(), bytes.size())) return true;
    *error = "cannot write " + path_ + ": " + ErrnoText();
    return false;
  }
  // Makes the written file the output.
  bool Finish(std::string* error) {
    if (!platform::SetMode(file_, 0755)) {
      *error = "cannot make " + path_ + " executable: " + ErrnoText();
      return false;
    }
    platform::CloseFile(file_);
    file_ = platform::kNoFile;
    if (!platform::RenameFile(temporary_, path_)) {
      *error = "cannot replace " + path_ + ": " + ErrnoText();
      return false;
    }
    temporary_.clear();
    if (record_.temporary_output) record_.temporary_output("");
    return true;
  }

 private:
  void Discard() {
    if (file_ != platform::kNoFile) platform::CloseFile(file_);
    file_ = platform::kNoFile;
    if (!temporary_.empty()) platform::DeleteFile(temporary_);
    if (!temporary_.empty() && record_.temporary_output) record_.temporary_output("");
    temporary_.clear();
  }
  const std::string path_;
  const ExecutableRecord& record_;
  std::string temporary_;
  platform::File file_ = platform::kNoFile;
};

}  // namespace

bool WriteExecutable(const std::string& runtime_path, const std::string& output_path,
                     const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error, const ExecutableRecord& record) {
  auto fail = [error](const std::string& reason) {
    *error = reason;
    return false;
  };
  if (!ValidateArchive(options_line, entries, error)) return false;

  // First pass: every entry's stored size and digest, for the manifest.
  std::vector<PlannedEntry> planned(entries.size());
  int64_t budget = kKeptTotal;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!PlanEntry(entries[i], &budget, &planned[i], error)) return false;
  }
  Manifest manifest;
  if (!record.embedded_perl.empty() && !IsManifestField(record.embedded_perl))
    return fail("the embedded perl's name \"" + util::Printable(record.embedded_perl) +
                "\" cannot be recorded");
  manifest.perl = record.embedded_perl;
  for (const PlannedEntry& entry : planned) {
    if (!IsManifestField(entry.entry->name) || !IsManifestField(entry.tree_path))
      return fail("the entry \"" + util::Printable(entry.entry->name) + "\" (" +
                  util::Printable(entry.tree_path) +
                  ") has a name or path with a TAB, CR, LF or NUL, or an empty one");
    manifest.entries.push_back({entry.stored_size, entry.sha256, entry.entry->name, entry.tree_path});
  }
  const std::string manifest_text = FormatManifest(manifest);

  std::string image;
  if (!platform::ReadWholeFile(runtime_path, &image))
    return fail("cannot read the runtime " + runtime_path + ": " + ErrnoText());
  // The reader takes the first signature in the file: one inside the runtime
  // would hide the archive appended after it.
  if (image.find(JoinedSignature()) != std::string::npos) {
    return fail("the runtime " + runtime_path + " contains the archive signature");
  }
  // The copy of the runtime learns that it starts a package, where its
  // archive begins and which manifest is its: it then never runs as a plain
  // perl, looks for no archive elsewhere and takes no other manifest. A
  // runtime without an identity block (an older build) is copied as it is.
  Packaging unmarked;
  if (FindPackaging(image, &unmarked)) {
    std::string why;
    if (!MarkPackaged(image.data(), image.size(), static_cast<int64_t>(image.size()),
                      util::Sha256Hex(manifest_text), &why))
      return fail("cannot mark the runtime " + runtime_path + ": " + why);
  }

  // Second pass: written beside the output and renamed into place, so the
  // output is either the old file or the complete new one, never a partial
  // write; written through the descriptor that created the file (in a
  // directory others can write to, the name could meanwhile lead elsewhere).
  OutputFile out(output_path, record);
  if (!out.Create(error)) return false;
  std::string head = JoinedSignature() + "\r\n\r\n" + options_line + "\r\n";
  head += std::string(kManifestEntryName) + "\r\n" + std::to_string(manifest_text.size()) + "\r\n";
  if (!out.Write(image, error) || !out.Write(head, error) || !out.Write(manifest_text, error))
    return false;
  image.clear();
  image.shrink_to_fit();
  for (PlannedEntry& entry : planned) {
    if (!out.Write(EntryHeaderText(entry.entry->name, entry), error)) return false;
    if (entry.kept) {
      if (!out.Write(entry.stored, error)) return false;
      entry.stored.clear();
      entry.stored.shrink_to_fit();
      continue;
    }
    // Encoded again as the first pass did: the bytes must come out the same.
    util::Sha256 digest;
    int64_t written = 0;
    if (!EncodeEntryBytes(entry, [&](const std::string& stored) {
          digest.Update(stored.data(), stored.size());
          written += static_cast<int64_t>(stored.size());
          return written <= entry.stored_size && out.Write(stored, error);
        }, error))
      return error->empty() ? fail((entry.entry->source.empty() ? entry.entry->name
                                                                : entry.entry->source) +
                                   " changed while it was packed")
                            : false;
    if (written != entry.stored_size || digest.HexDigest() != entry.sha256)
      return fail((entry.entry->source.empty() ? entry.entry->name : entry.entry->source) +
                  " changed while it was packed");
  }
  return out.Finish(error);
}

}  // namespace archive
