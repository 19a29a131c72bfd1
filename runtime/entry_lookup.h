// Looking up one archive entry by the path the interpreter asks for.
#ifndef TARVONIX_RUNTIME_ENTRY_LOOKUP_H_
#define TARVONIX_RUNTIME_ENTRY_LOOKUP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/directory.h"
#include "platform/files.h"

// Finds the first entry of the configured archive (runtime/configuration.h)
// whose lower-cased name equals the storage key of `path`. Results:
//   1  found: *data receives a malloc'ed buffer (the caller frees it with
//      free()) holding the entry's bytes, descrambled, with every CR removed;
//      *length receives their count;
//   0  not found (also for paths over 255 bytes, a truncated entry or a
//      failed allocation: never serves unread memory);
//  -2  the archive file cannot be opened (or could not be at start):
//      prints "Error: Can't open source file" on standard output.
// The out-arguments are written only on 1.
//
// The first lookup (or the start-up reading, through SetStorageIndex) indexes the
// directory once; each lookup then opens the archive file, checks that it is
// still the indexed version, and reads the entry with one positioned read. A
// changed file is indexed again.
int FindStorageEntry(const char* path, char** data, int32_t* length);

// Like FindStorageEntry, but the entry comes as a descriptor on a sealed
// memory file holding its bytes (CRs removed), positioned at its start:
//   1  found: *file receives the descriptor;
//   0  not found (as above);
//  -2  the archive file cannot be opened (same line printed).
// A large entry that holds no CR is copied into the memory file inside the
// kernel, never through this process's memory.
int OpenStorageEntryFile(const char* path, bool close_on_exec, platform::File* file);

// Whether the archive may hold the entry that `path` keys to: false only
// when the start-up index is known and lacks it, so a name the archive does
// not hold is answered without opening the archive file.
bool MayHoldKeyOf(const char* path);

// The entry named exactly `name` (any letter case), from the start-up index;
// false when there is none or no index yet.
bool FindNamedEntry(const std::string& name, archive::EntryHeader* entry);

// A sealed memory file holding the entry's bytes exactly as packed
// (descrambled, decompressed, CRs kept); `executable` for a library to be
// loaded from it. Plain entries are copied by the kernel. kNoFile when it
// cannot be made or the archive is short of the bytes.
platform::File EntryMemoryFile(const archive::EntryHeader& entry, bool executable,
                               bool close_on_exec = true);

// Writes the entry's bytes (descrambled, CRs kept) to directory/entry.name,
// making the directories on the way (each made is appended to `created`).
// False when the file cannot be written.
bool ExtractEntry(const archive::EntryHeader& entry, const std::string& directory,
                  std::vector<std::string>* created);
// The bytes of one entry of the configured archive exactly as stored (only
// descrambled: carriage returns kept), for files a program reads as data.
// False when the archive file cannot be opened or the entry is truncated.
bool ReadEntryBytes(const archive::EntryHeader& entry, std::string* bytes);
// Up to `n` of the first bytes of an entry stored as it is (neither
// scrambled nor compressed). False for other entries, or when the archive
// cannot be read.
bool ReadPlainEntryStart(const archive::EntryHeader& entry, size_t n, std::string* bytes);

// Whether the archive holds another library in the directory of the
// library entry `name` (any letter case): one it may need, as the packer
// puts a library's needs beside it.
bool HasLibraryBeside(const std::string& name);

// Hands over the index built from the start-up reading of the directory, so
// that no lookup walks it.
void SetStorageIndex(archive::DirectoryIndex index);
// Forgets the index (tests).
void ResetStorageIndexForTesting();

#endif  // TARVONIX_RUNTIME_ENTRY_LOOKUP_H_
