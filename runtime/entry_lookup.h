// Looking up one entry of the run's archive (opened_archive.h) by the path
// the interpreter asks for, and reading entries out of it. Every read is of
// the archive's bytes in memory, as they were at start.
#ifndef TARVONIX_RUNTIME_ENTRY_LOOKUP_H_
#define TARVONIX_RUNTIME_ENTRY_LOOKUP_H_

#include <cstddef>
#include <string>
#include <vector>

#include "archive/directory.h"
#include "platform/files.h"

// What a lookup of a path came to. Lookups print nothing: the caller that
// owns the console says what went wrong.
enum class LookupResult {
  kFound,
  // No entry of that key; also for paths over 255 bytes, and for an entry
  // whose bytes cannot all be read or decoded (never serves unread memory).
  kNotFound,
  // The run has no archive file: none could be opened at start.
  kNoArchive,
};

// Finds the first entry whose lower-cased name equals the storage key of
// `path` and reads it: its bytes descrambled, decompressed, with every CR
// removed. `bytes` is written only on kFound.
LookupResult ReadStorageEntry(const char* path, std::string* bytes);

// The bytes of an entry as a script is served (CRs removed), for a reader
// that takes them in place: `data` points into the archive's memory, which
// lasts for the run, where the entry is stored as it is and holds no CR;
// otherwise into `owned`, a buffer of their own (malloc'ed, the holder's to
// free).
struct EntryText {
  const char* data = nullptr;
  size_t size = 0;
  char* owned = nullptr;
};
// ReadStorageEntry's lookup, giving the bytes as EntryText. `text` is
// written only on kFound.
LookupResult ViewStorageEntry(const char* path, EntryText* text);

// The same, but the entry comes as a descriptor on a sealed memory file
// holding its bytes (CRs removed), positioned at its start; where the system
// refuses memory files, on an unnamed file made through the fallback
// (SetMemoryFileFallback). `file` is written only on kFound.
LookupResult OpenStorageEntryFile(const char* path, bool close_on_exec, platform::File* file);

// Whether the archive may hold the entry that `path` keys to: false only
// when the run's archive lacks it, so a name the archive does not hold is
// answered without reading anything.
bool MayHoldKeyOf(const char* path);

// The entry named exactly `name` (any letter case); false when there is
// none or the run has no archive.
bool FindNamedEntry(const std::string& name, archive::EntryHeader* entry);

// A sealed memory file holding the entry's bytes exactly as packed
// (descrambled, decompressed, CRs kept); `executable` for a library to be
// loaded from it. kNoFile when it cannot be made or the archive is short of
// the bytes. A file that is not `executable` comes from the fallback where
// memory files are refused.
platform::File EntryMemoryFile(const archive::EntryHeader& entry, bool executable,
                               bool close_on_exec = true);

// Where the system refuses memory files (memfd_create fails: no such call,
// or a security policy): `make` gives an unnamed private file instead, open
// for reading and writing, or kNoFile. Set by the launch, which knows where
// such a file may go.
using MemoryFileFallback = platform::File (*)(bool close_on_exec);
void SetMemoryFileFallback(MemoryFileFallback make);

// Makes directory/entry.name hold the entry's bytes (descrambled, CRs
// kept), making the directories on the way (each made is appended to
// `created`): written once, whole, however many processes of the program
// ask for it at once (archive::PublishFileBelow). False when the file cannot
// be written.
bool ExtractEntry(const archive::EntryHeader& entry, const std::string& directory,
                  std::vector<std::string>* created);
// The bytes of one entry exactly as stored (only descrambled: carriage
// returns kept), for files a program reads as data. False when the entry
// cannot be read.
bool ReadEntryBytes(const archive::EntryHeader& entry, std::string* bytes);
// Up to `n` of the first bytes of an entry stored as it is (neither
// scrambled nor compressed). False for other entries, or when the archive
// cannot be read.
bool ReadPlainEntryStart(const archive::EntryHeader& entry, size_t n, std::string* bytes);

// Whether the archive holds another library in the directory of the
// library entry `name` (any letter case): one it may need, as the packer
// puts a library's needs beside it.
bool HasLibraryBeside(const std::string& name);

#endif  // TARVONIX_RUNTIME_ENTRY_LOOKUP_H_
