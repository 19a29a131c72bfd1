// Process entry of tarvonix-run.exe, and the binding of the launch sequence
// to the perl DLL.
//
// XS modules on Windows are DLLs that import their perl API from
// perl536.dll by name, so the interpreter must be that DLL: an interpreter
// linked into the executable would not be the one they call. The executable
// reaches the DLL through a delay-load import library: nothing of it is
// needed before the first perl call, which comes after the launch has found
// the archive. The first call loads the DLL, from the archive when the
// archive holds it (written to the launch directory with the libraries it
// imports), else from beside the executable or the search path (the plain
// runtime, a perl host). Windows matches loaded modules by file name, so the
// delayed imports and every XS module bind to the DLL loaded then.
//
// No C library call of perl's headers (stdio, getenv: perl maps them to its
// DLL) runs before that: the OS layer does the launch's work.
#include "launcher/archived_libraries.h"
#include "launcher/hooks/host_tables_windows.h"
#include "launcher/hooks/interpreter_hooks.h"
#include "launcher/interpreter_calls.h"
#include "launcher/launch.h"
#include "platform/console.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "runtime/configuration.h"
#include "runtime/entry_lookup.h"

#include <string>

#include <EXTERN.h>
#include <perl.h>

// windows.h (through perl.h) would make the OS layer's name LoadLibraryA.
#undef LoadLibrary


namespace {

// The process's own command line, for perl's start-up.
int g_argc = 0;
char** g_argv = nullptr;
char** g_env = nullptr;
bool g_perl_started = false;
void* g_perl_library = nullptr;

// The perl DLL of a package is its archive's; the plain runtime's stands
// beside it. Never one found by name: Windows would look in the current
// directory and along PATH too, where anyone may have put a perl536.dll.
bool LoadPerlLibrary() {
  std::string path;
  if (CurrentConfiguration().mode == ArchiveMode::kArchive) {
    archive::EntryHeader entry;
    if (!FindNamedEntry(TARVONIX_PERL_DLL, &entry)) {
      platform::PrintStderr("tarvonix: this package holds no %s\n", TARVONIX_PERL_DLL);
      return false;
    }
    path = ArchivedLibraryFile(entry);
    if (path.empty()) return false;  // said on standard error
  } else {
    path = platform::JoinPath(platform::DirectoryOf(platform::ExecutablePath()), TARVONIX_PERL_DLL);
  }
  // The runtime DLLs it imports that stand beside it are loaded by their
  // own paths first: each library written out is then held once by the
  // runtime, which is what clean-up releases.
  void* library = platform::LoadLibraryWithSiblings(path, 0);
  if (library == nullptr) {
    platform::PrintStderr("tarvonix: cannot load %s: %s\n", path.c_str(),
                          platform::LastErrorText().c_str());
    return false;
  }
  g_perl_library = library;
  std::string error;
  if (!InstallHostTables(library, &error)) {
    platform::PrintStderr("tarvonix: %s\n", error.c_str());
    return false;
  }
  return true;
}

void* PerlAlloc() {
  if (!LoadPerlLibrary()) return nullptr;
  PERL_SYS_INIT3(&g_argc, &g_argv, &g_env);
  g_perl_started = true;
  // The first call bound the delayed imports, which took a reference of
  // their own on the DLL: ours goes, so that the DLL ends the run loaded
  // once, as clean-up expects of every library it wrote (it then unloads
  // the DLL and deletes its file).
  platform::ReleaseLibrary(g_perl_library);
  InstallInterpreterHooks();
  return perl_alloc();
}

int PerlDestruct(void* interpreter) { return perl_destruct(static_cast<PerlInterpreter*>(interpreter)); }

// The last perl call: clean-up unloads the DLL afterwards.
void PerlFree(void* interpreter) {
  perl_free(static_cast<PerlInterpreter*>(interpreter));
  if (g_perl_started) PERL_SYS_TERM();
  g_perl_started = false;
}

const InterpreterLibrary kPerlLibrary = {PerlAlloc,  PerlConstruct, PerlParse,
                                         PerlRun,    PerlDestruct,  PerlFree};

}  // namespace

int main(int argc, char** argv, char** env) {
  g_argc = argc;
  g_argv = argv;
  g_env = env;
  return RunLaunch(argc, argv, kPerlLibrary, BootStaticExtensions);
}
