// The process calls of the program: fork, exec and _exit. Every process of
// the program shares the launch's files, and the last one to end removes
// them (launch_files.h).
#include "launcher/launch_directory.h"
#include "launcher/launch_files.h"
#include "platform/processes.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

#include <stdarg.h>
#include <unistd.h>

#include <vector>

extern "C" {
int __real_execv(const char* path, char* const argv[]);
int __real_execvp(const char* file, char* const argv[]);
pid_t __real_fork();

int __wrap_execv(const char* path, char* const argv[]);
int __wrap_execvp(const char* file, char* const argv[]);
int __wrap_execl(const char* path, const char* arg, ...);
pid_t __wrap_fork();
}

// Whatever the program starts may be $^X, the interpreter link: it is made
// here, the first time it can be needed, not at every launch. A process that
// runs exec stops using the launch's files (see BeforeExec in launch_files.h).
static void BeforeExecHook() {
  if (!hooks::InArchiveMode()) return;
  EnsureInterpreterLink();
  BeforeExec();
}

static void AfterFailedExecHook() {
  if (hooks::InArchiveMode()) AfterFailedExec();
}

extern "C" int __wrap_execv(const char* path, char* const argv[]) {
  BeforeExecHook();
  int result = __real_execv(path, argv);
  AfterFailedExecHook();
  return result;
}

extern "C" int __wrap_execvp(const char* file, char* const argv[]) {
  BeforeExecHook();
  int result = __real_execvp(file, argv);
  AfterFailedExecHook();
  return result;
}

// Every process the program forks shares the launch's files: it is counted
// before it exists, so that its parent cannot remove them under it. The
// directory is made before the first fork, so that every process of the
// program holds its lock and is in its table; $^X's file is made by the
// first process that starts another program, or looks at $^X.
extern "C" pid_t __wrap_fork() {
  if (hooks::InArchiveMode()) EnsureLaunchDirectory();
  BeforeFork();
  pid_t pid = __real_fork();
  if (pid < 0) AfterFailedFork();
  if (pid > 0) AfterFork(pid);
  return pid;
}

// A process that ends with _exit (perl's child after a failed exec,
// POSIX::_exit as IPC::Open3 uses it) still stops using the launch's files.
// Defined here rather than wrapped: the executable exports it, so the XS
// modules' calls (POSIX.so) come here too, not only libperl's.
extern "C" [[noreturn]] void _exit(int status) {
  BeforeImmediateExit();
  platform::ExitProcessNow(status);
}

extern "C" [[noreturn]] void _Exit(int status) { _exit(status); }

// perl runs shell commands with execl(sh, "sh", "-c", command, NULL).
extern "C" int __wrap_execl(const char* path, const char* arg, ...) {
  std::vector<char*> argv{const_cast<char*>(arg)};
  va_list args;
  va_start(args, arg);
  while (argv.back() != nullptr) argv.push_back(va_arg(args, char*));
  va_end(args);
  return __wrap_execv(path, argv.data());
}
