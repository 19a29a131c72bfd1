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

// Opens the directory at `path`, never through a symlink, when it is a
// private directory of this user (as MakePrivateDirectoryIn makes them);
// kNoFile otherwise.
File OpenPrivateDirectory(const std::string& path);

// A new file with no name in the directory `directory`, open for reading
// and writing and readable by this user alone: nobody can open it by a
// name, and it is gone when its last descriptor closes. Where the file
// system cannot make a file without a name, one is made under an
// unpredictable name and unlinked at once. kNoFile with errno on failure.
File NewUnnamedFileIn(File directory, bool close_on_exec);

// Removes every directory in `parent` named `prefix`... that belongs to this
// user, carries a lock file, whose lock nobody holds and for which
// `still_used` (given the directory's descriptor; may be null) does not say
// otherwise: what programs that ended without their clean-up (kill -9, a
// crash) left behind. A process may have let go of the lock while it still
// uses its directory (a daemon closes every descriptor it inherited), which
// `still_used` tells. Directories without a lock file are left alone.
void RemoveUnusedPrivateDirectories(const std::string& parent, const std::string& prefix,
                                    bool (*still_used)(File directory) = nullptr);

// Memory shared with every process this one forks, in a new file `name` of
// the directory `directory`: other programs can read what it holds
// (ReadFileIn). Zeroed; nullptr when the file cannot be made or mapped.
void* MapSharedFileIn(File directory, const char* name, size_t size);
// Reads up to `max` bytes of the file `name` (not a link) in the directory
// `directory`. False when it cannot be opened or read.
bool ReadFileIn(File directory, const char* name, size_t max, std::string* bytes);

// Removes everything below the directory `directory` (not following links)
// and then `name` in `parent_directory`. Async-signal-safe enough for a
// handler that the process is about to die in (no allocation).
void RemoveTreeAt(File parent_directory, const char* name);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_PRIVATE_DIRECTORIES_H_
