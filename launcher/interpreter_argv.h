// The interpreter's command line in archive mode:
//   argv[0] -I TARVONIX_STORAGE -I lib/site
//   <options-line words...> <user arguments not starting with "-tvx_">
// (the launch directory joins the include list between the two while perl
// parses: InterpreterParsing).
#ifndef TARVONIX_LAUNCHER_INTERPRETER_ARGV_H_
#define TARVONIX_LAUNCHER_INTERPRETER_ARGV_H_

#include <string>
#include <vector>

// Builds InterpreterArgv from the process's arguments and the options line
// and replaces argc/argv with it.
void BuildInterpreterArgv(int& argc, char**& argv, const std::string& options_line);
// Releases InterpreterArgv (nothing when none was built).
void ReleaseInterpreterArgv();

// Releases the vector and forgets the launch directory (tests).
void ResetInterpreterArgvForTesting();

#endif  // TARVONIX_LAUNCHER_INTERPRETER_ARGV_H_
