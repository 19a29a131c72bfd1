// The runtime's configuration: what the launch found out at start (LOAD.INI
// switches, the mode, the program's main script), set once before the
// interpreter exists and only read afterwards. The archive itself is the
// run's OpenedArchive (opened_archive.h).
#ifndef TARVONIX_RUNTIME_CONFIGURATION_H_
#define TARVONIX_RUNTIME_CONFIGURATION_H_

#include <string>

enum class ArchiveMode {
  // No archive file was opened: OpenScript reports the error line at every
  // open and falls back to the disk.
  kNoArchiveFile,
  // The file holds no archive: the runtime is a plain perl.
  kStandAlone,
  // Modules and the main script are served from the archive.
  kArchive,
};

struct Configuration {
  // Developer switches from section OPTIONS of LOAD.INI in the current
  // directory.
  int debug = 0;           // start-up lines
  int debug2 = 0;          // OpenScript: trace every open
  int debug_found = 0;     // OpenScript: trace files found
  int debug_notfound = 0;  // OpenScript: trace files not found
  int debug_win32 = 0;     // trace lines of the interpreter's file routines
  std::string source_file; // another file to take the archive from
  // This executable's own file, found once at start (empty when it cannot be).
  std::string executable_path;

  ArchiveMode mode = ArchiveMode::kNoArchiveFile;
  // The program's main script: the options line's last word.
  std::string main_script;
  // Started as "perl" (through the $^X link): the program's interpreter for
  // the scripts it runs, not the program itself. Such a launch prints no
  // advice lines: they would land in the output the program reads from its
  // child.
  bool acting_as_interpreter = false;

  bool advice_lines() const { return !acting_as_interpreter; }
};

// Set once by the launch (and by tests).
void SetConfiguration(const Configuration& configuration);
const Configuration& CurrentConfiguration();

#endif  // TARVONIX_RUNTIME_CONFIGURATION_H_
