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

// This launch's private directory inside TempDirectory(), created (mode
// 0700, unpredictable name) at the first call. It is the command line's
// temporary entry and where native libraries are written. When it cannot be
// created, TempDirectory() itself stands in the command line and nothing is
// written. `created` tells which.
const std::string& LaunchDirectory(bool* created = nullptr);
// Whether LaunchDirectory() made a directory that clean-up must remove.
bool LaunchDirectoryCreated();
// Whether this process made the launch directory. A child forked by the
// program shares the directory with its parent and must leave it alone.
bool IsLaunchOwner();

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
