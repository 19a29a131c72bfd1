// The launch directory: this launch's private directory for the files it
// writes (native libraries, the $^X link), and the temporary directory it is
// made in.
#ifndef TARVONIX_LAUNCHER_LAUNCH_DIRECTORY_H_
#define TARVONIX_LAUNCHER_LAUNCH_DIRECTORY_H_

#include <string>

#include "platform/files.h"

// The temporary directory: the first of $TEMP, $TMP, $TMPDIR and the
// system's (/tmp) that is set, not empty, and safe: it and every directory
// above it belong to this user or root and nobody else may write them unless
// they are sticky. An unsafe one is skipped with a line on standard error.
// Without symlinks. Settled at the first call.
const std::string& TempDirectory();

// This launch's private directory: a name nobody can predict, inside
// TempDirectory(), chosen at the first call. It is the command line's
// temporary entry. The directory itself is only made when something is to be
// written there (EnsureLaunchDirectory): making and removing a directory
// costs more than perl needs to run a small script, and most programs never
// need one.
const std::string& LaunchDirectory();
// Makes the directory (mode 0700) unless it stands already as ours, with the
// lock file that every process of the program holds (shared) while it runs.
// Before it makes one, it removes what this user's killed programs left
// behind (RemoveUnusedLaunchDirectories): only a start that writes something
// pays for reading the temporary directory. False when it cannot be made, or
// something else stands at its name.
bool EnsureLaunchDirectory();
// Called once in each process that first finds the launch directory made by
// EnsureLaunchDirectory (by itself or a process it was forked from after
// that call): what is to be removed at the end exists from then on.
void OnLaunchDirectoryMade(void (*handler)());
// Whether no process outside this one still holds the directory's lock (a
// process killed without its clean-up holds none). Gives up this process's
// hold; when true, the directory is this process's to remove. Safe in a
// signal handler.
bool LaunchDirectoryUnusedByOthers();
// This process's descriptor of the lock (kNoFile when it holds none, or
// closed it): a process that outlives this one keeps it to keep the
// directory in use.
platform::File LaunchDirectoryLock();
// The descriptor of the made directory; kNoFile when this process did not
// make it, or closed it.
platform::File LaunchDirectoryDescriptor();
// A file with no name in the launch directory (made if need be), open for
// reading and writing: what stands in for a memory file where the system
// refuses those. kNoFile (a line on standard error, once, says why) when
// the directory cannot be made.
platform::File NewUnnamedLaunchFile(bool close_on_exec);
// Removes the launch directories in TempDirectory() that this user's
// programs left behind (killed, crashed): those whose lock nobody holds and
// whose table of processes shows none alive (program_processes.h).
void RemoveUnusedLaunchDirectories();
// Removes the launch directory at once (a launch that gives up at start).
void RemoveLaunchDirectoryNow();
// Whether this process chose the launch directory. A child forked by the
// program shares the directory with its parent and must leave it alone.
bool IsLaunchOwner();
// Whether a launch directory was chosen in this process or an ancestor.
bool LaunchDirectoryChosen();
// Whether this process made the launch directory or found it made.
bool LaunchDirectoryMade();

// "perl" ("perl.exe" on Windows) in the launch directory, in the system's
// own path form: the program's $^X, the very file the program started
// from, whatever happens to the executable's name while the program runs
// (moved, atomically replaced by another build, removed): a hard link to
// it, or where the file systems or its owner do not allow one, a copy of
// it, written from the archive's memory. Named by a launch in archive mode
// (NameInterpreterLink); empty otherwise. Made when the program first
// starts another program, or looks at $^X (on Windows: reads it). A launch
// started as perl through a program's $^X (`started_as`, its argv[0])
// takes that file instead, made already.
void NameInterpreterLink(const std::string& started_as = std::string());
const std::string& InterpreterLink();
// Whether the file is the starting program's (never this launch's to remove).
bool InterpreterLinkInherited();
// Makes the interpreter file (and the launch directory) unless they stand
// already. False when they cannot be made, or no link was named. Silent:
// most programs never start $^X, and a fork or a command of theirs makes
// the file only in case.
bool EnsureInterpreterLink();
// Says once, on standard error, why the link could not be made: for a
// program that looks at $^X or is about to start it.
void TellMissingInterpreterLink();

// Forgets the settled directories and the link, removing the launch
// directory when it was made empty (tests).
void ResetLaunchDirectoryForTesting();

#endif  // TARVONIX_LAUNCHER_LAUNCH_DIRECTORY_H_
