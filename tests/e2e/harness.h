// Helpers for end-to-end tests: scratch directories, executables built with
// the archive writer, and processes run with their output captured.
#ifndef TARVONIX_TESTS_E2E_HARNESS_H_
#define TARVONIX_TESTS_E2E_HARNESS_H_

#include <map>
#include <string>
#include <vector>

#include "archive/archive_writer.h"

namespace e2e {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                          // empty: inherit
  std::string stdin_text;                   // fed to standard input
  std::map<std::string, std::string> env;   // set (value) in the child
  std::vector<std::string> unset_env;       // removed in the child
  bool merge_stderr = false;                // stderr into the same capture as stdout
};

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A fresh private directory, removed when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string Write(const std::string& relative, const std::string& contents, int mode = 0644) const;

 private:
  std::string path_;
};

std::string RuntimePath();
std::string PackerPath();
std::string SourceDir();
std::string WithoutPerlPath();
// Whether without-perl can hide the installed perl here (needs unshare).
bool CanHidePerl();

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

}  // namespace e2e

#endif  // TARVONIX_TESTS_E2E_HARNESS_H_
