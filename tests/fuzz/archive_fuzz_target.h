// One fuzz input through the archive reader: the signature search, the header,
// the directory walk and index, and lookups. Lookups served from the index are
// compared with a plain walk of the directory, and the search with a plain
// scan, so a wrong answer is caught as well as a crash. Shared by the libFuzzer
// target and the unit test that replays saved inputs.
#ifndef TARVONIX_TESTS_FUZZ_ARCHIVE_FUZZ_TARGET_H_
#define TARVONIX_TESTS_FUZZ_ARCHIVE_FUZZ_TARGET_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/directory.h"
#include "archive/entry_index.h"
#include "runtime/entry_lookup.h"
#include "archive/entry_codec.h"
#include "archive/primitives.h"
#include "archive/startup_check.h"
#include "platform/platform.h"
#include "archive/entry_naming.h"
#include "runtime/module_names.h"
#include "runtime/configuration.h"
#include "tests/support/configure_runtime.h"
#include "util/strings.h"

namespace archive_fuzz {

// First offset of `signature` with at least one byte after it; -1 if none.
inline int64_t PlainSignatureScan(const std::string& bytes, const std::string& signature) {
  // A later occurrence ends later still, so only the first can qualify.
  const size_t at = bytes.find(signature);
  if (at == std::string::npos || at + signature.size() >= bytes.size()) return -1;
  return static_cast<int64_t>(at);
}

// The lookup as a walk from the first entry, without an index (a manifest
// in front is not served).
inline int PlainWalkLookup(ArchiveFile& file, size_t total_size, int64_t directory_offset,
                           const std::string& key, std::string* data) {
  if (file.Seek(directory_offset) < 0) return 0;
  char line[archive::kLineWindow];
  for (bool first = true;; first = false) {
    if (archive::ReadArchiveLine(file, line, archive::kLineWindow) <= 0) return 0;
    const archive::SizeLine size_line = archive::ReadSizeLine(file);
    const int32_t size = size_line.size;
    const int64_t length = size < 0 ? -static_cast<int64_t>(size) : size;
    // A manifest in front is the archive's own, not an entry to serve.
    const bool manifest = first && std::string(line) == archive::kManifestEntryName;
    if (manifest || util::LowerCaseAscii(line) != key) {
      file.Move(length);
      continue;
    }
    if (length > static_cast<int64_t>(total_size) - file.Position()) return 0;  // truncated
    std::string bytes(static_cast<size_t>(length), '\0');
    if (length > 0 && file.Read(bytes.data(), length) != length) return 0;
    if (size_line.original_size >= 0) {
      // Compressed: damaged data are not served.
      std::string plain, error;
      if (!archive::DecodeEntry(bytes.data(), bytes.size(), size < 0, size_line.original_size,
                                &plain, &error))
        return 0;
      bytes = plain;
    } else if (size < 0) {
      archive::XorScramble(bytes.data(), length, archive::kScrambleKey,
                           archive::kScrambleKeyLength, bytes.data());
    }
    data->clear();
    for (char c : bytes) {
      if (c != '\r') *data += c;
    }
    return 1;
  }
}

// Where the lookups read the input from.
// Never destroyed, so the exit handler that removes its directory can use it.
inline const std::string& ScratchFile() {
  static const std::string* const path = [] {
    const auto directory = platform::MakePrivateDirectory("/tmp", "tvx-fuzz-");
    if (directory) std::atexit([] { platform::RemoveTree(platform::DirectoryOf(ScratchFile())); });
    return new std::string(directory.value_or("/tmp/tvx-fuzz-scratch") + "/archive");
  }();
  return *path;
}

// Returns an empty string when everything agreed, else what went wrong.
inline std::string RunArchiveInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const platform::File memory = platform::MakeMemoryFile("fuzz", bytes.data(), bytes.size(), true);
  if (memory == platform::kNoFile) return "cannot make a memory file";
  ArchiveFile file(memory);

  const std::string signature = archive::JoinedSignature();
  const int64_t found = archive::FindSignature(file, signature.data(), 22);
  if (found != PlainSignatureScan(bytes, signature)) return "FindSignature disagrees";
  // Inputs without a signature are read as a directory from their first byte,
  // so that the walk gets most of the fuzzing.
  int64_t directory_offset = 0;
  if (found >= 0) {
    archive::ReadArchiveHeader(file);
    directory_offset = file.Position();
  }

  std::vector<std::string> paths = {"main.pl", "a", "lib/A.pm", std::string(300, 'a')};
  size_t walked = 0;
  bool missing = false;
  // The start-up check reads a manifest out of whatever the first entry holds.
  archive::StartupCheck check(static_cast<int64_t>(bytes.size()));
  std::vector<archive::EntryHeader> walked_entries;
  archive::WalkDirectory(file, directory_offset, [&](const archive::EntryHeader& entry) {
    check.Visit(file, entry);
    ++walked;
    walked_entries.push_back(entry);
    if (paths.size() < 12) paths.push_back(entry.name);
  });
  const archive::DirectoryIndex index(&walked_entries);
  for (const archive::EntryHeader& entry : walked_entries) missing = missing || index.Find(entry.name) == nullptr;
  std::string damage;
  const bool passed = check.Passed(&damage);
  if (!passed && damage.empty()) return "a failed start-up check without a reason";
  // The launch's reading (through the index the packer writes, else the
  // checked walk) accepts what the checked walk accepts, with the same
  // entries, and whatever it accepts lies inside the file.
  bool has_manifest = false;
  std::string read_damage;
  const std::unique_ptr<archive::EntryIndex> read_index = archive::ReadArchiveIndex(
      file, directory_offset, static_cast<int64_t>(bytes.size()), &has_manifest, &read_damage);
  // Index data under any name count: under another name they are a
  // damaged name line, which the reading refuses on purpose.
  const bool indexed = !walked_entries.empty() && walked_entries[0].length() >= 20 &&
                       bytes.compare(static_cast<size_t>(walked_entries[0].data_offset), 20,
                                     archive::kIndexMagic) == 0;
  if (!read_index && read_damage.empty()) return "a refused reading of the entries without a reason";
  if (passed && !read_index && !indexed) return "the reading refused what the checked walk accepted: " + read_damage;
  if (read_index) {
    std::vector<archive::EntryHeader> listed = walked_entries;
    if (!listed.empty() && listed[0].name == archive::kManifestEntryName) listed.erase(listed.begin());
    if (passed && !indexed && read_index->size() != listed.size()) return "the reading and the walk count differently";
    for (size_t i = 0; i < read_index->size(); ++i) {
      archive::IndexRecord record;
      if (!read_index->RecordAt(i, &record)) {
        if (read_index->damage().empty()) return "a damaged record without a reason";
        continue;
      }
      const archive::EntryHeader& e = record.header;
      if (e.data_offset < 0 || e.length() > static_cast<int64_t>(bytes.size()) - e.data_offset)
        return "an entry of the reading lies outside the file";
      if (passed && !indexed && i < listed.size() &&
          (e.name != listed[i].name || e.data_offset != listed[i].data_offset || e.size != listed[i].size))
        return "the reading and the walk disagree on entry " + std::to_string(i + 1);
      archive::IndexRecord found;
      const archive::EntryIndex::Found answer = read_index->Find(e.name, &found);
      if (answer == archive::EntryIndex::Found::kMissing) return "an entry of the reading is not found by name";
    }
  }
  if (missing) return "an entry of the walk is missing from the index";
  if (index.size() > walked) return "the index holds more entries than the walk met";

  // Lookups are compared with a walk where both read the same entries: an
  // index, which a walk does not read, may say other things than the walk
  // about a made-up archive.
  if (indexed) return "";
  if (!platform::WriteWholeFile(ScratchFile(), bytes)) return "cannot write the scratch file";
  test_support::ConfigureArchive(ScratchFile(), directory_offset, 0, 0, 0, 0);
  // Damage met by a lookup ends a run; here it ends the lookup, which then
  // served nothing.
  SetArchiveDamageHandler([](const std::string& message) { throw std::runtime_error(message); });
  std::string problem;
  for (const std::string& path : paths) {
    std::string served;
    int code = 0;
    try {
      code = ReadStorageEntry(path.c_str(), &served) == LookupResult::kFound ? 1 : 0;
    } catch (const std::runtime_error&) {
      code = 0;
    }
    std::string key;
    std::string expected;
    const int expected_code = archive::StorageKeyOf(path.c_str(), &key)
                                  ? PlainWalkLookup(file, bytes.size(), directory_offset, key, &expected)
                                  : 0;
    if (code != expected_code) {
      problem = "lookup of \"" + path + "\" returned " + std::to_string(code) + ", a walk " +
                std::to_string(expected_code);
    } else if (code == 1 && served != expected) {
      problem = "lookup of \"" + path + "\" served other bytes than a walk";
    }
    if (!problem.empty()) break;
  }
  SetArchiveDamageHandler(nullptr);
  test_support::ResetRuntime();
  return problem;
}

}  // namespace archive_fuzz

#endif  // TARVONIX_TESTS_FUZZ_ARCHIVE_FUZZ_TARGET_H_
