// Process entry of tarvonix-run, and the binding of the launch sequence to
// the perl library linked into this executable (as plain as perl's own
// perlmain.c, which this follows).
#include "launcher/hooks/interpreter_hooks.h"
#include "launcher/interpreter_calls.h"
#include "launcher/hooks/library_definitions.h"
#include "launcher/launch.h"
#include "platform/system_calls_linux.h"

#include <EXTERN.h>
#include <perl.h>

#include <csignal>

// The C library's own functions behind the calls that the interpreter hooks
// wrap (the linker's --wrap names them so); the file calls the executable
// defines itself come from hooks::Library().
extern "C" {
void* __real_dlopen(const char* file, int mode);
pid_t __real_fork();
}

namespace {

void* PerlAlloc() { return perl_alloc(); }

int PerlDestruct(void* interpreter) {
  PerlInterpreter* my_perl = static_cast<PerlInterpreter*>(interpreter);
  // The interpreter's signal handler must not outlive it. perl installs it
  // only for a signal whose %SIG entry the program set, which perl then
  // names in PL_psig_name (made with %SIG): the system is asked about those
  // alone, not about each of its sixty-odd signals (perl's own main asks
  // about every one). Where threads were loaded another interpreter may
  // have set one: every signal is asked about then.
  const bool every_signal = PL_threadhook != Perl_nothreadhook;
  for (int i = 1; PL_sig_name[i]; i++) {
    if (!every_signal && (PL_psig_name == nullptr || PL_psig_name[PL_sig_num[i]] == nullptr)) continue;
    if (rsignal_state(PL_sig_num[i]) == (Sighandler_t)PL_csighandlerp)
      rsignal(PL_sig_num[i], (Sighandler_t)SIG_DFL);
  }
  return perl_destruct(my_perl);
}

void PerlFree(void* interpreter) { perl_free(static_cast<PerlInterpreter*>(interpreter)); }

const InterpreterLibrary kPerlLibrary = {PerlAlloc,  PerlConstruct, PerlParse,
                                         PerlRun,    PerlDestruct,  PerlFree};

}  // namespace

int main(int argc, char** argv, char** env) {
  // The runtime's own file and process calls go straight to the C library,
  // never through the hooks.
  const hooks::LibraryDefinitions& library = hooks::Library();
  platform::SetSystemCalls({library.open64, library.stat64, library.lstat64, library.opendir,
                            __real_dlopen, __real_fork});
  PERL_SYS_INIT3(&argc, &argv, &env);
#if defined(USE_ITHREADS)
  // As perlmain.c: the interpreter's mutexes must survive fork().
  PTHREAD_ATFORK(Perl_atfork_lock, Perl_atfork_unlock, Perl_atfork_unlock);
#endif
  PERL_SYS_FPU_INIT;
  InstallInterpreterHooks();
  int status = RunLaunch(argc, argv, kPerlLibrary, BootStaticExtensions);
  PERL_SYS_TERM();
  return status;
}
