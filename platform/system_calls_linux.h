// The C library calls of the OS layer that the runtime's interpreter hooks
// also intercept, reached through one table of function pointers.
//
// tarvonix-run defines open64, stat64, lstat64 and opendir itself and is
// linked with --wrap for dlopen and fork, so that perl's calls reach the
// hooks; a plain reference to those functions from our own code would land
// in the hooks too. The runtime's main therefore fills this table with the
// C library's own functions before anything else runs, and the OS layer calls only through it: the
// runtime's own file and process calls never pass through a hook. Elsewhere
// (the packer, the tests) the table holds the C library's functions. Tests
// may put failing functions in to provoke errors the OS rarely gives.
#ifndef TARVONIX_PLATFORM_SYSTEM_CALLS_LINUX_H_
#define TARVONIX_PLATFORM_SYSTEM_CALLS_LINUX_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

struct SystemCalls {
  int (*open64)(const char* path, int flags, ...);
  int (*stat64)(const char* path, struct stat64* st);
  int (*lstat64)(const char* path, struct stat64* st);
  DIR* (*opendir)(const char* name);
  void* (*dlopen)(const char* file, int mode);
  pid_t (*fork)();
};

// The table in use.
const SystemCalls& Calls();
// Replaces the table (the runtime's main; tests). Not thread-safe: done
// before any thread is started.
void SetSystemCalls(const SystemCalls& calls);
// The C library's own functions.
SystemCalls LibraryCalls();

}  // namespace platform

#endif  // TARVONIX_PLATFORM_SYSTEM_CALLS_LINUX_H_
