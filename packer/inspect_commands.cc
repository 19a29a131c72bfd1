// tarvonix list / extract / verify: looking into a packaged executable with
// the same reading primitives the runtime uses, so that what they show is
// what the runtime will see.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "archive/archive_file.h"
#include "archive/archive_header.h"
#include "archive/directory.h"
#include "archive/entry_codec.h"
#include "archive/entry_files.h"
#include "archive/entry_index.h"
#include "archive/entry_naming.h"
#include "archive/manifest.h"
#include "archive/runtime_identity.h"
#include "archive/options_line.h"
#include "archive/primitives.h"
#include "packer/commands.h"
#include "packer/glibc_floor.h"
#include "packer/module_names.h"
#include "packer/source_scan.h"
#include "packer/target.h"
#include "packer/xs_binding.h"
#include "platform/platform.h"
#include "util/sha256.h"
#include "util/strings.h"

namespace packer {

namespace {

// Each help text is printed as it stands when -h or --help appears among that command's arguments.
constexpr char kListHelp[] =
    "usage: tarvonix list [--sizes] EXE\n"
    "\n"
    "Shows the archive of a packaged executable: its options line, then each\n"
    "entry with its stored size, how it is stored (plain, zstd, scrambled), its\n"
    "size once decoded, the rule that brought it in (traced, scanned, namespace...)\n"
    "and its name; then the program's tree (where each file stands below\n"
    "TARVONIX_STORAGE), from the archive's index, or from the entry names when it\n"
    "has none.\n"
    "\n"
    "  --sizes   the entries largest first, without the tree: where the bytes go\n";

constexpr char kExtractHelp[] =
    "usage: tarvonix extract EXE [-C DIR]\n"
    "\n"
    "Writes every entry of EXE's archive, descrambled, below DIR (default: the\n"
    "current directory; created when missing). Names are made safe first: a\n"
    "leading \"/\" and \".\" or \"..\" components are dropped, so nothing is\n"
    "written outside DIR, and no existing file or symlink is written through.\n";

constexpr char kVerifyHelp[] =
    "usage: tarvonix verify EXE\n"
    "\n"
    "Checks that the runtime can use EXE's archive: the signature is found, every\n"
    "entry's data is complete and the walk reaches the end of the file, the main\n"
    "script is present, every packed module that loads an XS object has it, and\n"
    "no two entries share a name in any letter case. When the archive carries a\n"
    "manifest (every archive the packer writes does), every entry must be the\n"
    "listed one, with the listed size and SHA-256, and the count must match.\n"
    "Exits non-zero on any problem, each reported on its own line.\n";

// What the three commands share: the open file, its size, the header's offsets, and every entry
// header in the order the directory walk met them.
struct OpenedArchive {
  std::unique_ptr<ArchiveFile> file;
  std::string options_line;
  int64_t directory_offset = 0;
  int64_t file_size = 0;
  int64_t signature_offset = 0;  // where the runtime's image ends
  std::vector<archive::EntryHeader> entries;
};

// Opens EXE and walks its archive; false with the reason in `error`.
bool OpenArchive(const std::string& path, OpenedArchive* opened, std::string* error) {
  // Checked before opening, so a directory gets its own message rather than the generic one.
  if (platform::IsDirectory(path)) {
    *error = path + " is a directory";
    return false;
  }
  opened->file = ArchiveFile::Open(path);
  if (!opened->file) {
    *error = "cannot open " + path;
    return false;
  }
  platform::FileIdentity identity;
  // The size comes from the file's identity, and every later completeness check is measured
  // against it.
  opened->file->Identity(&identity);
  opened->file_size = identity.size;
  archive::ArchiveHeader header;
  if (!archive::LocateArchive(*opened->file, 0, &header)) {
    *error = path + " holds no tarvonix archive";
    return false;
  }
  opened->options_line = header.options_line;
  opened->signature_offset = header.signature_offset;
  opened->directory_offset = header.directory_offset;
  // Opening succeeds even when the walk ends early. Verify finds that case by comparing the last
  // entry's end with the file size.
  archive::WalkDirectory(*opened->file, opened->directory_offset,
                         [&](const archive::EntryHeader& entry) { opened->entries.push_back(entry); });
  return true;
}

// The entry's bytes as the packer read them from disk (descrambled and
// decompressed), as many as the file holds. A compressed entry that cannot
// be decoded gives "" and the reason in `error` (when given).
std::string ReadEntry(OpenedArchive& opened, const archive::EntryHeader& entry,
                      std::string* error = nullptr) {
  std::string stored(static_cast<size_t>(entry.length()), '\0');
  opened.file->Seek(entry.data_offset);
  const int64_t got = opened.file->Read(stored.data(), entry.length());
  // A short or failed read shrinks the buffer to what was read, never below zero, so a truncated
  // entry is decoded from the bytes present.
  stored.resize(got > 0 ? static_cast<size_t>(got) : 0);
  std::string plain, problem;
  if (!archive::DecodeEntry(stored.data(), stored.size(), entry.scrambled(), entry.original_size,
                            &plain, &problem) &&
      error != nullptr) {
    *error = problem;
  }
  return plain;
}

// The stored bytes of the archive's first entry when it is a manifest.
std::string ManifestBytes(OpenedArchive& opened) {
  const archive::EntryHeader& first = opened.entries[0];
  // At most what is left of the file after the entry's start is read, and never a negative length.
  // Callers make sure entries is not empty.
  std::string stored(static_cast<size_t>(std::max<int64_t>(0, std::min(first.length(), opened.file_size - first.data_offset))), '\0');
  opened.file->Seek(first.data_offset);
  const int64_t got = opened.file->Read(stored.data(), static_cast<int64_t>(stored.size()));
  stored.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return stored;
}

// The manifest at the head of the archive: the index the packer writes now,
// or the text of the previous version. False when there is none or it cannot
// be read (`error` then says why, empty for none).
bool ReadManifest(OpenedArchive& opened, archive::Manifest* manifest, std::string* error) {
  // Cleared first, so an empty error means no manifest rather than an unreadable one.
  error->clear();
  if (opened.entries.empty() || opened.entries[0].name != archive::kManifestEntryName) return false;
  const archive::EntryHeader& first = opened.entries[0];
  std::string bytes = ManifestBytes(opened);
  // An index is taken from its raw stored bytes and must be stored plain. Its end offset and the
  // file size go along with it. Anything else is parsed as text after the usual decoding.
  if (util::StartsWith(bytes, archive::kIndexMagic)) {
    if (first.scrambled() || first.compressed()) {
      *error = "the index's entry is stored scrambled or compressed: it is damaged";
      return false;
    }
    return archive::ReadIndexManifest(std::move(bytes), first.data_offset + first.length(),
                                      opened.file_size, manifest, error);
  }
  return archive::ParseManifest(ReadEntry(opened, first), manifest, error);
}

// Whether a compressed entry decodes to its declared length, read and
// decoded a piece at a time (a frame of gigabytes of zeros costs no more
// memory than a small one); the reason in `error` when not.
bool DecodesWhole(OpenedArchive& opened, const archive::EntryHeader& entry, std::string* error) {
  opened.file->Seek(entry.data_offset);
  // The reader lambda continues from the Seek above. The sink accepts and drops every piece, so
  // only a decoding error or a wrong length fails the check.
  return archive::DecodeEntryStream(
      [&opened](char* buffer, size_t room) { return opened.file->Read(buffer, static_cast<int64_t>(room)); },
      entry.length(), entry.scrambled(), entry.original_size,
      [](const char*, size_t) { return true; }, error);
}

// Where each file stands in the program's tree, in archive order.
std::vector<std::string> TreePaths(OpenedArchive& opened) {
  archive::Manifest manifest;
  std::string error;
  std::vector<std::string> paths;
  // Without a readable manifest, the entry names stand in for the tree paths.
  if (ReadManifest(opened, &manifest, &error)) {
    for (const archive::ManifestEntry& entry : manifest.entries) paths.push_back(entry.tree_path);
  } else {
    for (const archive::EntryHeader& entry : opened.entries) paths.push_back(entry.name);
  }
  return paths;
}

bool WantsHelp(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments) {
    // -h or --help anywhere, even after other arguments, wins over everything else.
    if (a == "-h" || a == "--help") return true;
  }
  return false;
}

// Why the walk stopped short of the end of the file at `offset`.
std::string WhyWalkStopped(OpenedArchive& opened, int64_t offset) {
  char window[archive::kLineWindow];
  opened.file->Seek(offset);
  const int64_t got = opened.file->Read(window, sizeof window);
  const std::string bytes(window, got > 0 ? static_cast<size_t>(got) : 0);
  const std::string rest = std::to_string(opened.file_size - offset) + " bytes from offset " +
                           std::to_string(offset) + " cannot be reached";
  // Three causes are told apart from the bytes at the stopping point: a line end at once, a NUL
  // before the first line end, or no line end within the window read.
  if (bytes.compare(0, 2, "\r\n") == 0) return "an empty name line ends the directory: " + rest;
  const size_t line_end = bytes.find("\r\n");
  const size_t nul = bytes.find('\0');
  if (nul != std::string::npos && (line_end == std::string::npos || nul < line_end)) {
    return "a NUL byte in a name line ends the directory: " + rest;
  }
  return "a name line without a line end in its 256-byte window ends the directory: " + rest;
}

}  // namespace

int ListCommand(const std::vector<std::string>& arguments) {
  if (WantsHelp(arguments)) {
    platform::WriteStdout(kListHelp);
    return 0;
  }
  bool by_size = false;
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    // --sizes may come anywhere. Any other argument starting with - is refused, the rest are
    // files, and exactly one file is needed.
    if (argument == "--sizes") {
      by_size = true;
    } else if (!argument.empty() && argument[0] == '-') {
      return Fail("unknown option " + argument + " (see tarvonix list --help)");
    } else {
      files.push_back(argument);
    }
  }
  if (files.size() != 1) return Fail("list needs one executable (see tarvonix list --help)");
  OpenedArchive opened;
  std::string problem;
  if (!OpenArchive(files[0], &opened, &problem)) return Fail(problem);
  platform::PrintStdout("options: %s\n", util::Printable(opened.options_line).c_str());
  archive::Manifest recorded;
  std::string unreadable;
  const bool has_manifest = ReadManifest(opened, &recorded, &unreadable);
  // The perl line is shown only when the manifest records one.
  if (has_manifest && !recorded.perl.empty())
    platform::PrintStdout("perl: %s\n", util::Printable(recorded.perl).c_str());
  // Why the packer took each entry, where its index says.
  std::map<std::string, std::string> labels;
  // Labels come from the manifest, by entry name. Entries it does not list, or lists without a
  // label, show "-".
  if (has_manifest)
    for (const archive::ManifestEntry& listed : recorded.entries) labels.emplace(listed.name, listed.label);
  auto storage = [](const archive::EntryHeader& entry) {
    return entry.compressed() ? (entry.scrambled() ? "zstd+scr" : "zstd")
                              : (entry.scrambled() ? "scrambled" : "plain");
  };
  std::vector<const archive::EntryHeader*> shown;
  for (const archive::EntryHeader& entry : opened.entries) shown.push_back(&entry);
  if (by_size) {
    // stable_sort keeps archive order among entries of equal stored size.
    std::stable_sort(shown.begin(), shown.end(), [](const archive::EntryHeader* a, const archive::EntryHeader* b) {
      return a->length() > b->length();
    });
  }
  platform::PrintStdout("%10s  %-9s  %10s  %-12s %s\n", "size", "stored", "decoded", "rule", "name");
  // Stored and decoded sizes are summed separately, so the summary shows both totals.
  int64_t total = 0, decoded = 0;
  for (const archive::EntryHeader* entry : shown) {
    const auto label = labels.find(entry->name);
    const std::string rule = label != labels.end() && !label->second.empty() ? label->second : "-";
    platform::PrintStdout("%10lld  %-9s  %10lld  %-12s %s\n", static_cast<long long>(entry->length()),
                          storage(*entry), static_cast<long long>(entry->plain_length()),
                          util::Printable(rule).c_str(), util::Printable(entry->name).c_str());
    total += entry->length();
    decoded += entry->plain_length();
  }
  platform::PrintStdout("%zu entries, %lld bytes (%lld decoded)\n", opened.entries.size(),
                        static_cast<long long>(total), static_cast<long long>(decoded));
  // With --sizes the command ends before the tree.
  if (by_size) return 0;
  platform::PrintStdout("tree:\n");
  for (const std::string& path : TreePaths(opened)) {
    platform::PrintStdout("  %s\n", util::Printable(path).c_str());
  }
  return 0;
}

int ExtractCommand(const std::vector<std::string>& arguments) {
  if (WantsHelp(arguments)) {
    platform::WriteStdout(kExtractHelp);
    return 0;
  }
  std::string exe;
  std::string directory = ".";
  // -C DIR and -CDIR both set the directory, and the last one given wins. A second non-option
  // argument is an error.
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "-C") {
      // -C as the last argument has no directory to take.
      if (i + 1 >= arguments.size()) return Fail("-C needs a directory");
      directory = arguments[++i];
    } else if (arguments[i].compare(0, 2, "-C") == 0) {
      directory = arguments[i].substr(2);
    } else if (!arguments[i].empty() && arguments[i][0] == '-') {
      return Fail("unknown option " + arguments[i] + " (see tarvonix extract --help)");
    } else if (exe.empty()) {
      exe = arguments[i];
    } else {
      return Fail("unexpected argument " + arguments[i]);
    }
  }
  if (exe.empty()) return Fail("extract needs an executable (see tarvonix extract --help)");
  OpenedArchive opened;
  std::string problem;
  if (!OpenArchive(exe, &opened, &problem)) return Fail(problem);
  // The directory is created only when missing; an existing one is used as is.
  if (!platform::IsDirectory(directory) && !platform::MakeDirectory(directory)) {
    return Fail("cannot create the directory " + directory);
  }

  int written = 0;
  int failed = 0;
  for (const archive::EntryHeader& entry : opened.entries) {
    const std::string safe = archive::SafeName(entry.name);
    // SafeName drops a leading slash and any . or .. components. A name with nothing left is
    // skipped and counted as failed.
    if (safe.empty()) {
      Warn("the entry \"" + util::Printable(entry.name) + "\" has no usable name; skipped");
      ++failed;
      continue;
    }
    if (safe != entry.name) {
      Warn("the entry \"" + util::Printable(entry.name) + "\" is written as " + safe);
    }
    // A truncated entry is only warned about here. Extraction is still tried, and the entry counts
    // as failed only if ExtractEntryToFile returns non-zero.
    if (entry.data_offset + entry.length() > opened.file_size) {
      Warn("the data of \"" + util::Printable(entry.name) + "\" are truncated");
    }
    opened.file->Seek(entry.data_offset);
    // The file is repositioned before each entry, because the previous extraction moved it.
    if (archive::ExtractEntryToFile(*opened.file, directory, safe, entry.size, nullptr,
                                    entry.original_size) != 0) {
      Warn("cannot write " + directory + "/" + safe +
           " (it exists already, a directory on its way is a symlink, or the data are incomplete)");
      ++failed;
      continue;
    }
    ++written;
  }
  // The summary is printed even when some entries failed; the non-zero exit follows it.
  platform::PrintStdout("tarvonix: extracted %d of %zu entries to %s (options: %s)\n", written,
                        opened.entries.size(), directory.c_str(),
                        util::Printable(opened.options_line).c_str());
  if (failed > 0) return Fail(std::to_string(failed) + " entries were not extracted");
  return 0;
}

int VerifyCommand(const std::vector<std::string>& arguments) {
  if (WantsHelp(arguments)) {
    platform::WriteStdout(kVerifyHelp);
    return 0;
  }
  // Exactly one argument is accepted, so anything else, options included, gets the usage error. A
  // lone unknown option is taken as the file name and fails to open.
  if (arguments.size() != 1) return Fail("verify needs one executable (see tarvonix verify --help)");
  const std::string& exe = arguments[0];
  OpenedArchive opened;
  std::string problem;
  if (!OpenArchive(exe, &opened, &problem)) return Fail(problem);

  // Problems are collected rather than returned at once, so that one run reports all of them.
  std::vector<std::string> problems;
  if (opened.options_line.empty()) {
    problems.push_back("the options line is empty or unreadable: no main script can be run");
  }
  if (opened.entries.empty()) problems.push_back("the archive holds no entries");

  // Every entry complete, and the walk over them reaching the file's end.
  int64_t walk_end = opened.directory_offset;
  // walk_end starts at the directory's offset, so an archive without entries is measured from
  // there. Each entry then moves it to its own end.
  for (const archive::EntryHeader& entry : opened.entries) {
    const int64_t end = entry.data_offset + entry.length();
    // A truncated entry is reported once and not decoded. A complete compressed entry is decoded
    // piece by piece to check it.
    if (end > opened.file_size) {
      problems.push_back("the data of \"" + util::Printable(entry.name) + "\" are truncated: " +
                         std::to_string(std::max<int64_t>(0, opened.file_size - entry.data_offset)) +
                         " of " + std::to_string(entry.length()) + " bytes present");
    } else if (entry.compressed()) {
      std::string damage;
      if (!DecodesWhole(opened, entry, &damage))
        problems.push_back("\"" + util::Printable(entry.name) + "\": " + damage);
    }
    // Truncated entries still move walk_end past the file size. For example, with a 1000-byte file
    // and a last entry ending at 1200, only the truncation is reported.
    walk_end = end;
  }
  // Only the last entry's end counts. Falling short of the file size means the walk stopped early,
  // and the bytes found there are examined.
  if (walk_end < opened.file_size) problems.push_back(WhyWalkStopped(opened, walk_end));

  // The manifest, read once for the checks below: every entry after it as
  // listed, bytes and all.
  archive::Manifest manifest;
  std::string manifest_error;
  const bool manifest_read = ReadManifest(opened, &manifest, &manifest_error);
  // has_manifest goes by the first entry's name alone, so a manifest that fails to read is still
  // reported as a problem.
  const bool has_manifest =
      !opened.entries.empty() && opened.entries.front().name == archive::kManifestEntryName;
  if (has_manifest) {
    // A scrambled manifest is reported on its own. Otherwise a failed read gives ReadManifest's
    // reason, and only a manifest that was read reaches the per-entry checks.
    if (opened.entries.front().scrambled()) {
      problems.push_back("the manifest is stored scrambled: it is damaged");
    } else if (!manifest_read) {
      problems.push_back(manifest_error);
    } else {
      // The manifest is entry 1 and lists the entries after it. So entry i + 1 is paired with
      // listed entry i and reported by its 1-based number, i + 2.
      const size_t present = opened.entries.size() - 1;
      if (present != manifest.entries.size()) {
        problems.push_back("the manifest lists " + std::to_string(manifest.entries.size()) +
                           " entries, the archive holds " + std::to_string(present));
      }
      // Pairing stops at the shorter of the two lists; a count mismatch was reported above.
      for (size_t i = 0; i < present && i < manifest.entries.size(); ++i) {
        const archive::EntryHeader& entry = opened.entries[i + 1];
        const archive::ManifestEntry& listed = manifest.entries[i];
        const std::string name = "\"" + util::Printable(entry.name) + "\"";
        // Each entry gets at most one problem: the first check it fails ends its checks.
        if (listed.name != entry.name) {
          problems.push_back("entry " + std::to_string(i + 2) + " is named " + name +
                             ", the manifest lists \"" + util::Printable(listed.name) + "\"");
          continue;
        }
        if (listed.stored_size != entry.length()) {
          problems.push_back("the size of " + name + " is " + std::to_string(entry.length()) +
                             ", the manifest lists " + std::to_string(listed.stored_size));
          continue;
        }
        // The index records how each entry is stored: a size line that says
        // otherwise (a flipped "zstd" mark, another decoded length) is
        // damage, whichever of the two is right.
        if (manifest.version >= 2) {
          auto storage = [](bool scrambled, int64_t decoded) {
            // A negative decoded size means plain. For example, an unscrambled entry with 4096
            // decoded bytes reads "zstd, 4096 bytes decoded". If the index says "plain", both
            // texts appear in the problem.
            std::string text = decoded >= 0 ? "zstd, " + std::to_string(decoded) + " bytes decoded" : "plain";
            return scrambled ? text + ", scrambled" : text;
          };
          const std::string in_line = storage(entry.scrambled(), entry.original_size);
          const std::string in_index = storage(listed.scrambled, listed.decoded_size);
          if (in_line != in_index) {
            problems.push_back("the size line of " + name + " says " + in_line + ", the index " + in_index);
            continue;
          }
          // The index also records where each entry's data start, and that must agree with the
          // walk.
          if (listed.data_offset != entry.data_offset) {
            problems.push_back("the data of " + name + " start at " + std::to_string(entry.data_offset) +
                               ", the index says " + std::to_string(listed.data_offset));
            continue;
          }
        }
        // Truncated data were reported in the first pass, and hashing them would read past the
        // file.
        if (entry.data_offset + entry.length() > opened.file_size) continue;  // reported above
        // The digest of the bytes as stored (scrambled or not).
        std::string stored(static_cast<size_t>(entry.length()), '\0');
        opened.file->Seek(entry.data_offset);
        // A short read counts as damage as well. The digest covers the bytes as stored, so nothing
        // is decoded.
        if (opened.file->Read(stored.data(), entry.length()) != entry.length() ||
            util::Sha256Hex(stored) != listed.sha256) {
          problems.push_back("the data of " + name + " are damaged (SHA-256 differs from the manifest)");
        }
      }
    }
  }

  // The index's lookup table, first names and flags are what the packer
  // makes of its records: an index made again from them must be the same,
  // byte for byte.
  if (has_manifest && manifest_read && manifest.version >= 2) {
    std::vector<archive::IndexedEntry> records;
    for (const archive::ManifestEntry& listed : manifest.entries) {
      archive::IndexedEntry record;
      record.name = listed.name;
      record.tree_path = listed.tree_path;
      // Offsets are rebased to the end of the index entry, where the entries' area starts, before
      // the index is rebuilt.
      record.data_offset = listed.data_offset - (opened.entries[0].data_offset + opened.entries[0].length());
      record.stored_size = listed.stored_size;
      record.decoded_size = listed.decoded_size;
      record.scrambled = listed.scrambled;
      std::string raw;
      // The digest comes back as hex and is turned into raw bytes, two digits per byte, as the
      // record takes it.
      for (size_t k = 0; k + 1 < listed.sha256.size(); k += 2)
        raw += static_cast<char>(std::stoi(listed.sha256.substr(k, 2), nullptr, 16));
      record.sha256 = raw;
      record.label = listed.label;
      records.push_back(std::move(record));
    }
    const int64_t entries_start = opened.entries[0].data_offset + opened.entries[0].length();
    // The rebuilt index is given the perl line and the length of the area after the index entry.
    // It is then compared byte for byte with the stored index.
    if (archive::BuildEntryIndex(records, manifest.perl, opened.file_size - entries_start) !=
        ManifestBytes(opened))
      problems.push_back("the index's lookup table does not match its entries");
  }

  // Names: the first of two equal names (in any letter case) hides the second.
  std::map<std::string, std::string> names;
  for (const archive::EntryHeader& entry : opened.entries) {
    // Names are folded to lower-case ASCII. The first spelling is kept and each later clash is
    // reported. The map also serves the main-script and XS-object lookups below.
    const std::string key = util::LowerCaseAscii(entry.name);
    const auto inserted = names.emplace(key, entry.name);
    if (!inserted.second) {
      problems.push_back("the entries \"" + util::Printable(inserted.first->second) + "\" and \"" +
                         util::Printable(entry.name) +
                         "\" have the same name in letter case; the second cannot be reached");
    }
  }

  // Every place in the tree must be a plain relative path (no empty, . or
  // .. components): the runtime resolves "." and ".." itself, and extract
  // writes by these names.
  for (const archive::ManifestEntry& listed : manifest.entries) {
    if (!archive::IsSafeRelativeName(listed.tree_path)) {
      problems.push_back("the tree path of \"" + util::Printable(listed.name) + "\" (" +
                         util::Printable(listed.tree_path) + ") leaves its directory");
    }
  }

  // With no main script in the options line this check is skipped, and the OK line shows "?".
  const std::string main_script = archive::MainScriptOf(opened.options_line);
  if (!main_script.empty()) {
    std::string key;
    // A name that StorageKeyOf cannot turn into a key counts as absent.
    if (!archive::StorageKeyOf(main_script, &key) || names.count(key) == 0) {
      problems.push_back("the main script \"" + util::Printable(main_script) + "\" is not in the archive");
    }
  }

  // The runtime's image tells the system: how XS objects are named there,
  // and whether a glibc floor applies.
  std::string runtime(static_cast<size_t>(opened.signature_offset), '\0');
  {
    // The runtime's image is every byte before the signature. It decides the target system and the
    // embedded perl.
    opened.file->Seek(0);
    const int64_t got = opened.file->Read(runtime.data(), opened.signature_offset);
    runtime.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  const TargetSystem& system = SystemOfRuntime(runtime);

  // Every XS object must bind to the perl the runtime embeds.
  archive::RuntimeIdentity embedded;
  const bool knows_perl = archive::FindRuntimeIdentity(runtime, &embedded);
  // Without an identity in the image, the binding check is skipped and the OK line names no perl.
  if (knows_perl) {
    const XsBindingCheck binding(runtime, embedded);
    for (const archive::EntryHeader& entry : opened.entries) {
      // Only complete shared objects under auto/, in any letter case, are checked against the
      // embedded perl.
      if (!util::StartsWith(util::LowerCaseAscii(entry.name), "auto/") ||
          !system.IsSharedObjectName(entry.name) ||
          entry.data_offset + entry.length() > opened.file_size)
        continue;
      std::string mismatch;
      if (!binding.Binds(entry.name, "in the archive", ReadEntry(opened, entry), &mismatch))
        problems.push_back(mismatch);
    }
  }

  // A module that boots an XS object needs it where DynaLoader will look.
  for (const archive::EntryHeader& entry : opened.entries) {
    const std::string lower = util::LowerCaseAscii(entry.name);
    // Only complete .pm entries are scanned. Each XS load names a module, the system's rule turns
    // that module's file name (Foo::Bar gives Foo/Bar.pm) into an object name, and the object is
    // looked up among the case-folded names.
    if (lower.size() < 3 || lower.compare(lower.size() - 3, 3, ".pm") != 0) continue;
    if (entry.data_offset + entry.length() > opened.file_size) continue;
    for (const XsLoad& load : FindXsLoads(PerlCode(ReadEntry(opened, entry)))) {
      const std::string object = system.XsObjectName(ModuleFileName(load.module));
      if (names.count(util::LowerCaseAscii(object)) == 0) {
        problems.push_back("\"" + util::Printable(entry.name) + "\" loads the XS module " + load.module +
                           ", but " + object + " is not in the archive");
      }
    }
  }

  // The C library the runtime and the packed shared objects need.
  GlibcFloor floor;
  // Libraries are read for the floor only on systems that have one. The runtime is added first, so
  // it is the file named on a tie.
  if (system.has_glibc_floor) {
    floor.Add("the runtime", runtime);
    for (const archive::EntryHeader& entry : opened.entries) {
      // Only shared objects ask for C library versions; other entries
      // (data of any size) are not read for it.
      if (entry.data_offset + entry.length() <= opened.file_size && archive::IsLibraryName(entry.name))
        floor.Add(entry.name, ReadEntry(opened, entry));
    }
  }

  if (problems.empty()) {
    // The count leaves the manifest out. RunsOn gets the floor, which stays empty when the system
    // has none.
    platform::PrintStdout("tarvonix: %s: OK (%zu entries%s, main script %s); %s\n", exe.c_str(),
                          opened.entries.size() - (has_manifest ? 1 : 0),
                          has_manifest ? " checked against the manifest" : ", no manifest",
                          main_script.empty() ? "?" : util::Printable(main_script).c_str(),
                          system.RunsOn(floor).c_str());
    if (knows_perl) platform::PrintStdout("tarvonix: %s: embeds %s\n", exe.c_str(), embedded.perl.c_str());
    return 0;
  }
  // Each problem goes to stderr on its own line, before the failure that counts them.
  for (const std::string& p : problems) platform::PrintStderr("tarvonix: %s: %s\n", exe.c_str(), p.c_str());
  return Fail(exe + " failed verification (" + std::to_string(problems.size()) +
              (problems.size() == 1 ? " problem)" : " problems)"));
}

}  // namespace packer
