// The interpreter's command line in archive mode:
//   argv[0] -I TARVONIX_STORAGE -I <launch directory> -I lib/site
//   <options-line words...> <user arguments not starting with "-tvx_">
#ifndef TARVONIX_LAUNCHER_INTERPRETER_ARGV_H_
#define TARVONIX_LAUNCHER_INTERPRETER_ARGV_H_

#include <string>
#include <vector>

constexpr const char kStorageDirectory[] = "TARVONIX_STORAGE";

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

// Splits the options line on runs of spaces (only spaces separate words).
std::vector<std::string> SplitOptionsLine(const std::string& options_line);

// Builds InterpreterArgv from the process's arguments and the options line
// and replaces argc/argv with it.
void BuildInterpreterArgv(int& argc, char**& argv, const std::string& options_line);
// Releases InterpreterArgv (nothing when none was built).
void ReleaseInterpreterArgv();

// Forgets settled directories and the vector (tests).
void ResetInterpreterArgvForTesting();

#endif  // TARVONIX_LAUNCHER_INTERPRETER_ARGV_H_
