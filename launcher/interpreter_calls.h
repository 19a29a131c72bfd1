// The calls of the interpreter's life cycle that are the same on every
// system, for the entry points (main.cc, main_windows.cc) to put in their
// InterpreterLibrary with the ones that differ (allocation, destruction).
#ifndef TARVONIX_LAUNCHER_INTERPRETER_CALLS_H_
#define TARVONIX_LAUNCHER_INTERPRETER_CALLS_H_

#include "launcher/interpreter_host.h"

void PerlConstruct(void* interpreter);
int PerlParse(void* interpreter, ExtensionInitialiser init, int argc, char** argv, char** env);
int PerlRun(void* interpreter);
// The extension initialiser perl calls while parsing: DynaLoader is the one
// extension linked in (on Windows, part of perl's DLL); every other one is
// loaded through it.
void BootStaticExtensions(void* interpreter);

#endif  // TARVONIX_LAUNCHER_INTERPRETER_CALLS_H_
