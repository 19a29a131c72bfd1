// Linux implementation of the OS layer.
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"

namespace platform {

// ---- Files --------------------------------------------------------------

File OpenForReading(const std::string& path) {
  // An empty path fails as a missing file would, with errno ENOENT, and is never passed to open.
  if (path.empty()) {
    errno = ENOENT;
    return kNoFile;
  }
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

File CreateExclusive(const std::string& path) {
  // O_EXCL with O_NOFOLLOW fails if anything, a symlink included, already has the name; mode 0700
  // is further reduced by the umask.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
}

bool SetMode(File file, int mode) { return ::fchmod(file, static_cast<mode_t>(mode)) == 0; }

void CloseFile(File file) {
  if (file >= 0) ::close(file);
}

int64_t Read(File file, void* buffer, size_t n) {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  // A regular file delivers everything up to its end in one read; loop anyway
  // so that short reads (signals, pipes) look like one read to callers.
  while (done < n) {
    ssize_t r = ::read(file, out + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes arrived reports those bytes; -1 only when nothing was read.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t ReadAt(File file, void* buffer, size_t n, int64_t offset) {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's position unchanged; each retry continues at offset plus what
    // is already read.
    ssize_t r = ::pread(file, out + done, n - done, offset + static_cast<int64_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t CopyFileData(File from, int64_t offset, File to, int64_t n) {
  int64_t done = 0;
  loff_t in_offset = offset;
  while (done < n) {
    // copy_file_range advances in_offset itself and writes at the current position of `to`, since
    // its offset is null.
    ssize_t copied = ::copy_file_range(from, &in_offset, to, nullptr, static_cast<size_t>(n - done), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) {
      // A zero result, or a failure after some bytes were copied, returns the partial count; only
      // a failure before any byte falls back to the buffer copy.
      if (copied == 0 || done > 0) break;
      // Not supported between these files: copy through a buffer.
      std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(n, 1 << 20)));
      while (done < n) {
        int64_t got = ReadAt(from, buffer.data(), static_cast<size_t>(std::min<int64_t>(n - done, buffer.size())), offset + done);
        if (got <= 0 || !WriteAll(to, buffer.data(), static_cast<size_t>(got))) break;
        done += got;
      }
      return done > 0 || n == 0 ? done : -1;
    }
    done += copied;
  }
  return done;
}

bool WriteAll(File file, const void* data, size_t n) {
  const char* in = static_cast<const char*>(data);
  while (n > 0) {
    // write may take fewer bytes than asked; the loop advances past them and writes the rest.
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

bool QueryIdentity(File file, FileIdentity* identity) {
  struct stat st;
  if (::fstat(file, &st) != 0) return false;
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
  identity->size = st.st_size;
  // Modification time as nanoseconds since the epoch: 5 s and 250 ns give 5000000250.
  identity->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows symlinks, so a link to an existing file counts as existing.
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  File f = OpenForReading(path);
  if (f == kNoFile) return false;
  contents->clear();
  char buffer[65536];
  for (;;) {
    int64_t r = Read(f, buffer, sizeof buffer);
    if (r < 0) {
      CloseFile(f);
      return false;
    }
    if (r == 0) break;
    contents->append(buffer, static_cast<size_t>(r));
  }
  CloseFile(f);
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view contents, int mode) {
  File f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (f < 0) return false;
  bool ok = WriteAll(f, contents.data(), contents.size());
  ok = (::close(f) == 0) && ok;
  // open applies mode only when it creates the file, and through the umask; chmod sets it on an
  // existing file too.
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
  // Adds "/" unless parent already ends in one; an empty parent gives "/" followed by the prefix.
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  // mkdtemp rewrites the six X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the directory atomically with mode 0700 and a random name.
  if (::mkdtemp(buffer.data()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

bool IsOwnPrivateDirectory(const std::string& path) {
  struct stat st;
  // Holds only for a real directory (lstat, so not a link to one) owned by the effective user with
  // no group or other permission bits.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool ReadTrustedFile(const std::string& path, std::string* contents) {
  // O_NOFOLLOW refuses a symlink as the last component; the checks below use fstat on the open
  // descriptor, so they describe the file actually read.
  File f = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (f < 0) return false;
  struct stat st;
  const bool trusted = ::fstat(f, &st) == 0 && S_ISREG(st.st_mode) &&
                       (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
  contents->clear();
  char buffer[4096];
  int64_t got = 0;
  while (trusted && (got = Read(f, buffer, sizeof buffer)) > 0) contents->append(buffer, got);
  CloseFile(f);
  // True only when the checks passed and reading reached end of file rather than an error.
  return trusted && got == 0;
}

std::string RandomName(size_t length) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes(length, '\0');
  size_t done = 0;
  while (done < length) {
    ssize_t got = ::getrandom(bytes.data() + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Any other getrandom error drops to the fallback with what was filled so far.
      break;
    }
    done += static_cast<size_t>(got);
  }
  if (done < length) {
    // No getrandom (old kernel, a filter): the device, and failing that
    // the clock and the process id, so that names never repeat.
    File urandom = OpenForReading("/dev/urandom");
    if (urandom != kNoFile) {
      int64_t got = Read(urandom, bytes.data() + done, length - done);
      if (got > 0) done += static_cast<size_t>(got);
      CloseFile(urandom);
    }
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                   (static_cast<uint64_t>(::getpid()) << 40);
    for (size_t i = done; i < length; ++i) {
      // Each remaining byte takes the top eight bits of the state after a multiply-and-add step
      // seeded from the clock and process id.
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      bytes[i] = static_cast<char>(mix >> 56);
    }
  }
  std::string name;
  // c % 36 picks a letter or digit: byte 200 gives index 200 - 180 = 20, "u".
  for (unsigned char c : bytes) name += kAlphabet[c % 36];
  return name;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat keeps a symlink to a directory from being followed: the link itself is unlinked.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Children go first, since rmdir only removes an empty directory; failures are ignored.
    for (const std::string& name : ListDirectory(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only ERANGE (buffer too small) retries with double the size; any other error gives ".".
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd = CurrentDirectory();
  if (path.empty()) return cwd;
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* e = ::readdir(dir)) {
    // The . and .. entries are dropped and the rest sorted, so the order does not depend on
    // readdir.
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

File MakeMemoryFile(const char* name, const void* data, size_t n, bool close_on_exec) {
  // MFD_ALLOW_SEALING is needed for the F_ADD_SEALS call below to succeed.
  unsigned flags = MFD_ALLOW_SEALING | (close_on_exec ? MFD_CLOEXEC : 0);
  int fd = ::memfd_create(name, flags);
  if (fd < 0) return kNoFile;
  // The write leaves the position at the end; rewinding lets a reader start at byte 0.
  if (!WriteAll(fd, data, n) || ::lseek(fd, 0, SEEK_SET) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return kNoFile;
  }
  // Sealed: nobody can change the bytes the interpreter was promised.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

// ---- Environment ---------------------------------------------------------

std::optional<std::string> GetEnvironment(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnvironment(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

// ---- The running program ------------------------------------------------

std::string ExecutablePath() {
  // The running executable does not change: ask the kernel once.
  static const std::string path = [] {
    std::vector<char> buffer(4096);
    for (;;) {
      ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      // Failure gives an empty path, and the static keeps it for every later call.
      if (n < 0) return std::string();
      // readlink does not NUL-terminate and truncates silently; a result that fills the buffer may
      // be cut, so the buffer doubles and it tries again.
      if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
      buffer.resize(buffer.size() * 2);
    }
  }();
  return path;
}

std::string SystemTemporaryDirectory() { return "/tmp"; }

int64_t ElfImageSize(File file) {
  Elf64_Ehdr eh;
  int64_t got = ReadAt(file, &eh, sizeof eh, 0);
  if (got != static_cast<int64_t>(sizeof eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64)
    return 0;
  // The image ends at the later of the section header table's end and the program header table's
  // end: e_shoff 8000 with 30 headers of 64 bytes gives 9920.
  uint64_t sections_end = eh.e_shoff + uint64_t{eh.e_shnum} * eh.e_shentsize;
  uint64_t programs_end = eh.e_phoff + uint64_t{eh.e_phnum} * eh.e_phentsize;
  return static_cast<int64_t>(std::max(sections_end, programs_end));
}

// ---- Libraries -----------------------------------------------------------

void* LoadLibrary(const std::string& path, int flags) { return ::dlopen(path.c_str(), flags); }

void* ReferenceLoadedLibrary(const std::string& path) {
  // RTLD_NOLOAD returns a handle only when the library is already loaded, adding a reference; it
  // never loads it.
  return ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

void ReleaseLibrary(void* handle) {
  if (handle != nullptr) ::dlclose(handle);
}

namespace {
// Loads, depth first, each needed library found next to path before path itself, so a dependency
// is in place when its dependant loads.
void LoadSiblingsOf(const std::string& path, int flags, std::vector<std::string>* seen) {
  const std::string directory = DirectoryOf(path);
  for (const std::string& name : NeededLibraries(path)) {
    const std::string sibling = directory + "/" + name;
    // seen stops cycles and repeats: a library needed by two others is visited once.
    if (std::find(seen->begin(), seen->end(), sibling) != seen->end()) continue;
    seen->push_back(sibling);
    if (!FileExists(sibling)) continue;  // the system's copy will do
    LoadSiblingsOf(sibling, flags, seen);
    ::dlopen(sibling.c_str(), flags);  // stays loaded: the extension needs it
  }
}
}  // namespace

void* LoadLibraryWithSiblings(const std::string& path, int flags) {
  // path starts in seen so a dependency that needs it back does not load it early.
  std::vector<std::string> seen{path};
  LoadSiblingsOf(path, flags, &seen);
  return ::dlopen(path.c_str(), flags);
}

namespace {
// A read-only view of a whole file: only the pages looked at are read.
struct MappedFile {
  // Leaves address null and length 0 when the file cannot be opened, is empty or cannot be mapped;
  // the mapping outlives the closed descriptor.
  explicit MappedFile(const std::string& path) {
    File f = OpenForReading(path);
    struct stat st;
    if (f == kNoFile) return;
    if (::fstat(f, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, f, 0);
      if (p != MAP_FAILED) {
        address = p;
        length = static_cast<size_t>(st.st_size);
      }
    }
    CloseFile(f);
  }
  ~MappedFile() {
    if (address != nullptr) ::munmap(address, length);
  }
  const char* data() const { return static_cast<const char*>(address); }
  size_t size() const { return length; }
  void* address = nullptr;
  size_t length = 0;
};
}  // namespace

std::vector<std::string> NeededLibraries(const std::string& path) {
  std::vector<std::string> needed;
  const MappedFile image(path);
  // A file smaller than an ELF header, or not 64-bit ELF, needs nothing.
  if (image.size() < sizeof(Elf64_Ehdr)) return needed;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return needed;
  auto in_bounds = [&](uint64_t offset, uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
  };
  // Only program headers of the expected size that lie wholly in the file are read.
  if (eh->e_phentsize != sizeof(Elf64_Phdr) ||
      !in_bounds(eh->e_phoff, uint64_t{eh->e_phnum} * sizeof(Elf64_Phdr)))
    return needed;
  const auto* ph = reinterpret_cast<const Elf64_Phdr*>(image.data() + eh->e_phoff);
  // The dynamic section lists DT_NEEDED entries as offsets into the string
  // table, whose address (DT_STRTAB) is a virtual address: map it back to a
  // file offset through the loadable segments.
  auto file_offset = [&](uint64_t vaddr, uint64_t* offset) {
    for (int i = 0; i < eh->e_phnum; ++i) {
      // Only bytes within p_filesz are in the file; past it the segment is zero-filled memory with
      // no file offset.
      if (ph[i].p_type == PT_LOAD && vaddr >= ph[i].p_vaddr &&
          vaddr < ph[i].p_vaddr + ph[i].p_filesz) {
        *offset = ph[i].p_offset + (vaddr - ph[i].p_vaddr);
        return true;
      }
    }
    return false;
  };
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type != PT_DYNAMIC || !in_bounds(ph[i].p_offset, ph[i].p_filesz)) continue;
    const auto* dyn = reinterpret_cast<const Elf64_Dyn*>(image.data() + ph[i].p_offset);
    // Entries are counted from the segment's file size; DT_NULL ends the list sooner.
    size_t count = ph[i].p_filesz / sizeof(Elf64_Dyn);
    uint64_t strtab = 0, strsz = 0;
    for (size_t j = 0; j < count && dyn[j].d_tag != DT_NULL; ++j) {
      if (dyn[j].d_tag == DT_STRTAB) strtab = dyn[j].d_un.d_ptr;
      if (dyn[j].d_tag == DT_STRSZ) strsz = dyn[j].d_un.d_val;
    }
    uint64_t strings = 0;
    // A missing string table, or one that runs past the file, ends the search with an empty list.
    if (!file_offset(strtab, &strings) || !in_bounds(strings, strsz)) return needed;
    for (size_t j = 0; j < count && dyn[j].d_tag != DT_NULL; ++j) {
      if (dyn[j].d_tag != DT_NEEDED || dyn[j].d_un.d_val >= strsz) continue;
      const char* name = image.data() + strings + dyn[j].d_un.d_val;
      // strnlen bounds each name by the table's end: a name at offset 90 of a 100-byte table is at
      // most 10 bytes.
      needed.emplace_back(name, strnlen(name, strsz - dyn[j].d_un.d_val));
    }
    break;
  }
  return needed;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Child processes -----------------------------------------------------

int RunProgram(const std::vector<std::string>& arguments, std::string* output,
               std::string* errors) {
  if (arguments.empty()) return -1;
  std::string* sinks[2] = {output, errors};
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  auto close_pipes = [&] {
    for (auto& p : pipes) {
      for (int& fd : p) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    }
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 2; ++i) {
    // A null sink gets no pipe, so that stream stays the parent's own.
    if (sinks[i] == nullptr) continue;
    // O_CLOEXEC keeps the pipe ends out of the child except for the copies dup2 makes onto stdout
    // and stderr, which do not carry the flag.
    if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
      close_pipes();
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    sinks[i]->clear();
    posix_spawn_file_actions_adddup2(&actions, pipes[i][1], i == 0 ? STDOUT_FILENO : STDERR_FILENO);
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0] and passes the parent's environment.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends, so each read end reports end of file once the child and
  // anything it passed them to have closed theirs.
  for (auto& p : pipes) {
    if (p[1] >= 0) ::close(p[1]);
    p[1] = -1;
  }
  if (spawned != 0) {
    close_pipes();
    return -1;
  }
  // Both streams are drained together: a child that fills one pipe while we
  // wait on the other would otherwise never finish.
  for (;;) {
    struct pollfd polled[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (pipes[i][0] < 0) continue;
      polled[n] = {pipes[i][0], POLLIN, 0};
      which[n++] = i;
    }
    if (n == 0) break;
    if (::poll(polled, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (polled[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(polled[k].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // End of file or a read error closes that pipe and stops polling it.
      if (got <= 0) {
        ::close(pipes[which[k]][0]);
        pipes[which[k]][0] = -1;
      } else {
        sinks[which[k]]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  close_pipes();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal death reports as 128 plus the signal number, as shells do: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// ---- Process ---------------------------------------------------------------

int ProcessId() { return static_cast<int>(::getpid()); }

namespace {
void (*g_signal_cleanup)() = nullptr;

void CleanUpAndDie(int signal_number) {
  // SA_RESETHAND has restored the default action and SA_NODEFER leaves the
  // signal unblocked: raising it again ends the process as it would have.
  int saved = errno;
  if (g_signal_cleanup != nullptr) g_signal_cleanup();
  errno = saved;
  ::raise(signal_number);
}
}  // namespace

void OnTerminatingSignal(void (*cleanup)()) {
  g_signal_cleanup = cleanup;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
  for (int signal_number : signals) {
    struct sigaction current;
    // Signals whose disposition is already a handler or ignore are left alone, so the program's
    // own choices stand.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action = {};
    action.sa_handler = CleanUpAndDie;
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

void RemovePathsNow(const char* const* paths, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Takes C strings and allocates nothing; a path unlink refuses, such as a directory, is tried
    // with rmdir, which removes it only when empty.
    if (::unlink(paths[i]) != 0) ::rmdir(paths[i]);
  }
}

void* MapSharedMemory(size_t size) {
  // Anonymous shared memory stays shared with children forked after the call; failure gives null
  // instead of MAP_FAILED.
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

namespace {
// Closes every descriptor from `first` on.
void CloseDescriptorsFrom(int first) {
  // Where close_range fails, each descriptor below the open-file limit, capped at 65536, is closed
  // one by one.
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}
}  // namespace

bool RunWhenProcessEnds(void (*action)()) {
  const pid_t watched = ::getpid();
  if (watched == 1) return false;
  // The short-lived intermediate child must not show as a SIGCHLD to the
  // program: block it, and take back the one this fork causes.
  sigset_t child_signal, saved_mask, pending;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_signal, &saved_mask);
  sigpending(&pending);
  // Remembers whether a SIGCHLD was already waiting, so that only the one this fork adds is taken
  // back.
  const bool was_pending = sigismember(&pending, SIGCHLD);
  pid_t child = ::fork();
  if (child == 0) {
    // The intermediate process exits at once, so that the watcher is nobody's
    // child: the program never sees it in wait().
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    // The watcher starts from default signal dispositions and an empty mask, whatever the program
    // had set.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Moving to "/" leaves it no hold on the program's working directory; if that fails it exits
    // without running the action.
    if (::chdir("/") != 0) ::_exit(0);
    int null_fd = ::open("/dev/null", O_RDWR);
    // Standard streams point at /dev/null and every other inherited descriptor is closed, so the
    // watcher keeps none of the program's files or pipes open.
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
    CloseDescriptorsFrom(3);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, watched, 0));
    // A pidfd becomes readable when the watched process exits; without pidfd_open, the watcher
    // probes with kill every second, EPERM still meaning the process exists.
    if (pidfd >= 0) {
      struct pollfd ready = {pidfd, POLLIN, 0};
      while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
      }
    } else {
      while (::kill(watched, 0) == 0 || errno == EPERM) ::sleep(1);
    }
    action();
    ::_exit(0);
  }
  if (child > 0) {
    int status;
    // Reaps the intermediate child, which exits at once, so it leaves no zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!was_pending) {
      // A zero timeout: sigtimedwait takes the pending SIGCHLD without waiting.
      struct timespec no_wait = {0, 0};
      ::sigtimedwait(&child_signal, nullptr, &no_wait);
    }
  }
  ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  // The caller's mask is restored either way; false means fork failed.
  return child > 0;
}

// ---- Console output ------------------------------------------------------

namespace {
void (*g_stdout_flush_hook)() = nullptr;

void WriteDescriptor(int fd, std::string_view text) {
  int saved = errno;  // printing never changes what callers report
  WriteAll(fd, text.data(), text.size());
  errno = saved;
}

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // Most messages fit the 512-byte buffer; vsnprintf returns the full length, so a longer one is
  // formatted again, from the untouched args, into a string of exactly that size.
  char small[512];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}
}  // namespace

void SetStdoutFlushHook(void (*hook)()) { g_stdout_flush_hook = hook; }

void WriteStdout(std::string_view text) {
  int saved = errno;
  // The hook, when set, runs before each write to stdout; errno is kept across it.
  if (g_stdout_flush_hook != nullptr) g_stdout_flush_hook();
  errno = saved;
  WriteDescriptor(STDOUT_FILENO, text);
}

void WriteStderr(std::string_view text) { WriteDescriptor(STDERR_FILENO, text); }

void PrintStdout(const char* format, ...) {
  // errno is saved before formatting and restored before writing, so printing does not change it.
  int saved = errno;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  errno = saved;
  WriteStdout(text);
}

void PrintStderr(const char* format, ...) {
  int saved = errno;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  errno = saved;
  WriteStderr(text);
}

}  // namespace platform
