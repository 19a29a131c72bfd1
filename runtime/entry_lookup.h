// Looking up one archive entry by the path the interpreter asks for.
#ifndef TARVONIX_RUNTIME_ENTRY_LOOKUP_H_
#define TARVONIX_RUNTIME_ENTRY_LOOKUP_H_

#include <cstdint>
#include <string>

#include "archive/directory.h"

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
// The first lookup (or the start-up walk, through SetStorageIndex) indexes the
// directory once; each lookup then opens the archive file, checks that it is
// still the indexed version, and reads the entry with one positioned read. A
// changed file is indexed again.
int FindStorageEntry(const char* path, char** data, int32_t* length);

// The bytes of one entry of the configured archive exactly as stored (only
// descrambled: carriage returns kept), for files a program reads as data.
// False when the archive file cannot be opened or the entry is truncated.
bool ReadEntryBytes(const archive::EntryHeader& entry, std::string* bytes);

// Hands over an index built by the start-up walk, so the first lookup need not
// walk the directory again.
void SetStorageIndex(archive::DirectoryIndex index);
// Forgets the index (tests).
void ResetStorageIndexForTesting();

#endif  // TARVONIX_RUNTIME_ENTRY_LOOKUP_H_
