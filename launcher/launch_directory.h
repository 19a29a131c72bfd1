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
// This process's descriptor of the lock (kNoFile when it holds none): a
// process that outlives this one keeps it to keep the directory in use.
platform::File LaunchDirectoryLock();
// Removes the launch directories in TempDirectory() that this user's
// programs left behind (killed, crashed): those whose lock nobody holds.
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

// "perl" in the launch directory, pointing to this executable: the
// program's $^X. Named by a launch in archive mode (NameInterpreterLink);
// empty otherwise. Made when the program first starts another program, or
// looks at $^X; on Windows (a small program that starts this executable with
// kInterpreterArgument, platform::MakeInterpreterLink), made at start and
// moved out of the launch directory like the libraries written there
// (MoveOutOfLaunchDirectory): InterpreterLink() names it where it is.
void NameInterpreterLink();
const std::string& InterpreterLink();
// Makes the interpreter link (and the launch directory) unless they stand
// already. False when they cannot be made, or no link was named.
bool EnsureInterpreterLink();
// The argument with which the interpreter link starts this executable where
// it is a program of its own (Windows): a launch with it acts as perl.
constexpr char kInterpreterArgument[] = "-tvx_interpreter";

// Moves the file at `path` in the launch directory, held by `hold`
// (platform::HoldUntilClosed), out of it: into the temporary directory,
// under the launch directory's name followed by the file's. The launch
// directory is then left empty, so that the system can remove it when the
// process ends however it ends, where it removes the held files too. The
// file's path now, or "" when it could not be moved (it stays).
std::string MoveOutOfLaunchDirectory(platform::File hold, const std::string& path);
// Closes what this process holds of the launch directory once clean-up has
// removed it: its descriptors (on Windows their closing removes it) and the
// hold of the interpreter link.
void ReleaseLaunchDirectory();

// Forgets the settled directories and the link, removing the launch
// directory when it was made empty (tests).
void ResetLaunchDirectoryForTesting();

#endif  // TARVONIX_LAUNCHER_LAUNCH_DIRECTORY_H_
