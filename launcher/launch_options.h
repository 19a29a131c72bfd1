// The start-up scan: LOAD.INI switches, which file holds the archive,
// stand-alone or archive mode, the interpreter's command line, native
// libraries written out, and the storage layer configured.
#ifndef TARVONIX_LAUNCHER_LAUNCH_OPTIONS_H_
#define TARVONIX_LAUNCHER_LAUNCH_OPTIONS_H_

#include <cstdint>
#include <string>

// Developer switches from section OPTIONS of LOAD.INI in the current
// directory. Written once at the start of PrepareLaunch.
struct LaunchOptions {
  int debug = 0;           // start-up lines
  int debug2 = 0;          // OpenScript: trace every open
  int debug_found = 0;     // OpenScript: trace files found
  int debug_notfound = 0;  // OpenScript: trace files not found
  int debug_win32 = 0;     // trace lines of the interpreter's file routines
  std::string sourceFile;  // another file to take the archive from
};

const LaunchOptions& CurrentLaunchOptions();

// Start-up state, fixed once PrepareLaunch returns.
struct LaunchState {
  std::string archive_path;  // the executable, or sourceFile
  int stand_alone = 0;       // StandAloneMode: the archive file has no archive
  bool archive_opened = false;
  int64_t directory_offset = 0;
  std::string options_line;  // OptionsLine
  // Started as "perl" (through interpreter_link): the program's interpreter
  // for the scripts it runs through $^X, not the program itself.
  bool acting_as_interpreter = false;
  // "perl" in the launch directory, pointing to this executable: the
  // program's $^X. Made when the program first starts another program
  // (EnsureInterpreterLink); empty in stand-alone mode.
  std::string interpreter_link;
};
const LaunchState& CurrentLaunchState();

// Runs the start-up scan. In archive mode replaces argc/argv with the
// interpreter command line. Never stops the launch.
void PrepareLaunch(int& argc, char**& argv);

// Makes the interpreter link (and the launch directory) unless they stand
// already. False when they cannot be made.
bool EnsureInterpreterLink();

// Back to the state before any launch (tests).
void ResetLaunchForTesting();

#endif  // TARVONIX_LAUNCHER_LAUNCH_OPTIONS_H_
