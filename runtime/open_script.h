// The one door through which the interpreter opens its main script and every
// file it requires: from the archive when the archive holds it, otherwise
// from the disk (printing an advice line so the developer can add the file).
#ifndef TARVONIX_RUNTIME_OPEN_SCRIPT_H_
#define TARVONIX_RUNTIME_OPEN_SCRIPT_H_

#include <string>

#include "platform/files.h"
#include "runtime/entry_lookup.h"

// A script opened for the interpreter: the archive's bytes, or a file of
// the disk.
struct OpenedScript {
  bool from_archive = false;
  std::string bytes;                        // from the archive: every CR removed
  platform::File file = platform::kNoFile;  // from the disk: the caller's to close
};

// Opens `path` (as the interpreter built it) for reading, for hosts that
// serve the bytes themselves. False when the file is neither in the archive
// nor on disk, or the path is empty; errno then holds the disk open's
// reason.
bool OpenScript(const char* path, bool close_on_exec, OpenedScript* script);
// Opens `path` as OpenScript does (the same lookups, trace and advice
// lines) and returns a descriptor that reads like an ordinary read-only
// file: a sealed memory file with the archive's bytes (*from_archive set),
// or the disk file. -1 with errno as the disk's open left it.
int OpenScriptFile(const char* path, bool close_on_exec, bool* from_archive);

// For hosts that hand the interpreter a served file's bytes in place (a
// stream over them) rather than a descriptor: the archive's part of an
// open, as OpenScript would do it. True when the archive serves `path`:
// `text` then holds its bytes (entry_lookup.h), and nothing has been
// printed (TraceServedFromArchive prints what OpenScript would). False when
// the archive does not serve it: OpenScript then does all of it, trace,
// refusal, disk and advice lines.
bool FindScriptInArchive(const char* path, EntryText* text);
// The trace lines OpenScript prints for a file it serves from the archive.
void TraceServedFromArchive(const char* path);

#endif  // TARVONIX_RUNTIME_OPEN_SCRIPT_H_
