// The one door through which the interpreter opens its main script and every
// file it requires: from the archive when the archive holds it, otherwise
// from the disk (printing an advice line so the developer can add the file).
#ifndef TARVONIX_RUNTIME_OPEN_SCRIPT_H_
#define TARVONIX_RUNTIME_OPEN_SCRIPT_H_

#include <cstdint>
#include <cstdio>

// The marker in the first field that tells an in-memory script file from a C
// stream. glibc's FILE begins with its _flags word, whose high half is always
// the magic 0xFBAD, so it never equals 4284.
constexpr int32_t kStorageFileMarker = 4284;

// An in-memory script file: a served archive entry being read.
struct StorageFile {
  int32_t marker;    // always kStorageFileMarker
  char* data;        // the entry's bytes (malloc'ed), owned here
  int32_t length;    // number of bytes in data
  int32_t position;  // next byte to read, 0..length
};

// What OpenScript returns: a FILE* on a disk file or a StorageFile*.
using ScriptStream = void;

// Opens `path` (as the interpreter built it) with fopen `mode` semantics.
// nullptr when the file is neither in the archive nor on disk, or the path
// is empty; errno then holds the disk open's reason.
ScriptStream* OpenScript(const char* path, const char* mode);
// Opens `path` as OpenScript does (the same lookups, trace and advice
// lines) and returns a descriptor that reads like an ordinary read-only
// file: a sealed memory file with the archive's bytes (*from_archive set),
// or the disk file. -1 with errno as the disk's open left it.
int OpenScriptFile(const char* path, bool close_on_exec, bool* from_archive);
// The next byte (0..255), or -1 at the end.
int StorageGetc(ScriptStream* stream);
// Releases the stream: 0 for a StorageFile, fclose's result otherwise.
int StorageClose(ScriptStream* stream);
// True when `stream` is a StorageFile (in archive mode: first field 4284).
bool IsStorageFile(const ScriptStream* stream);

#endif  // TARVONIX_RUNTIME_OPEN_SCRIPT_H_
