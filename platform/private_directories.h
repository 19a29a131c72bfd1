// Private directories in shared temporary directories: whether a temporary
// directory is safe to work in, making a private directory there and working
// relative to its descriptor, the lock that tells whether any process still
// uses one, and removing those whose processes are all gone.
#ifndef TARVONIX_PLATFORM_PRIVATE_DIRECTORIES_H_
#define TARVONIX_PLATFORM_PRIVATE_DIRECTORIES_H_

#include <string>

#include "platform/files.h"

namespace platform {

// Whether files may be made safely below `path`: `path` leads (through any
// symlinks) to a directory, and it and every directory above it is owned by
// this user or root and writable by nobody else unless sticky (so nobody else
// can rename or replace anything on the way). On success `resolved` is the
// path without symlinks; otherwise `reason` says why not.
bool IsSafeTemporaryDirectory(const std::string& path, std::string* resolved,
                              std::string* reason);

// Makes `name` (mode 0700) in the directory `parent` and opens it without
// following links: the descriptor of a directory of this user that nobody
// else can enter; kNoFile with `reason` on failure (also when something
// else stands at the name).
File MakePrivateDirectoryIn(const std::string& parent, const std::string& name,
                            std::string* reason);

// The lock file in a private directory: every process that uses the
// directory holds a shared lock on one open description of it (forked
// children share it), so that a lock nobody holds means nobody uses it.
constexpr char kUserLockName[] = ".lock";
// The name the lock file is made under before it takes its own.
constexpr char kUserLockTemporaryName[] = ".lock.new";
// Creates the lock file in the directory `directory` and takes the shared
// lock; it appears under its name only once locked. The descriptor (closed
// on exec), or kNoFile.
File CreateUserLock(File directory);
// Whether no process but those holding `own` (closed here, may be kNoFile)
// holds the lock of `directory`. When true, the returned descriptor holds
// the lock exclusively until closed (kNoFile when false). Async-signal-safe.
File LockIfUnused(File directory, File own);

// Removes every directory in `parent` named `prefix`... that belongs to this
// user, carries a lock file and whose lock nobody holds: what programs that
// ended without their clean-up (kill -9, a crash) left behind. Directories
// without a lock file are left alone.
void RemoveUnusedPrivateDirectories(const std::string& parent, const std::string& prefix);

// Removes everything below the directory `directory` (not following links)
// and then `name` in `parent_directory`. Async-signal-safe enough for a
// handler that the process is about to die in (no allocation).
void RemoveTreeAt(File parent_directory, const char* name);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_PRIVATE_DIRECTORIES_H_
