// Everything written to a descriptor (1 or 2) while the capture lives, also
// by code that writes to the descriptor directly rather than through stdio.
#ifndef TARVONIX_TESTS_SUPPORT_OUTPUT_CAPTURE_H_
#define TARVONIX_TESTS_SUPPORT_OUTPUT_CAPTURE_H_

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace test_support {

class OutputCapture {
 public:
  explicit OutputCapture(int fd) : fd_(fd) {
    Flush();
    file_ = std::tmpfile();
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
  }
  ~OutputCapture() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Ends the capture and returns what was written.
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
  void Flush() { std::fflush(fd_ == 2 ? stderr : stdout); }
  void Restore() {
    if (saved_ < 0) return;
    Flush();
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_;
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// What `run` writes to standard output.
inline std::string CaptureStdout(const std::function<void()>& run) {
  OutputCapture capture(1);
  run();
  return capture.Text();
}

}  // namespace test_support

#endif  // TARVONIX_TESTS_SUPPORT_OUTPUT_CAPTURE_H_
