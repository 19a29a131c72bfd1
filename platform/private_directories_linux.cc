// Private directories in shared temporary directories (Linux).
#include "platform/private_directories.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "platform/paths.h"
#include "platform/system_calls_linux.h"

namespace platform {

namespace {


// Why a directory on the way to a temporary directory lets others change
// what lies below it; empty when it does not.
std::string OthersCanChange(const std::string& path, const struct stat64& st) {
  // Symlinks cannot reach here, since the caller lstats the components of a realpath result; a
  // component swapped for a symlink since then fails as not a directory.
  if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
  // The owner must be this effective user or root: /tmp owned by root passes, while a directory of
  // uid 1001 seen by uid 1000 fails.
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  // 022 is the group and other write bits: mode 1777 passes through the sticky bit, 0775 fails and
  // 0755 passes.
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
    return path + " is writable by others and not sticky";
  return std::string();
}

}  // namespace

bool IsSafeTemporaryDirectory(const std::string& path, std::string* resolved,
                              std::string* reason) {
  if (path.empty()) {
    *reason = "the name is empty";
    return false;
  }
  char buffer[PATH_MAX];
  // realpath resolves every symlink and "..", so the loop checks the directories actually reached;
  // it fails when the path does not exist.
  if (::realpath(path.c_str(), buffer) == nullptr) {
    *reason = path + ": " + ::strerror(errno);
    return false;
  }
  const std::string real(buffer);
  // Every directory from the root down: one that others may write without
  // the sticky bit lets them rename or replace what lies below it.
  size_t end = 0;
  // For "/tmp/x" the loop checks "/" (end 0), then "/tmp" (end 4), then "/tmp/x" (end 6, the size)
  // and stops.
  for (;;) {
    const std::string prefix = end == 0 ? std::string("/") : real.substr(0, end);
    struct stat64 st;
    if (Calls().lstat64(prefix.c_str(), &st) != 0) {
      *reason = prefix + ": " + ::strerror(errno);
      return false;
    }
    const std::string problem = OthersCanChange(prefix, st);
    if (!problem.empty()) {
      *reason = problem;
      return false;
    }
    if (end >= real.size()) break;
    end = real.find('/', end + 1);
    if (end == std::string::npos) end = real.size();
  }
  *resolved = real;
  return true;
}

File MakePrivateDirectoryIn(const std::string& parent, const std::string& name,
                            std::string* reason) {
  const std::string path = JoinPath(parent, name);
  // The parent is opened once, so mkdirat and openat act in the same directory even if the
  // parent's path is renamed in between.
  const int parent_fd = Calls().open64(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    *reason = "cannot open the temporary directory " + parent + ": " + ::strerror(errno);
    return kNoFile;
  }
  // mkdirat fails with EEXIST when anything already has the name, so a directory or symlink placed
  // there beforehand is never adopted.
  if (::mkdirat(parent_fd, name.c_str(), 0700) != 0) {
    *reason = "cannot make the directory " + path + ": " + ::strerror(errno);
    ::close(parent_fd);
    return kNoFile;
  }
  // O_NOFOLLOW: if the new directory was swapped for a symlink, opening fails instead of following
  // it.
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Saved because close may change errno before the message is built.
  const int saved = errno;
  ::close(parent_fd);
  if (fd < 0) {
    *reason = "cannot open the directory " + path + ": " + ::strerror(saved);
    return kNoFile;
  }
  struct stat st;
  // Checked on the open descriptor: owned by this user, with no group or other permission bit, so
  // a umask cannot loosen it unnoticed.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    *reason = path + " is not a private directory of this user";
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

File CreateUserLock(File directory) {
  // Made under a temporary name and renamed once locked: a lock file found
  // under its own name is always held by its makers, however soon another
  // process looks.
  ::unlinkat(directory, kUserLockTemporaryName, 0);
  // A temporary name left by an earlier failed attempt was just unlinked, so that O_EXCL can
  // succeed; O_EXCL and O_NOFOLLOW refuse any file or symlink placed there since.
  const int fd = ::openat(directory, kUserLockTemporaryName,
                          O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kNoFile;
  // The shared lock comes before the rename, and renameat replaces any older lock file; on either
  // failure the temporary name is removed.
  if (::flock(fd, LOCK_SH) != 0 ||
      ::renameat(directory, kUserLockTemporaryName, directory, kUserLockName) != 0) {
    ::unlinkat(directory, kUserLockTemporaryName, 0);
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

File LockIfUnused(File directory, File own) {
  // Closing `own` drops this process's shared lock on that description unless a forked child still
  // holds it; otherwise it would block the exclusive lock below.
  if (own >= 0) ::close(own);
  const int fd = ::openat(directory, kUserLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // No lock file means kNoFile, so directories without one are never treated as unused.
  if (fd < 0) return kNoFile;
  // LOCK_NB: any shared holder makes this fail at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

File OpenPrivateDirectory(const std::string& path) {
  // The same ownership and mode check as MakePrivateDirectoryIn; O_NOFOLLOW refuses a symlink at
  // the last component.
  const int fd = Calls().open64(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

File NewUnnamedFileIn(File directory, bool close_on_exec) {
  const int cloexec = close_on_exec ? O_CLOEXEC : 0;
  int fd = ::openat(directory, ".", O_TMPFILE | O_RDWR | cloexec, 0600);
  // EOPNOTSUPP means a file system without O_TMPFILE, while EISDIR and EINVAL are what kernels
  // that do not know the flag report; any other failure returns at once with its errno.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a name nobody can guess, gone
  // before anything else can look.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = ".unnamed-" + RandomName(16);
    // Only EEXIST is retried, with up to 16 fresh names.
    fd = ::openat(directory, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | cloexec, 0600);
    if (fd >= 0) {
      ::unlinkat(directory, name.c_str(), 0);
      return fd;
    }
    if (errno != EEXIST) return kNoFile;
  }
  return kNoFile;
}

void RemoveTreeAt(File parent_directory, const char* name) {
  // A non-directory, a symlink included (O_NOFOLLOW), is unlinked as a plain name.
  const int fd = ::openat(parent_directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent_directory, name, 0);
    return;
  }
  alignas(8) char buffer[4096];
  for (;;) {
    // A raw getdents64 into a stack buffer allocates nothing, unlike opendir.
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    // Once the directory is empty, a pass sees only "." and "..", so `removed` stays false and the
    // next read returns 0.
    if (got <= 0) break;
    bool removed = false;
    for (long at = 0; at < got;) {
      // Mirrors the kernel's linux_dirent64 record: inode, offset, record length, type, name.
      struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const Entry* entry = reinterpret_cast<const Entry*>(buffer + at);
      // The record length includes padding, so `at` lands on the next record.
      at += entry->length;
      if (strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0) continue;
      // On file systems that report DT_UNKNOWN, unlinkat on a directory fails with EISDIR, and the
      // else branch recurses instead.
      if (entry->type == DT_DIR) {
        RemoveTreeAt(fd, entry->name);
      } else if (::unlinkat(fd, entry->name, 0) != 0 && errno == EISDIR) {
        RemoveTreeAt(fd, entry->name);
      }
      removed = true;
    }
    // Entries were removed while listing: list again from the start.
    if (removed) ::lseek(fd, 0, SEEK_SET);
  }
  ::close(fd);
  ::unlinkat(parent_directory, name, AT_REMOVEDIR);
}

void* MapSharedFileIn(File directory, const char* name, size_t size) {
  const int fd = ::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  void* memory = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
    memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (memory == MAP_FAILED) {
    ::unlinkat(directory, name, 0);
    return nullptr;
  }
  return memory;
}

bool ReadFileIn(File directory, const char* name, size_t max, std::string* bytes) {
  const int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->resize(max);
  const int64_t got = ReadAt(fd, bytes->data(), max, 0);
  ::close(fd);
  if (got < 0) return false;
  bytes->resize(static_cast<size_t>(got));
  return true;
}

void RemoveUnusedPrivateDirectories(const std::string& parent, const std::string& prefix,
                                    bool (*still_used)(File directory)) {
  const int parent_fd = Calls().open64(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return;
  // closedir closes the descriptor fdopendir was given, so the dup keeps parent_fd open for the
  // *at calls below.
  DIR* listing = ::fdopendir(::dup(parent_fd));
  if (listing == nullptr) {
    ::close(parent_fd);
    return;
  }
  // Names are gathered first, since removing entries while readdir is still reading could skip
  // some.
  std::vector<std::string> candidates;
  while (struct dirent* e = ::readdir(listing)) {
    if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) candidates.emplace_back(e->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : candidates) {
    struct stat st;
    // Checked without following symlinks: only real directories of this user with no group or
    // other bits, as MakePrivateDirectoryIn makes them.
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
      continue;
    const int directory = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) continue;
    // Held exclusively while the tree goes: no process can take it up again.
    const File lock = LockIfUnused(directory, kNoFile);
    // still_used is asked only once the lock is held, so it never sees a directory that another
    // process still locks.
    const bool used = lock != kNoFile && still_used != nullptr && still_used(directory);
    ::close(directory);
    if (lock == kNoFile) continue;
    if (used) {
      ::close(lock);
      continue;
    }
    // The exclusive lock stays held throughout the removal; its descriptor is closed only after
    // the file is gone.
    RemoveTreeAt(parent_fd, name.c_str());
    ::close(lock);
  }
  ::close(parent_fd);
}

}  // namespace platform
