// This process and others (Linux).
#include <elf.h>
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

#include "platform/elf.h"
#include "platform/processes.h"
#include "platform/system_calls.h"

namespace platform {

// ---- Environment ---------------------------------------------------------

std::optional<std::string> GetEnvironment(const char* name) {
  // An unset variable yields nullopt, while a set but empty one yields an empty string; the value
  // is copied out of the environment.
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The third argument 1 makes setenv replace an existing value rather than keep it.
void SetEnvironment(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

// ---- The running program ------------------------------------------------

std::string ExecutablePath() {
  // The running executable does not change: ask the kernel once.
  static const std::string path = [] {
    // A failure caches an empty path, which every later call then returns.
    std::vector<char> buffer(4096);
    for (;;) {
      ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return std::string();
      // readlink adds no terminator and stops at the buffer's end, so only a result shorter than
      // the buffer is known to be whole; otherwise the buffer doubles (4096, 8192, ...) and the
      // call repeats.
      if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
      buffer.resize(buffer.size() * 2);
    }
  }();
  return path;
}

std::string SystemTemporaryDirectory() { return "/tmp"; }

int64_t ElfImageSize(File file) {
  Elf64_Ehdr header;
  const int64_t got = ReadAt(file, &header, sizeof header, 0);
  // A read error gives 0; otherwise the header goes on with the count of bytes actually read,
  // which a short file makes smaller than the header.
  return got < 0 ? 0 : ElfImageSizeFromHeader(&header, static_cast<size_t>(got));
}

// ---- Child processes -----------------------------------------------------

int RunProgram(const std::vector<std::string>& arguments, std::string* output,
               std::string* errors) {
  // No program name is treated like a failed start.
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
    // O_CLOEXEC keeps the original pipe ends out of the child after exec; only the copies made on
    // descriptors 1 and 2 survive there.
    if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
      close_pipes();
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    sinks[i]->clear();
    // A null sink adds no action, so that stream stays this process's own.
    posix_spawn_file_actions_adddup2(&actions, pipes[i][1], i == 0 ? STDOUT_FILENO : STDERR_FILENO);
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp reports failure as a nonzero error number in its result, not through errno.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends: while any stays open, the reads below never see end of
  // file.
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
    // `which` maps a poll slot back to its stream: with only `errors` captured, n is 1 and
    // which[0] is 1.
    for (int i = 0; i < 2; ++i) {
      if (pipes[i][0] < 0) continue;
      polled[n] = {pipes[i][0], POLLIN, 0};
      which[n++] = i;
    }
    // Zero when both readers have reached end of file or neither stream was captured.
    if (n == 0) break;
    if (::poll(polled, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      // A hang-up also sets revents; the read then returns 0 and the stream is closed.
      if (polled[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(polled[k].fd, buffer, sizeof buffer);
      // An interrupted read is retried on the next poll.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(pipes[which[k]][0]);
        pipes[which[k]][0] = -1;
      } else {
        sinks[which[k]]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  // Also closes readers left open when poll failed with something other than EINTR.
  close_pipes();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal maps to 128 plus its number: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// ---- Process ---------------------------------------------------------------

int ProcessId() { return static_cast<int>(::getpid()); }

// exit_group ends every thread of the process; the loop only satisfies [[noreturn]], since syscall
// is not declared so.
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
  // errno is saved so that the code the signal interrupted finds its own value.
  if (g_signal_cleanup != nullptr) g_signal_cleanup();
  errno = saved;
  ::raise(signal_number);
}
}  // namespace

void OnTerminatingSignal(void (*cleanup)()) {
  // Set before any handler is installed, so a signal arriving during setup still finds it.
  g_signal_cleanup = cleanup;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
  for (int signal_number : signals) {
    struct sigaction current;
    // A signal already ignored or handled, or one whose disposition cannot be read, is left as it
    // is.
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
    // unlink fails on a directory, which rmdir then removes only when it is empty.
    if (::unlink(paths[i]) != 0) ::rmdir(paths[i]);
  }
}

void* MapSharedMemory(size_t size) {
  // Anonymous memory starts zeroed; MAP_SHARED makes writes visible across fork.
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

namespace {
// Closes every descriptor from `first` on.
void CloseDescriptorsFrom(int first) {
  // Where close_range fails, each descriptor is closed in turn, up to the open-file limit capped
  // at 65536.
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
  // A SIGCHLD already pending belongs to the program, so it must not be consumed below.
  const bool was_pending = sigismember(&pending, SIGCHLD);
  pid_t child = Calls().fork();
  if (child == 0) {
    // The intermediate process exits at once, so that the watcher is nobody's
    // child: the program never sees it in wait().
    if (Calls().fork() != 0) ::_exit(0);
    ::setsid();
    // Handlers the program set must not run in the watcher; the calls for SIGKILL and SIGSTOP fail
    // and are ignored.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The root directory keeps the watcher from holding the program's working directory busy.
    if (::chdir("/") != 0) ::_exit(0);
    int null_fd = Calls().open64("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
    // Inherited pipes and files closed here no longer stay open for as long as the watcher lives.
    CloseDescriptorsFrom(3);
    // A pidfd names the process itself and turns readable when it exits; an exec keeps the same
    // process.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, watched, 0));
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
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The zero timeout takes back only the SIGCHLD the intermediate's exit raised, without
    // waiting.
    if (!was_pending) {
      struct timespec no_wait = {0, 0};
      ::sigtimedwait(&child_signal, nullptr, &no_wait);
    }
  }
  ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  // True means only that the intermediate process started: a failure of the second fork exits 0
  // and goes unseen.
  return child > 0;
}

}  // namespace platform
