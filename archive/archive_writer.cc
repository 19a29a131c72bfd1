#include "archive/archive_writer.h"

#include <algorithm>
#include <cstdint>

#include "archive/entry_codec.h"
#include "archive/entry_index.h"
#include "archive/manifest.h"
#include "archive/primitives.h"
#include "archive/runtime_identity.h"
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

// Data files are read and written in pieces of this size.
constexpr size_t kPiece = 1 << 20;
// Entries read from a file whose stored form is at most this large, and all
// of them together up to the second figure, are kept in memory between the
// two passes over them (digest, then write); larger ones are read and
// encoded again.
constexpr int64_t kKeptEntrySize = 4 << 20;
constexpr int64_t kKeptTotal = 64 << 20;

std::string ErrnoText() { return platform::LastErrorText(); }

// An entry as it will stand in the archive: its size line's numbers and the
// digest of its stored bytes (scrambled, compressed), found before anything
// is written (the index in front lists them), and its stored bytes when
// they are kept.
struct StoredEntry {
  const ArchiveEntry* entry = nullptr;
  std::string tree_path;
  bool scrambled = false;
  bool compressed = false;  // asked for; original_size says whether it was done
  int64_t plain_size = 0;
  int64_t stored_size = 0;
  int64_t original_size = -1;
  std::string sha256;  // 32 bytes
  bool kept = false;
  std::string stored;  // when kept

  // What the entry's file is called in messages.
  const std::string& what() const { return entry->source.empty() ? entry->name : entry->source; }
};

// Runs the plain bytes of the entry read from its source file through an
// encoder and hands the stored bytes to `sink` piece by piece. False, with
// the reason in `error`.
template <typename Sink>
bool EncodeSourceFile(const StoredEntry& planned, int level, Sink sink, std::string* error) {
  const ArchiveEntry& entry = *planned.entry;
  EntryEncoder encoder(planned.scrambled, planned.compressed, planned.plain_size, level);
  std::string stored, why;
  const platform::File file = platform::OpenForReading(entry.source);
  if (file == platform::kNoFile) {
    *error = "cannot read " + entry.source + ": " + ErrnoText();
    return false;
  }
  std::string piece(kPiece, '\0');
  bool passed = true;
  int64_t got = 0;
  while (passed && (got = platform::Read(file, piece.data(), piece.size())) > 0) {
    stored.clear();
    if (!encoder.Add(piece.data(), static_cast<size_t>(got), &stored, &why)) {
      *error = entry.source + ": " + why;
      passed = false;
    } else {
      passed = sink(stored);
    }
  }
  if (passed && got < 0) *error = "cannot read " + entry.source + ": " + ErrnoText();
  platform::CloseFile(file);
  if (!passed || got < 0) return false;
  stored.clear();
  if (!encoder.Finish(&stored, &why)) {
    *error = entry.source + ": " + why;
    return false;
  }
  return sink(stored);
}

// The first pass over an entry read from its source file: its stored size
// and digest (and its stored bytes, when small enough to keep within
// `budget`).
bool PlanSourceEntry(int level, int64_t* budget, StoredEntry* planned, std::string* error) {
  const ArchiveEntry& entry = *planned->entry;
  planned->plain_size = platform::FileSize(entry.source);
  if (planned->plain_size < 0) {
    *error = "cannot read " + entry.source + ": " + ErrnoText();
    return false;
  }
  // Only a negative size marks scrambled data, so an empty entry is always
  // plain ("-0" reads as 0); it is never compressed either.
  planned->scrambled = entry.scrambled && planned->plain_size > 0;
  planned->compressed = entry.compressed && planned->plain_size > 0;
  util::Sha256 digest;
  int64_t stored_size = 0;
  std::string kept;
  bool keep = true;
  const bool encoded = EncodeSourceFile(*planned, level, [&](const std::string& stored) {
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
  planned->original_size = planned->compressed ? planned->plain_size : -1;
  planned->sha256 = digest.Digest();
  if (keep) {
    *budget -= stored_size;
    planned->kept = true;
    planned->stored = std::move(kept);
  }
  return true;
}

// Every entry's stored form: the entries held in memory encoded side by side
// (record.threads) and kept; those read from a source file (when
// `use_sources`) streamed through an encoder one after another, only the
// small ones kept. False, with the reason in `error`, when a source file
// cannot be read.
bool EncodeAll(const std::vector<ArchiveEntry>& entries, const ExecutableRecord& record,
               bool use_sources, std::vector<StoredEntry>* encoded, std::string* error) {
  encoded->assign(entries.size(), StoredEntry());
  std::vector<EncodeJob> jobs;
  std::vector<size_t> job_entries;
  int64_t to_compress = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    StoredEntry& e = (*encoded)[i];
    e.entry = &entry;
    e.tree_path = entry.tree_path.empty() ? entry.name : entry.tree_path;
    if (use_sources && !entry.source.empty()) {
      if (entry.compressed) {
        const int64_t size = platform::FileSize(entry.source);
        if (size > 0) to_compress += size;
      }
      continue;
    }
    // Only a negative size marks scrambled data, so an empty entry is
    // always plain ("-0" reads as 0); it is never compressed either.
    EncodeJob job;
    job.plain = entry.bytes;
    job.scramble = entry.scrambled && !entry.bytes.empty();
    job.compress = entry.compressed && !entry.bytes.empty();
    if (job.compress) to_compress += static_cast<int64_t>(entry.bytes.size());
    jobs.push_back(job);
    job_entries.push_back(i);
  }
  std::function<void(int64_t)> progress;
  if (record.progress) progress = [&](int64_t done) { record.progress(done, to_compress); };
  EncodeEntries(&jobs, record.compression_level, record.threads, progress);
  int64_t done = 0;
  for (size_t k = 0; k < jobs.size(); ++k) {
    StoredEntry& e = (*encoded)[job_entries[k]];
    EncodeJob& job = jobs[k];
    if (job.compress) done += static_cast<int64_t>(job.plain.size());
    e.plain_size = static_cast<int64_t>(job.plain.size());
    e.scrambled = job.scramble;
    e.compressed = job.compress;
    e.original_size = job.original_size;
    e.stored = std::move(job.stored);
    e.stored_size = static_cast<int64_t>(e.stored.size());
    e.sha256 = util::Sha256Digest(e.stored);
    e.kept = true;
  }
  int64_t budget = kKeptTotal;
  for (StoredEntry& e : *encoded) {
    if (e.kept) continue;
    if (!PlanSourceEntry(record.compression_level, &budget, &e, error)) return false;
    if (e.compressed && record.progress) {
      done += e.plain_size;
      record.progress(done, to_compress);
    }
  }
  return true;
}

std::string SizeLineOf(const StoredEntry& entry) {
  std::string line = entry.scrambled ? "-" : "";
  line += std::to_string(entry.stored_size);
  if (entry.original_size >= 0) line += " zstd " + std::to_string(entry.original_size);
  return line;
}

// The name and size lines of an entry.
std::string EntryHeaderText(const std::string& name, const std::string& size_line) {
  return name + "\r\n" + size_line + "\r\n";
}

// The index of `entries` as they will follow it: each entry's data offset
// from the end of the index's data, its size line's numbers, its digest.
std::string IndexOf(const std::vector<StoredEntry>& entries, const std::string& embedded_perl) {
  std::vector<IndexedEntry> indexed(entries.size());
  int64_t position = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const StoredEntry& entry = entries[i];
    IndexedEntry& listed = indexed[i];
    listed.name = entry.entry->name;
    listed.tree_path = entry.tree_path;
    position += static_cast<int64_t>(EntryHeaderText(listed.name, SizeLineOf(entry)).size());
    listed.data_offset = position;
    listed.stored_size = entry.stored_size;
    listed.decoded_size = entry.original_size;
    listed.scrambled = entry.scrambled;
    listed.sha256 = entry.sha256;
    listed.label = entry.entry->label;
    position += listed.stored_size;
  }
  return BuildEntryIndex(indexed, embedded_perl, position);
}

// The signature, reserved lines and options line every archive starts with.
std::string ArchiveHead(const std::string& options_line) {
  return JoinedSignature() + "\r\n\r\n" + options_line + "\r\n";  // the reserved lines, empty
}

std::string Serialize(const std::string& options_line, const std::vector<StoredEntry>& entries,
                      bool with_index, const std::string& embedded_perl) {
  const std::string index = with_index ? IndexOf(entries, embedded_perl) : std::string();
  size_t total = 64 + options_line.size() + index.size();
  for (const StoredEntry& entry : entries) total += entry.entry->name.size() + entry.stored.size() + 32;
  std::string out;
  out.reserve(total);
  out += ArchiveHead(options_line);
  if (with_index) {
    out += EntryHeaderText(kManifestEntryName, std::to_string(index.size()));
    out += index;
  }
  for (const StoredEntry& entry : entries) {
    out += EntryHeaderText(entry.entry->name, SizeLineOf(entry));
    out += entry.stored;
  }
  return out;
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

std::string SerializeArchive(const std::string& options_line,
                             const std::vector<ArchiveEntry>& entries, bool with_index,
                             const ExecutableRecord& record) {
  std::vector<StoredEntry> stored;
  std::string unused;
  EncodeAll(entries, record, /*use_sources=*/false, &stored, &unused);
  return Serialize(options_line, stored, with_index || WantsManifest(entries), record.embedded_perl);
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

  // First pass: every entry's stored size and digest, for the index.
  std::vector<StoredEntry> planned;
  if (!EncodeAll(entries, record, /*use_sources=*/true, &planned, error)) return false;
  if (stored_sizes != nullptr) {
    stored_sizes->clear();
    for (const StoredEntry& entry : planned) stored_sizes->push_back(entry.stored_size);
  }
  const std::string index = IndexOf(planned, record.embedded_perl);

  std::string image;
  if (!platform::ReadWholeFile(runtime_path, &image))
    return fail("cannot read the runtime " + runtime_path + ": " + ErrnoText());
  // The reader takes the first signature in the file: one inside the runtime
  // would hide the archive appended after it.
  if (image.find(JoinedSignature()) != std::string::npos) {
    return fail("the runtime " + runtime_path + " contains the archive signature");
  }
  // The copy of the runtime learns that it starts a package, where its
  // archive begins and which index is its: it then never runs as a plain
  // perl, looks for no archive elsewhere and takes no archive without its
  // index. A runtime without an identity block (an older build) is copied
  // as it is.
  Packaging unmarked;
  if (FindPackaging(image, &unmarked)) {
    std::string why;
    if (!MarkPackaged(image.data(), image.size(), static_cast<int64_t>(image.size()),
                      util::Sha256Hex(index), &why))
      return fail("cannot mark the runtime " + runtime_path + ": " + why);
  }

  // Second pass: written beside the output and renamed into place, so the
  // output is either the old file or the complete new one, never a partial
  // write; written through the descriptor that created the file (in a
  // directory others can write to, the name could meanwhile lead elsewhere).
  OutputFile out(output_path, record);
  if (!out.Create(error)) return false;
  std::string head = ArchiveHead(options_line) +
                     EntryHeaderText(kManifestEntryName, std::to_string(index.size()));
  // The executable's length made a multiple of the target's alignment by
  // spaces in the header's first reserved line, which readers skip: signing
  // a Windows executable then pads nothing between archive and signature.
  const size_t alignment = record.alignment > 0 ? record.alignment : 1;
  size_t total = image.size() + head.size() + index.size();
  for (const StoredEntry& entry : planned) {
    total += EntryHeaderText(entry.entry->name, SizeLineOf(entry)).size() +
             static_cast<size_t>(entry.stored_size);
  }
  head.insert(JoinedSignature().size(), (alignment - total % alignment) % alignment, ' ');
  if (!out.Write(image, error) || !out.Write(head, error) || !out.Write(index, error))
    return false;
  image.clear();
  image.shrink_to_fit();
  for (StoredEntry& entry : planned) {
    if (!out.Write(EntryHeaderText(entry.entry->name, SizeLineOf(entry)), error)) return false;
    if (entry.kept) {
      if (!out.Write(entry.stored, error)) return false;
      entry.stored.clear();
      entry.stored.shrink_to_fit();
      continue;
    }
    // Encoded again as the first pass did: the bytes must come out the same.
    util::Sha256 digest;
    int64_t written = 0;
    std::string why;
    const bool encoded = EncodeSourceFile(entry, record.compression_level,
                                          [&](const std::string& stored) {
      digest.Update(stored.data(), stored.size());
      written += static_cast<int64_t>(stored.size());
      return written <= entry.stored_size && out.Write(stored, &why);
    }, &why);
    if (!encoded && !why.empty()) return fail(why);
    if (!encoded || written != entry.stored_size || digest.Digest() != entry.sha256)
      return fail(entry.what() + " changed while it was packed");
  }
  return out.Finish(error);
}

}  // namespace archive
