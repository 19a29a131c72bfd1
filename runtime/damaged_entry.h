// An entry the archive holds but cannot give as it was packed: its stored
// bytes differ from the digest its manifest lists, its compressed data do
// not decode, or the file lost them since the start. The program must not go
// on without it, nor with another file in its place (perl would take the
// disk's copy of a module from its next include directory): it stops, with
// one line naming the entry.
#ifndef TARVONIX_RUNTIME_DAMAGED_ENTRY_H_
#define TARVONIX_RUNTIME_DAMAGED_ENTRY_H_

#include <string>

// "tarvonix: ARCHIVE is damaged: the entry "NAME" WHY" on standard error,
// then the stop the launch set (OnDamagedEntryStop; by default the process
// ends at once with status 1).
[[noreturn]] void StopOnDamagedEntry(const std::string& name, const std::string& why);

// How the process ends after a damaged entry was reported: the launch's
// files handled as for any immediate exit, then status 1. Set once by the
// launch.
void OnDamagedEntryStop(void (*stop)());

#endif  // TARVONIX_RUNTIME_DAMAGED_ENTRY_H_
