#include "launcher/interpreter_calls.h"

#include "launcher/hooks/interpreter_hooks.h"

#include <EXTERN.h>
#include <perl.h>

EXTERN_C void boot_DynaLoader(pTHX_ CV* cv);

namespace {

ExtensionInitialiser g_initialiser = nullptr;
void* g_parsing = nullptr;  // the interpreter perl_parse works on

// perl calls this while parsing, once the include list is set up and before
// the program is compiled. (Its argument exists only in a threaded perl.)
void XsInitTrampoline(pTHX) { g_initialiser(g_parsing); }

}  // namespace

void PerlConstruct(void* interpreter) {
  PerlInterpreter* my_perl = static_cast<PerlInterpreter*>(interpreter);
  perl_construct(my_perl);
  PL_perl_destruct_level = 0;
  // END blocks run while the interpreter is destroyed, so that they also run
  // after a failed parse, exactly as under the perl command.
  PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
  InterpreterConstructed(my_perl);
}

int PerlParse(void* interpreter, ExtensionInitialiser init, int argc, char** argv, char** env) {
  g_initialiser = init;
  g_parsing = interpreter;
  return perl_parse(static_cast<PerlInterpreter*>(interpreter), XsInitTrampoline, argc, argv, env);
}

int PerlRun(void* interpreter) {
  InterpreterRunning(interpreter);
  return perl_run(static_cast<PerlInterpreter*>(interpreter));
}

void BootStaticExtensions(void* interpreter) {
  PerlInterpreter* my_perl = static_cast<PerlInterpreter*>(interpreter);
  newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, "tarvonix-run/launcher/interpreter_calls.cc");
  InterpreterParsing(my_perl);
}
