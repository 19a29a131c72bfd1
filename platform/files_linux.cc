// Files and directories (Linux).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/files.h"
#include "platform/files_linux.h"
#include "platform/paths.h"
#include "platform/system_calls_linux.h"

namespace platform {

File OpenForReading(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return kNoFile;
  }
  return Calls().open64(path.c_str(), O_RDONLY | O_CLOEXEC);
}

File CreateExclusive(const std::string& path) {
  return Calls().open64(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
}

bool SetMode(File file, int mode) { return ::fchmod(file, static_cast<mode_t>(mode)) == 0; }

void CloseFile(File file) {
  if (file >= 0) ::close(file);
}

namespace {

// Reads up to `n` bytes at `offset`, or at the current position when
// `offset` is negative. A regular file delivers everything up to its end in
// one read; loop anyway so that short reads (signals, pipes) look like one
// read to callers.
int64_t ReadUpTo(File file, void* buffer, size_t n, int64_t offset) {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = offset < 0 ? ::read(file, out + done, n - done)
                                 : ::pread(file, out + done, n - done,
                                           offset + static_cast<int64_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t Read(File file, void* buffer, size_t n) { return ReadUpTo(file, buffer, n, -1); }

int64_t ReadAt(File file, void* buffer, size_t n, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  return ReadUpTo(file, buffer, n, offset);
}

namespace {
// Set once copy_file_range has refused a pair of files: the copies here are
// all from the archive into memory files, a pair it refuses every time.
std::atomic<bool> g_copy_range_refused{false};
}  // namespace

int64_t CopyFileData(File from, int64_t offset, File to, int64_t n) {
  int64_t done = 0;
  // Decided once per copy: a refusal seen by another thread meanwhile does
  // not cut this copy short.
  if (!g_copy_range_refused.load(std::memory_order_relaxed)) {
    loff_t in_offset = offset;
    while (done < n) {
      const ssize_t copied =
          ::copy_file_range(from, &in_offset, to, nullptr, static_cast<size_t>(n - done), 0);
      if (copied < 0 && errno == EINTR) continue;
      if (copied == 0 || (copied < 0 && done > 0)) return done;
      if (copied < 0) {
        g_copy_range_refused.store(true, std::memory_order_relaxed);
        break;
      }
      done += copied;
    }
    if (done >= n) return done;
  }
  // Between file systems of different kinds (the archive and a memory file,
  // say) copy_file_range refuses; sendfile still copies inside the kernel,
  // into any file.
  while (done < n) {
    off_t from_offset = offset + done;
    const ssize_t sent = ::sendfile(to, from, &from_offset, static_cast<size_t>(n - done));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    done += sent;
  }
  if (done > 0) return done;
  // Not supported between these files: copy through a buffer.
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(n, 1 << 20)));
  while (done < n) {
    int64_t got = ReadAt(from, buffer.data(), static_cast<size_t>(std::min<int64_t>(n - done, buffer.size())), offset + done);
    if (got <= 0 || !WriteAll(to, buffer.data(), static_cast<size_t>(got))) break;
    done += got;
  }
  return done > 0 || n == 0 ? done : -1;
}

bool WriteAll(File file, const void* data, size_t n) {
  const char* in = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(file, in, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    in += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int64_t Seek(File file, int64_t offset, Whence whence) {
  int how = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(file, offset, how);
}

namespace {
void IdentityFromStat(const struct stat& st, FileIdentity* identity) {
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
  identity->size = st.st_size;
  identity->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity->owner = st.st_uid;
  identity->group = st.st_gid;
}
}  // namespace

bool QueryIdentity(File file, FileIdentity* identity) {
  struct stat st;
  if (::fstat(file, &st) != 0) return false;
  IdentityFromStat(st, identity);
  return true;
}


void FillStat(const VirtualFileStatus& status, struct stat64* st) {
  std::memset(st, 0, sizeof *st);
  st->st_dev = status.device;
  st->st_ino = status.inode;
  st->st_uid = status.owner;
  st->st_gid = status.group;
  st->st_blksize = 4096;
  const time_t seconds = static_cast<time_t>(status.modified_ns / 1000000000);
  const long nanoseconds = static_cast<long>(status.modified_ns % 1000000000);
  st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = seconds;
  st->st_mtim.tv_nsec = st->st_atim.tv_nsec = st->st_ctim.tv_nsec = nanoseconds;
  st->st_mode = status.directory ? S_IFDIR | 0555 : S_IFREG | 0444;
  st->st_nlink = static_cast<nlink_t>(status.links);
  st->st_size = status.size;
  st->st_blocks = (status.size + 511) / 512;
}

bool FileExists(const std::string& path) {
  struct stat64 st;
  return Calls().stat64(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat64 st;
  return Calls().lstat64(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSymlink(const std::string& path) {
  struct stat64 st;
  return Calls().lstat64(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegularFileNoFollow(const std::string& path) {
  struct stat64 st;
  return Calls().lstat64(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}


bool WriteWholeFile(const std::string& path, std::string_view contents, int mode) {
  File f = Calls().open64(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (f < 0) return false;
  bool ok = WriteAll(f, contents.data(), contents.size());
  ok = (::close(f) == 0) && ok;
  if (ok) ::chmod(path.c_str(), mode);
  return ok;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MakeSymlink(const std::string& target, const std::string& path) {
  return ::symlink(target.c_str(), path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

bool RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

std::optional<std::string> MakePrivateDirectory(const std::string& parent,
                                                const std::string& prefix) {
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the directory atomically with mode 0700 and a random name.
  if (::mkdtemp(buffer.data()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

bool IsOwnPrivateDirectory(const std::string& path) {
  struct stat64 st;
  return Calls().lstat64(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

File OpenTrustedFile(const std::string& path, int64_t* size, bool follow_links) {
  // Non-blocking, so that a FIFO (anyone can make one in a shared directory)
  // cannot hold the open; it is then refused as not a regular file.
  const File f = Calls().open64(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC |
                                                  (follow_links ? 0 : O_NOFOLLOW));
  if (f < 0) return kNoFile;
  struct stat st;
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
    CloseFile(f);
    return kNoFile;
  }
  *size = st.st_size;
  return f;
}

File OpenRegularFile(const std::string& path, std::string* reason, FileIdentity* identity) {
  const File f = Calls().open64(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) {
    *reason = errno == ELOOP ? "it is a symbolic link" : ::strerror(errno);
    return kNoFile;
  }
  struct stat st;
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "it is not a regular file";
    CloseFile(f);
    return kNoFile;
  }
  if (identity != nullptr) IdentityFromStat(st, identity);
  return f;
}

void RandomBytes(void* buffer, size_t length) {
  char* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::getrandom(bytes + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(got);
  }
  if (done < length) {
    // No getrandom (old kernel, a filter): the device, and failing that
    // the clock and the process id, so that names never repeat.
    File urandom = OpenForReading("/dev/urandom");
    if (urandom != kNoFile) {
      int64_t got = Read(urandom, bytes + done, length - done);
      if (got > 0) done += static_cast<size_t>(got);
      CloseFile(urandom);
    }
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                   (static_cast<uint64_t>(::getpid()) << 40);
    for (size_t i = done; i < length; ++i) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      bytes[i] = static_cast<char>(mix >> 56);
    }
  }
}


void RemoveTree(const std::string& path) {
  struct stat64 st;
  if (Calls().lstat64(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : ListDirectory(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::optional<std::string> CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

std::optional<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::optional<std::string> cwd = CurrentDirectory();
  if (!cwd || path.empty()) return cwd;
  return JoinPath(*cwd, path);
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = Calls().opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* e = ::readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::FILE* OpenStream(const char* path, const char* mode) {
  // fopen's flags for its modes, opened through the table and then wrapped.
  int flags = O_RDONLY;
  const bool plus = std::strchr(mode, '+') != nullptr;
  if (mode[0] == 'w') flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  else if (mode[0] == 'a') flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  else if (plus) flags = O_RDWR;
  if (std::strchr(mode, 'e') != nullptr) flags |= O_CLOEXEC;
  if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  const int fd = Calls().open64(path, flags, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}

File DuplicateFile(File file, bool close_on_exec) {
  return ::fcntl(file, close_on_exec ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
}

File KeepOutOfTheWay(File file) {
  if (file < 0) return file;
  const int moved = ::fcntl(file, F_DUPFD_CLOEXEC, 512);
  if (moved < 0) return file;
  ::close(file);
  return moved;
}

File StreamFile(std::FILE* stream) { return ::fileno(stream); }



namespace {
// Writes all `n` bytes at `offset` without moving the file's position.
bool WriteAllAt(File file, const char* data, size_t n, int64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(file, data, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    offset += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void AddAllSeals(File file) {
  ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
}
}  // namespace

File MakeMemoryFile(const char* name, const void* data, size_t n, bool close_on_exec) {
  const File fd = NewMemoryFile(name, /*executable=*/false, close_on_exec);
  if (fd == kNoFile) return kNoFile;
  // Written in place, so the position never leaves the start: one call
  // fewer per module served than a write and a rewind.
  if (!WriteAllAt(fd, static_cast<const char*>(data), n, 0)) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return kNoFile;
  }
  AddAllSeals(fd);
  return fd;
}

MappedRegion::MappedRegion(File file, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0) return;
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  const int64_t start = offset / page * page;
  const size_t mapped = static_cast<size_t>(offset - start + length);
  void* p = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, file, start);
  if (p == MAP_FAILED) return;
  mapping_ = p;
  mapped_ = mapped;
  data_ = static_cast<const char*>(p) + (offset - start);
}

MappedRegion::~MappedRegion() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
}

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif
#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif

File NewMemoryFile(const char* name, bool executable, bool close_on_exec) {
  const unsigned flags = MFD_ALLOW_SEALING | (close_on_exec ? MFD_CLOEXEC : 0);
  // Kernels since 6.3 want to be told whether the file may be mapped for
  // execution (and warn when they are not told); older ones refuse the flag.
  int fd = ::memfd_create(name, flags | (executable ? MFD_EXEC : MFD_NOEXEC_SEAL));
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name, flags);
  return fd < 0 ? kNoFile : fd;
}

bool SealMemoryFile(File file) {
  // Sealed: nobody can change the bytes the interpreter was promised.
  if (::lseek(file, 0, SEEK_SET) != 0) return false;
  AddAllSeals(file);
  return true;
}

MemoryFileFill::MemoryFileFill(const char* name, int64_t size, bool executable, bool close_on_exec) {
  static char nothing;
  if (size < 0) return;
  file_ = NewMemoryFile(name, executable, close_on_exec);
  if (file_ == kNoFile) return;
  if (size == 0) {
    data_ = &nothing;  // nothing to write
    return;
  }
  if (::ftruncate(file_, size) != 0) return;
  // Its pages are set aside in one call rather than one fault at a time as
  // the decoder writes them.
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_POPULATE, file_, 0);
  if (p == MAP_FAILED) return;
  mapping_ = p;
  mapped_ = static_cast<size_t>(size);
  data_ = static_cast<char*>(p);
}

MemoryFileFill::~MemoryFileFill() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
  if (file_ != kNoFile) {
    const int saved = errno;
    ::close(file_);
    errno = saved;
  }
}

File MemoryFileFill::Finish(int64_t length) {
  if (data_ == nullptr || length < 0 || static_cast<uint64_t>(length) > mapped_) return kNoFile;
  // The write seal needs every writable mapping gone.
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
  mapping_ = nullptr;
  if (static_cast<uint64_t>(length) != mapped_ && ::ftruncate(file_, length) != 0) return kNoFile;
  AddAllSeals(file_);
  const File done = file_;
  file_ = kNoFile;
  data_ = nullptr;
  return done;
}

}  // namespace platform
