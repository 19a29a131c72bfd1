// The launch sequence, as the process entry runs it:
//
//   PrepareLaunch     LOAD.INI, which file holds the archive, stand-alone or
//                     archive mode, the interpreter's command line, native
//                     libraries written out, the runtime configured;
//   perl_alloc, perl_construct, perl_parse, perl_run, perl_destruct,
//   perl_free         the interpreter's own steps (InterpreterHost);
//   LaunchCleanup     the launch's files removed, the command line released.
#ifndef TARVONIX_LAUNCHER_LAUNCH_H_
#define TARVONIX_LAUNCHER_LAUNCH_H_

#include "archive/runtime_identity.h"
#include "launcher/interpreter_host.h"

// The packaging fields of this executable's own identity block, as the
// packer wrote them into its copy of the runtime (all clear in the runtime
// as built): defined beside the block (launcher/runtime_identity.cc).
archive::Packaging OwnPackaging();

// Runs the start-up scan and sets the runtime's configuration. In archive
// mode replaces argc/argv with the interpreter command line. `packaging`:
// what this executable's identity block says (OwnPackaging). A file that
// cannot be this program's, or a damaged one, ends the process with one
// line and status 1.
void PrepareLaunch(int& argc, char**& argv, const archive::Packaging& packaging = {});

// The whole launch. Returns the exit status; when no interpreter can be
// created the process removes what it wrote and ends at once with status 1.
int RunLaunch(int argc, char** argv, const InterpreterLibrary& library,
              ExtensionInitialiser init, const archive::Packaging& packaging = {});

#endif  // TARVONIX_LAUNCHER_LAUNCH_H_
