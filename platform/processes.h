// This process and others: the environment, the executable's own path,
// child programs, signals, memory shared with forked children and a watcher
// that outlives the process.
#ifndef TARVONIX_PLATFORM_PROCESSES_H_
#define TARVONIX_PLATFORM_PROCESSES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

// ---- Environment ---------------------------------------------------------

std::optional<std::string> GetEnvironment(const char* name);
void SetEnvironment(const char* name, const std::string& value);

// ---- The running program ------------------------------------------------

// Notes argv[0], which ExecutablePath may need (before its first call).
void NoteProgramName(const char* argv0);
// Full path of the running executable, without symlinks: the file whose
// image runs, found also without /proc and when the dynamic loader was
// started as a command. Empty when it cannot be found.
std::string ExecutablePath();
// Makes `path` a new name (a hard link) of the file whose image runs, the
// file this process started from, whatever happened to its own name since
// (moved, replaced, unless removed). False where the system cannot (no
// /proc, another file system, a file of another user).
bool LinkRunningExecutable(const std::string& path);
// Size of the executable image at the start of `file` (ELF on Linux, see
// elf.h; PE on Windows, see pe.h): anything after it was appended. 0 when the
// file is not an executable of this system's format.
int64_t ExecutableImageSize(File file);
// Where the interpreter's temporary files may go when the environment names
// no temporary directory.
std::string SystemTemporaryDirectory();

// ---- Child processes -----------------------------------------------------

// Runs the program arguments[0] (searched in PATH when it holds no "/") with
// `arguments` as its argument vector and waits for it. Its standard output
// and standard error are collected into `output` and `errors` when those are
// non-null, otherwise shared with this process; standard input is shared.
// Returns the exit status (128 + the signal number when a signal ended it),
// or -1 when the program could not be started.
int RunProgram(const std::vector<std::string>& arguments, std::string* output,
               std::string* errors);

// ---- Process ---------------------------------------------------------------

int ProcessId();
// Whether the process `id` exists (also one of another user). Async-signal-safe.
bool ProcessAlive(int id);
// Ends the process at once with `status`, as the _exit system call does:
// no exit handlers, no flushing.
[[noreturn]] void ExitProcessNow(int status);
// Calls `cleanup` when one of the signals that end a process by default
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2)
// arrives while its disposition is still the default; the signal then takes
// its default action. `cleanup` runs in a signal handler: it may only use
// async-signal-safe calls. Signals that are ignored stay ignored.
void OnTerminatingSignal(void (*cleanup)());
// Removes each path (a file or link with unlink, an empty directory with
// rmdir), in order, ignoring failures. Async-signal-safe.
void RemovePathsNow(const char* const* paths, size_t count);
// Zeroed memory shared with every process this one forks; nullptr on failure.
void* MapSharedMemory(size_t size);
// Starts a detached process that waits until this process has ended (also
// when it has become another program through exec) and then calls `action`.
// Not done for the first process of a PID namespace (a container's init),
// which would have to reap the waiting process itself. The waiting process
// keeps `keep` open (as descriptor 3) until it ends, so that a lock held
// through it stays held.
bool RunWhenProcessEnds(void (*action)(), File keep = kNoFile);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_PROCESSES_H_
