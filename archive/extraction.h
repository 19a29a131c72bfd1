// Native libraries: written out of the archive at start, removed at exit.
//
// Each launch writes into its own private directory (mode 0700, random name)
// created inside the temporary directory, never straight into a shared one:
// nobody else can plant a file or symlink there for us to overwrite or load.
#ifndef TARVONIX_ARCHIVE_EXTRACTION_H_
#define TARVONIX_ARCHIVE_EXTRACTION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/directory.h"

namespace archive {

enum class EntryKind {
  kGlobProgram,   // name contains "perlglob.exe"
  kNeverWritten,  // name contains "tvxdll.dll"
  kNotWritten,    // anything that is not a library
  kLibrary,       // ".pll", ".dll", or a shared object (".so" at the end, or ".so.")
};
// Tests in this order, with exact letter case; the first match decides.
EntryKind ClassifyEntry(const std::string& name);

// Whether `name` is safe to create below a directory: relative, no empty,
// "." or ".." component.
bool IsSafeRelativeName(const std::string& name);

// Writes the entry's data (descrambled when `size` < 0, CR bytes kept) to
// directory/name, creating the sub-directories of `name` inside `directory`.
// The file is created exclusively and never through a symlink. The archive
// file stands on the entry's first data byte and is left on the byte after its
// data. 0 when every byte was written, -2 otherwise. Silent.
int ExtractEntryToFile(ArchiveFile& file, const std::string& directory,
                       const std::string& name, int32_t size);

// The paths written at start (also those whose write failed), in order.
std::vector<std::string>& ExtractedFiles();

// Whether the start-up walk writes the entry out (a library or the glob
// program).
bool IsWrittenAtStart(const std::string& name);

// Called for each entry of the start-up walk: writes libraries and the glob
// program into `directory` and records their paths.
void ExtractIfNative(ArchiveFile& file, const EntryHeader& entry, const std::string& directory);

// Makes the launch's files go also when the program does not return to the
// launcher: if a terminating signal ends the process, everything extraction
// wrote, `extra_files` (made in the launch directory later, if at all) and
// the launch directory are removed. Called once the files are written.
void ArmLaunchFileRemoval(const std::vector<std::string>& extra_files);
// Every process of the program shares the launch's files; the last one to
// end removes them. Called around the program's forks and execs.
void BeforeFork();
void AfterFailedFork();
// A process that runs exec stops using the files. When it was the last, the
// program it becomes may still need them (it may be $^X): a watcher removes
// them once the process has ended.
void BeforeExec();
void AfterFailedExec();
// A process ending without its clean-up (_exit, as after a failed exec in
// a child perl forked).
void BeforeImmediateExit();

// After the interpreter is gone: releases each recorded library (one
// reference more than the load took), deletes each recorded file and the
// directories made for them, removes the launch's private directory and
// releases the interpreter's argument vector. Returns 0. Files are only
// removed by the last process of the program to end.
int LaunchCleanup();

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_EXTRACTION_H_
