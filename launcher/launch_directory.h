// The launch directory: this launch's private directory for the files it
// writes (native libraries, the $^X link), and the temporary directory it is
// made in.
#ifndef TARVONIX_LAUNCHER_LAUNCH_DIRECTORY_H_
#define TARVONIX_LAUNCHER_LAUNCH_DIRECTORY_H_

#include <string>

// The temporary directory: $TEMP if set (even empty), else $TMP, else
// $TMPDIR, else the system's (/tmp). Settled at the first call.
const std::string& TempDirectory();

// This launch's private directory: a name nobody can predict, inside
// TempDirectory(), chosen at the first call. It is the command line's
// temporary entry. The directory itself is only made when something is to be
// written there (EnsureLaunchDirectory): making and removing a directory
// costs more than perl needs to run a small script, and most programs never
// need one.
const std::string& LaunchDirectory();
// Makes the directory (mode 0700) unless it stands already as ours. False
// when it cannot be made, or something else stands at its name.
bool EnsureLaunchDirectory();
// Whether this process chose the launch directory. A child forked by the
// program shares the directory with its parent and must leave it alone.
bool IsLaunchOwner();
// Whether a launch directory was chosen in this process or an ancestor.
bool LaunchDirectoryChosen();

// "perl" in the launch directory, pointing to this executable: the
// program's $^X. Named by a launch in archive mode (NameInterpreterLink);
// empty otherwise. Made when the program first starts another program, or
// looks at $^X.
void NameInterpreterLink();
const std::string& InterpreterLink();
// Makes the interpreter link (and the launch directory) unless they stand
// already. False when they cannot be made, or no link was named.
bool EnsureInterpreterLink();

// Forgets the settled directories and the link, removing the launch
// directory when it was made empty (tests).
void ResetLaunchDirectoryForTesting();

#endif  // TARVONIX_LAUNCHER_LAUNCH_DIRECTORY_H_
