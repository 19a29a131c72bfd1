/*
 * Runs a program with chosen paths covered, without changing anything outside its own namespace.
 * RunProgramHiding first makes an empty directory and an empty file as covers, then forks. The
 * child (EnterAndRun) unshares a mount namespace, adding a user namespace when not root, and
 * bind-mounts a cover over each existing hidden path before it execs. The parent drains stdout,
 * stderr and a status pipe until all three close, then waits for the child and removes the covers.
 * Any text on the status pipe means the child failed before exec, and overrides the exit status.
 */
#include "platform/private_mounts.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files.h"
#include "platform/processes.h"

extern char** environ;

namespace platform {

namespace {

// Writes `text` to the file at `path` (a /proc map of the namespace).
bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as failure, since a /proc map must be written in a single write.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// In the child: the namespace, the covers, then the program. Only calls
// that are safe after fork; a failure is reported through `status` and the
// child ends with 127.
[[noreturn]] void EnterAndRun(char* const* argv, const std::vector<std::string>& hidden,
                              const std::string& empty_dir, const std::string& empty_file,
                              int status) {
  // Writes the reason to the status pipe and ends with 127; the parent turns any such text into
  // kNoPrivateNamespace.
  auto fail = [status](const char* what) {
    const std::string text = std::string(what) + ": " + strerror(errno);
    (void)!::write(status, text.data(), text.size());
    ::_exit(127);
  };
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare");
  } else {
    // Without root, a user namespace grants the rights over the new mount namespace; the kernel
    // requires "deny" in setgroups before an unprivileged process may write gid_map.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("unshare");
    // The same user inside, so that files keep their owner.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      fail("user namespace maps");
  }
  // Making every mount private keeps the bind mounts below from spreading back to the parent's
  // namespace through shared mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
  for (const std::string& path : hidden) {
    struct stat st;
    // A path that does not exist is skipped, since there is nothing to cover; stat follows
    // symlinks, so the cover matches the target's kind.
    if (::stat(path.c_str(), &st) != 0) continue;
    // A bind mount needs the same kind on both sides: a directory gets the empty directory,
    // anything else the empty file.
    const std::string& cover = S_ISDIR(st.st_mode) ? empty_dir : empty_file;
    if (::mount(cover.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) fail(path.c_str());
  }
  ::execvp(argv[0], argv);
  // execvp returns only on failure.
  fail(argv[0]);
  ::_exit(127);
}

}  // namespace

int RunProgramHiding(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& hidden, std::string* output,
                     std::string* errors, std::string* reason) {
  if (arguments.empty()) return -1;
  // The covers: an empty directory and an empty file, made out here so
  // that they go once the namespace is gone.
  const char* temporary = ::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, giving e.g. "/tmp/tarvonix-covers-XXXXXX";
  // mkdtemp rewrites the X's in place, hence the writable copy.
  std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                        "/tarvonix-covers-XXXXXX";
  std::vector<char> covers(pattern.begin(), pattern.end());
  covers.push_back('\0');
  if (::mkdtemp(covers.data()) == nullptr) {
    *reason = "cannot make a directory in " + pattern.substr(0, pattern.rfind('/')) + ": " + strerror(errno);
    return kNoPrivateNamespace;
  }
  const std::string empty_dir = std::string(covers.data()) + "/dir";
  const std::string empty_file = std::string(covers.data()) + "/file";
  auto remove_covers = [&] {
    ::rmdir(empty_dir.c_str());
    ::unlink(empty_file.c_str());
    ::rmdir(covers.data());
  };
  const int made = ::open(empty_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (::mkdir(empty_dir.c_str(), 0555) != 0 || made < 0) {
    *reason = std::string("cannot make the covers: ") + strerror(errno);
    if (made >= 0) ::close(made);
    remove_covers();
    return kNoPrivateNamespace;
  }
  ::close(made);

  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2], status[2];
  // With O_CLOEXEC the status pipe closes at a successful exec with nothing written, and dup2
  // gives stdout and stderr copies without the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    remove_covers();
    return -1;
  }
  // When fork fails (-1), the poll loop and the wait are skipped, and -1 is returned.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    EnterAndRun(argv.data(), hidden, empty_dir, empty_file, status[1]);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(status[1]);
  std::string failure;
  std::string* sinks[3] = {output, errors, &failure};
  int fds[3] = {out[0], err[0], status[0]};
  if (output != nullptr) output->clear();
  if (errors != nullptr) errors->clear();
  // Only still-open descriptors are polled; each closes at end of file or a read error, and the
  // loop ends when all three have.
  while (pid > 0) {
    struct pollfd polled[3];
    int which[3];
    int n = 0;
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0) continue;
      polled[n] = {fds[i], POLLIN, 0};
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
      const int i = which[k];
      if (got <= 0) {
        ::close(fds[i]);
        fds[i] = -1;
      } else if (sinks[i] != nullptr) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  // Closes whatever a poll error left open.
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  int result = -1;
  if (pid > 0) {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives 128 plus its number, e.g. 137 for SIGKILL.
    result = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  }
  remove_covers();
  // Failure text means the child never reached exec, so its exit status (127) is replaced by
  // kNoPrivateNamespace.
  if (!failure.empty()) {
    *reason = failure;
    return kNoPrivateNamespace;
  }
  return result;
}

}  // namespace platform
