// This process and others (Linux).
#include <elf.h>
#include <limits.h>
#include <link.h>
#include <sys/auxv.h>
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/elf.h"
#include "platform/processes.h"
#include "platform/system_calls_linux.h"

namespace platform {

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

namespace {

std::string g_program_name;  // argv[0], as the launch noted it

// Whether the file at `path` is the image this process runs: its program
// headers equal those the loader mapped for the main program. Under the
// dynamic loader started as a command (ld.so ./app), /proc/self/exe and
// AT_EXECFN name the loader, whose headers differ.
bool IsRunningImage(const std::string& path) {
  struct Found {
    const void* headers = nullptr;
    size_t count = 0;
  } found;
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        Found* f = static_cast<Found*>(data);
        f->headers = info->dlpi_phdr;
        f->count = info->dlpi_phnum;
        return 1;  // the first object is the main program
      },
      &found);
  if (found.headers == nullptr || found.count == 0) return false;
  const File file = Calls().open64(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  Elf64_Ehdr header;
  bool same = ReadAt(file, &header, sizeof header, 0) == static_cast<int64_t>(sizeof header) &&
              header.e_phnum == found.count && header.e_phentsize == sizeof(Elf64_Phdr);
  if (same) {
    std::vector<char> bytes(found.count * sizeof(Elf64_Phdr));
    same = ReadAt(file, bytes.data(), bytes.size(), static_cast<int64_t>(header.e_phoff)) ==
               static_cast<int64_t>(bytes.size()) &&
           std::memcmp(bytes.data(), found.headers, bytes.size()) == 0;
  }
  ::close(file);
  return same;
}

std::string RealPath(const std::string& path) {
  if (path.empty()) return std::string();
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// Whether the kernel mapped the running main program itself, as it does
// for every ordinary start: it then also mapped the program's interpreter,
// the dynamic loader, and reports where (AT_BASE). Started as a command, the
// loader is the program the kernel ran, with no interpreter of its own (the
// loader rewrites the program-header entries of the auxiliary vector for the
// program it loads, but not that one).
bool StartedByTheKernel() { return ::getauxval(AT_BASE) != 0; }

std::string ReadLink(const char* path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path, buffer, sizeof buffer);
  return n > 0 && static_cast<size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<size_t>(n))
                                                         : std::string();
}

// The name the main program was loaded by when the dynamic loader was
// started as a command; empty otherwise.
std::string LoadedProgramName() {
  std::string name;
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr) *static_cast<std::string*>(data) = info->dlpi_name;
        return 1;
      },
      &name);
  return name;
}

}  // namespace

void NoteProgramName(const char* argv0) {
  if (argv0 != nullptr) g_program_name = argv0;
}

std::string ExecutablePath() {
  // The running executable does not change: found once. The kernel's link
  // first; without /proc the name the kernel started (AT_EXECFN), the name
  // the dynamic loader loaded, argv[0], and argv[0] along PATH. Each
  // candidate must hold the very image that runs.
  static const std::string path = [] {
    // The usual start: the kernel mapped this program itself, so the
    // kernel's link names the running image and needs no further check.
    // Started through the dynamic loader as a command, the kernel mapped the
    // loader instead.
    if (StartedByTheKernel()) {
      const std::string linked = ReadLink("/proc/self/exe");
      // A file deleted or replaced since the start shows as "PATH (deleted)".
      static constexpr char kDeleted[] = " (deleted)";
      const size_t tail = sizeof kDeleted - 1;
      const bool deleted =
          linked.size() >= tail && linked.compare(linked.size() - tail, tail, kDeleted) == 0;
      if (!linked.empty() && linked[0] == '/' && !deleted) return linked;
    }
    // Otherwise each candidate in turn, worked out only when the ones before
    // it failed.
    auto running = [](const std::string& candidate) {
      return !candidate.empty() && IsRunningImage(candidate);
    };
    std::string found = RealPath("/proc/self/exe");
    if (running(found)) return found;
    if (const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN))) {
      if (running(found = RealPath(started))) return found;
    }
    if (running(found = RealPath(LoadedProgramName()))) return found;
    if (g_program_name.find('/') != std::string::npos) {
      if (running(found = RealPath(g_program_name))) return found;
    } else if (!g_program_name.empty()) {
      const char* search = ::getenv("PATH");
      std::string directories = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
      size_t start = 0;
      while (start <= directories.size()) {
        size_t colon = directories.find(':', start);
        if (colon == std::string::npos) colon = directories.size();
        std::string directory = directories.substr(start, colon - start);
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/" + g_program_name;
        if (::access(candidate.c_str(), X_OK) == 0 && running(found = RealPath(candidate))) return found;
        start = colon + 1;
      }
    }
    return std::string();
  }();
  return path;
}

bool LinkRunningExecutable(const std::string& path) {
  // The kernel's link names the running image itself, followed to its inode.
  return ::linkat(AT_FDCWD, "/proc/self/exe", AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::string SystemTemporaryDirectory() { return "/tmp"; }

int64_t ExecutableImageSize(File file) {
  Elf64_Ehdr header;
  const int64_t got = ReadAt(file, &header, sizeof header, 0);
  return got < 0 ? 0 : ElfImageSizeFromHeader(&header, static_cast<size_t>(got));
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
    if (sinks[i] == nullptr) continue;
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
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// ---- Process ---------------------------------------------------------------

int ProcessId() { return static_cast<int>(::getpid()); }

bool ProcessAlive(int id) { return ::kill(id, 0) == 0 || errno == EPERM; }

void ExitProcessNow(int status) {
  // The system call itself: the runtime defines _exit (see its hooks).
  for (;;) ::syscall(SYS_exit_group, status);
}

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
    if (::unlink(paths[i]) != 0) ::rmdir(paths[i]);
  }
}

void* MapSharedMemory(size_t size) {
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

namespace {
// Closes every descriptor from `first` on.
void CloseDescriptorsFrom(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}
}  // namespace

bool RunWhenProcessEnds(void (*action)(), File keep) {
  const pid_t watched = ::getpid();
  if (watched == 1) return false;
  // The short-lived intermediate child must not show as a SIGCHLD to the
  // program: block it, and take back the one this fork causes.
  sigset_t child_signal, saved_mask, pending;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_signal, &saved_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGCHLD);
  pid_t child = Calls().fork();
  if (child == 0) {
    // The intermediate process exits at once, so that the watcher is nobody's
    // child: the program never sees it in wait().
    if (Calls().fork() != 0) ::_exit(0);
    ::setsid();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir("/") != 0) ::_exit(0);
    int null_fd = Calls().open64("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
    int first_closed = 3;
    if (keep >= 0) {
      // Kept open at 3 (and still closed on exec, as the original).
      if (keep != 3 && ::dup3(keep, 3, O_CLOEXEC) < 0) ::_exit(0);
      first_closed = 4;
    }
    CloseDescriptorsFrom(first_closed);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, watched, 0));
    if (pidfd >= 0) {
      struct pollfd ready = {pidfd, POLLIN, 0};
      while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
      }
    } else {
      while (ProcessAlive(watched)) ::sleep(1);
    }
    action();
    ::_exit(0);
  }
  if (child > 0) {
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!was_pending) {
      struct timespec no_wait = {0, 0};
      ::sigtimedwait(&child_signal, nullptr, &no_wait);
    }
  }
  ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  return child > 0;
}

}  // namespace platform
