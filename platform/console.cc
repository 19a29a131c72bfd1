// Console output (Linux).
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/files.h"

namespace platform {

std::string LastErrorText() { return std::strerror(errno); }

bool StderrIsTerminal() { return isatty(2) == 1; }

namespace {
// Null until SetStdoutFlushHook installs a hook; WriteStdout calls it, when set, before each of
// its writes.
void (*g_stdout_flush_hook)() = nullptr;

void WriteDescriptor(int fd, std::string_view text) {
  int saved = errno;  // printing never changes what callers report
  WriteAll(fd, text.data(), text.size());
  errno = saved;
}

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf consumes its va_list, so it measures on a copy and the second pass at full
  // size can still use `args`.
  va_copy(copy, args);
  char small[512];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // vsnprintf returns the full length even when it truncates: a 600-character text gives n = 600,
  // so `big` gets 601 bytes for the terminating NUL and is then cut back to 600.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}
}  // namespace

void SetStdoutFlushHook(void (*hook)()) { g_stdout_flush_hook = hook; }

void WriteStdout(std::string_view text) {
  // The hook may change errno, so it is saved around the hook for callers that print and then
  // report an earlier failure.
  int saved = errno;
  if (g_stdout_flush_hook != nullptr) g_stdout_flush_hook();
  errno = saved;
  WriteDescriptor(STDOUT_FILENO, text);
}

void WriteStderr(std::string_view text) { WriteDescriptor(STDERR_FILENO, text); }

namespace {
// Formats and writes, leaving errno as the caller had it.
void PrintWith(void (*write)(std::string_view), const char* format, va_list args) {
  // Formatting may allocate and disturb errno; WriteDescriptor keeps errno across the write
  // itself.
  const int saved = errno;
  const std::string text = FormatV(format, args);
  errno = saved;
  write(text);
}
}  // namespace

void PrintStdout(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintWith(WriteStdout, format, args);
  va_end(args);
}

void PrintStderr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintWith(WriteStderr, format, args);
  va_end(args);
}

}  // namespace platform
