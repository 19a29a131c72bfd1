// Helpers for end-to-end tests: executables built with the archive writer,
// and the tests' one process runner (output and errors captured).
#ifndef TARVONIX_TESTS_E2E_HARNESS_H_
#define TARVONIX_TESTS_E2E_HARNESS_H_

#include <map>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "platform/platform.h"
#include "tests/support/scratch_dir.h"

namespace e2e {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  long page_faults = -1;  // with RunOptions::count_page_faults
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                          // empty: inherit
  std::string stdin_text;                   // fed to standard input
  std::map<std::string, std::string> env;   // set (value) in the child
  std::vector<std::string> unset_env;       // removed in the child
  bool merge_stderr = false;                // stderr into the same capture as stdout
  // The page faults the command's process took (trapped ones: the kernel's
  // /proc counters also count pages mapped ahead on request).
  bool count_page_faults = false;
};

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs the packer (tarvonix ARGUMENTS...) in `cwd`.
RunResult Packer(const std::vector<std::string>& arguments, const std::string& cwd);

// The one scratch-directory helper of the tests.
using test_support::ScratchDir;

std::string RuntimePath();
std::string PackerPath();
std::string SourceDir();
// tests/tools/hide-perl: runs a command as if no perl were installed.
std::string HidePerlPath();
// tests/tools/deny_syscall.cc: runs a command under a seccomp policy that
// makes the named system calls fail ("memfd_create=38 COMMAND...").
std::string DenySyscallPath();
// Whether hide-perl can hide the installed perl here (needs unshare).
bool CanHidePerl();
// Why a test that needs perl hidden cannot run, or "" when it can. In CI
// (CI set in the environment) such a test fails; elsewhere it is skipped
// with a message saying that the main claim went untested.
std::string CannotHidePerlReason();

// The configured perl (the one the runtime embeds; "perl" on the tests' PATH).
std::string PerlPath();
// Those of `modules` that the configured perl cannot load, space-separated
// ("" when it has them all): CPAN modules a distribution packages, which a
// perl built from source lacks.
std::string MissingPerlModules(const std::vector<std::string>& modules);

}  // namespace e2e

// Put first in a test that needs modules beyond perl's own: where the
// configured perl lacks one, the test does not apply to that perl and says
// so by name (CTest's summary lists it among the tests that did not run).
#define E2E_REQUIRE_PERL_MODULES(...)                                                \
  do {                                                                              \
    const std::string e2e_missing =                                                 \
        e2e::MissingPerlModules(std::vector<std::string>{__VA_ARGS__});             \
    if (!e2e_missing.empty())                                                       \
      GTEST_SKIP() << "NOT APPLICABLE TO THIS PERL (" << e2e::PerlPath()             \
                   << "): it lacks " << e2e_missing;                                \
  } while (0)

// Put first in a test that runs a packed program with perl hidden.
#define E2E_REQUIRE_HIDDEN_PERL()                                                   \
  do {                                                                              \
    const std::string e2e_reason = e2e::CannotHidePerlReason();                     \
    if (!e2e_reason.empty()) {                                                      \
      if (platform::GetEnvironment("CI")) FAIL() << e2e_reason;                     \
      GTEST_SKIP() << e2e_reason << " -- MAIN CLAIM UNTESTED: packed programs were " \
                                    "not run without perl";                         \
    }                                                                               \
  } while (0)

namespace e2e {

// Copies the runtime with an archive appended to `output`; fails the test
// on error.
std::string BuildExecutable(const std::string& output, const std::string& options_line,
                            const std::vector<archive::ArchiveEntry>& entries);

// The files of the installed perl that loading `modules` (names such as
// "strict" or "Foo::Bar") reads, as archive entries under their storage keys:
// what a packer would put in, with the shared objects of their XS modules
// under their "auto/..." names.
std::vector<archive::ArchiveEntry> InstalledModules(const std::vector<std::string>& modules);

// Text of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Names in a directory (sorted), for "nothing left behind" checks.
std::vector<std::string> ListDir(const std::string& path);
// Waits up to ~5 s for `dir` to become empty: a program that started other
// processes has its files removed by a watcher, just after it ends.
bool EmptiesSoon(const std::string& dir);
// `text` as one word of a /bin/sh command line.
std::string ShellQuote(const std::string& text);

}  // namespace e2e

#endif  // TARVONIX_TESTS_E2E_HARNESS_H_
