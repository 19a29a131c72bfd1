// Output to standard output and standard error, in order with the hosted
// program's own output.
#ifndef TARVONIX_PLATFORM_CONSOLE_H_
#define TARVONIX_PLATFORM_CONSOLE_H_

#include <string>

#include <string_view>

namespace platform {

// ---- Console output ------------------------------------------------------

// Formatted printing to standard output and standard error. Each call writes
// its text at once (no buffering of ours), after calling the flush hook, so
// that lines of the runtime and output of the program it hosts appear in the
// order in which they were produced.
void PrintStdout(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text of errno as the last failed call left it.
std::string LastErrorText();
void PrintStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);
// Called before the runtime writes to standard output: flushes whatever the
// hosted program has buffered for the same stream.
void SetStdoutFlushHook(void (*hook)());
// Whether standard error is a terminal (someone watches it).
bool StderrIsTerminal();

}  // namespace platform

#endif  // TARVONIX_PLATFORM_CONSOLE_H_
