// Helpers shared by the archive tests.
#ifndef TARVONIX_TESTS_UNIT_ARCHIVE_TEST_SUPPORT_H_
#define TARVONIX_TESTS_UNIT_ARCHIVE_TEST_SUPPORT_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_writer.h"
#include "archive/primitives.h"
#include "platform/platform.h"

namespace archive_test {

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() : path_(platform::MakePrivateDirectory("/tmp", "tvx-archive-test-").value()) {}
  ~TempDir() { platform::RemoveTree(path_); }
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::unique_ptr<ArchiveFile> MemoryArchive(const std::string& bytes) {
  const platform::File file =
      platform::MakeMemoryFile("archive-test", bytes.data(), bytes.size(), true);
  return file == platform::kNoFile ? nullptr : std::make_unique<ArchiveFile>(file);
}

// The bytes in front of a directory: signature, reserved lines, options.
inline std::string ArchiveHead(const std::string& options_line = "main.pl") {
  return archive::JoinedSignature() + "\r\n\r\n" + options_line + "\r\n";
}

// One entry written by hand (for layouts the writer refuses to make).
inline std::string RawEntry(const std::string& name, const std::string& size_line,
                            const std::string& data) {
  return name + "\r\n" + size_line + "\r\n" + data;
}

// Everything written to descriptor 1 while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
  }
  ~StdoutCapture() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  std::string Text() {
    Restore();
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace archive_test

#endif  // TARVONIX_TESTS_UNIT_ARCHIVE_TEST_SUPPORT_H_
