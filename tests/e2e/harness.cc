/*
 * Runs commands as child processes for the end-to-end tests and builds the files they run. Run
 * forks, wires standard input, output and error to pipes, polls both output pipes until each
 * reaches end of file, then waits for the child and turns its wait status into one number. Packer,
 * MissingPerlModules, CannotHidePerlReason and InstalledModules all go through Run.
 * CannotHidePerlReason probes once per test process and keeps the answer in a function-local
 * static.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "archive/entry_naming.h"

namespace e2e {
namespace {

// A single read of up to 64 KiB; at end of file or on an error nothing is appended, and Run takes
// an unchanged sink as the stream being finished.
void DrainInto(int fd, std::string* sink) {
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) sink->append(buffer, static_cast<size_t>(n));
}

// A counter of the page faults this thread and the processes it starts
// from now on take (theirs are added when they end); -1 when the kernel
// refuses one.
int OpenPageFaultCounter() {
  perf_event_attr attr;
  memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_PAGE_FAULTS;
  attr.inherit = 1;
  // pid 0 with cpu -1 counts the calling thread on any CPU; close-on-exec keeps the counter's
  // descriptor out of the programs that are run.
  return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec leaves the child only the copies dup2 places on 0, 1 and 2, so no stray write
  // end keeps a pipe open once the child has gone.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  int fault_counter = -1;
  if (options.count_page_faults) {
    // Opened before fork so that the child, and whatever it starts, is counted through inherit.
    fault_counter = OpenPageFaultCounter();
    if (fault_counter < 0) ADD_FAILURE() << "cannot count page faults: " << strerror(errno);
  }
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // the test process ignores it; programs must not
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
    // 126 for an unusable working directory and 127 for a failed exec, as shells report them, so
    // these show up in the status.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Ignored so that writing stdin_text to a child that has already exited fails the write instead
  // of killing the test.
  signal(SIGPIPE, SIG_IGN);
  if (!options.stdin_text.empty())
    platform::WriteAll(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
  // Closing the write end gives the child end of file on its standard input.
  close(in_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::string* sink = i == 0 ? &result.out : &result.err;
      size_t before = sink->size();
      DrainInto(fds[i].fd, sink);
      if (sink->size() == before) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child killed by SIGKILL (9) is reported as 128 + 9 = 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (fault_counter >= 0) {
    uint64_t count = 0;
    // Without read_format flags the counter reads as one 64-bit total, which includes the faults
    // of children that have ended.
    if (read(fault_counter, &count, sizeof count) == sizeof count) result.page_faults = static_cast<long>(count);
    close(fault_counter);
  }
  return result;
}

std::string RuntimePath() { return TARVONIX_RUN_PATH; }
std::string PackerPath() { return TARVONIX_PACKER_PATH; }
std::string SourceDir() { return TARVONIX_SOURCE_DIR; }
std::string HidePerlPath() { return SourceDir() + "/tests/tools/hide-perl"; }
std::string PerlPath() { return TARVONIX_PERL; }
std::string DenySyscallPath() { return TARVONIX_DENY_SYSCALL_PATH; }

std::string MissingPerlModules(const std::vector<std::string>& modules) {
  std::string missing;
  for (const std::string& module : modules) {
    // Each module gets its own perl run, so {"A", "B"} with only B missing returns "B".
    if (Run({PerlPath(), "-e", "require " + module}).status != 0)
      missing += (missing.empty() ? "" : " ") + module;
  }
  return missing;
}

std::string CannotHidePerlReason() {
  static const std::string reason = [] {
    // Status 0 means the shell found no working perl under hide-perl, so the reason stays empty.
    RunResult r = Run({HidePerlPath(), "/bin/sh", "-c", "test ! -x /usr/bin/perl || ! perl -e 1"});
    if (r.status == 0) return std::string();
    std::string why = r.err;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    // With no error text, status 1 gives "perl cannot be hidden here (status 1)".
    return "perl cannot be hidden here (" + (why.empty() ? "status " + std::to_string(r.status) : why) + ")";
  }();
  return reason;
}

bool CanHidePerl() { return CannotHidePerlReason().empty(); }

std::string BuildExecutable(const std::string& output, const std::string& options_line,
                            const std::vector<archive::ArchiveEntry>& entries) {
  std::string error;
  // A failure is recorded but the path is still returned, so the test continues and fails later
  // where it uses the file.
  EXPECT_TRUE(archive::WriteExecutable(RuntimePath(), output, options_line, entries, &error)) << error;
  return output;
}

std::vector<archive::ArchiveEntry> InstalledModules(const std::vector<std::string>& modules) {
  // The script loads each module, prints every %INC key with its file separated by a tab, then
  // prints each loaded shared object on a line that starts with a tab.
  std::vector<std::string> argv{"perl", "-e",
                                "for (@ARGV) { eval \"require $_; 1\" or die $@ }"
                                " print \"$_\\t$INC{$_}\\n\" for sort keys %INC;"
                                " print \"\\t$_\\n\" for @DynaLoader::dl_shared_objects"};
  argv.insert(argv.end(), modules.begin(), modules.end());
  RunResult r = Run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<archive::ArchiveEntry> entries;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    std::string line = r.out.substr(start, end - start);
    start = end + 1;
    size_t tab = line.find('\t');
    std::string key;
    if (tab == 0) {
      // A native library: stored under its path below the include directory.
      std::string path = line.substr(1);
      size_t auto_dir = path.find("/auto/");
      // "/usr/lib/perl5/auto/Fcntl/Fcntl.so" is stored as "auto/Fcntl/Fcntl.so"; a shared object
      // without "/auto/" in its path is left out.
      if (auto_dir != std::string::npos)
        entries.push_back({path.substr(auto_dir + 1), ReadFile(path), false});
      continue;
    }
    // Keys that EntryNameOf refuses are skipped; every entry is stored uncompressed.
    if (tab == std::string::npos || !archive::EntryNameOf(line.substr(0, tab), &key))
      continue;
    entries.push_back({key, ReadFile(line.substr(tab + 1)), false});
  }
  return entries;
}

std::string ReadFile(const std::string& path) {
  std::string contents;
  platform::ReadWholeFile(path, &contents);
  return contents;
}

std::vector<std::string> ListDir(const std::string& path) { return platform::ListDirectory(path); }

bool EmptiesSoon(const std::string& dir) {
  // 100 listings 50 ms apart; the first empty listing ends the wait.
  for (int i = 0; i < 100; ++i) {
    if (ListDir(dir).empty()) return true;
    usleep(50000);
  }
  return false;
}

RunResult Packer(const std::vector<std::string>& arguments, const std::string& cwd) {
  std::vector<std::string> argv{PackerPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunOptions options;
  options.cwd = cwd;
  return Run(argv, options);
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // Each quote closes the quoted word, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace e2e
