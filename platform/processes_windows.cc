// This process and others (Windows).
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>

#include <vector>

#include "platform/pe.h"
#include "platform/processes.h"
#include "platform/windows_support.h"

namespace platform {

using windows::Utf8;
using windows::Wide;

// ---- Environment ---------------------------------------------------------

std::optional<std::string> GetEnvironment(const char* name) {
  const std::wstring wide_name = Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) return Utf8(value.data(), n);
    value.resize(n);
  }
}

void SetEnvironment(const char* name, const std::string& value) {
  // The process's block (what children and GetEnvironmentVariable see) and
  // the C runtime's copy (getenv, perl's %ENV at start) both. The C runtime
  // takes "NAME=" for a removal: an empty value lives in the block only.
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
  if (!value.empty()) ::_wputenv((Wide(name) + L"=" + Wide(value)).c_str());
}

// ---- The running program ------------------------------------------------

// The module file name says which file runs (ExecutablePath): argv[0] is
// not needed.
void NoteProgramName(const char* argv0) {}

std::string ExecutablePath() {
  // The module file name of the executable: the file whose image runs.
  static const std::string path = [] {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::string();
      if (n < buffer.size()) return Utf8(buffer.data(), n);
      if (buffer.size() >= 32768) return std::string();
      buffer.resize(buffer.size() * 2);
    }
  }();
  return path;
}

int64_t ExecutableImageSize(File file) {
  return PeImageSize([file](int64_t offset, void* out, size_t n) {
    return ReadAt(file, out, n, offset) == static_cast<int64_t>(n);
  });
}

// Windows programs have no $^X file of their own (no caller asks).
bool LinkRunningExecutable(const std::string& path) { return false; }

std::string SystemTemporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return "C:/Windows/Temp";
  // Without its final separator, unless that is a drive's root ("C:\").
  if (n > 3 && (buffer[n - 1] == L'\\' || buffer[n - 1] == L'/')) --n;
  return Utf8(buffer, n);
}

// ---- Child processes -----------------------------------------------------

namespace {

// One argument as the C runtime's parser reads it back: quoted when it holds
// blanks or quotes, backslashes doubled before a quote.
void AppendArgument(std::wstring* line, const std::wstring& argument) {
  if (!line->empty()) *line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += argument;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

struct Drain {
  HANDLE pipe = nullptr;
  std::string* sink = nullptr;
};

DWORD WINAPI DrainPipe(void* parameter) {
  Drain* drain = static_cast<Drain*>(parameter);
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(drain->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) drain->sink->append(buffer, got);
  return 0;
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments, std::string* output, std::string* errors) {
  if (arguments.empty()) return -1;
  std::wstring line;
  for (const std::string& argument : arguments) AppendArgument(&line, Wide(argument));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string* sinks[2] = {output, errors};
  HANDLE* targets[2] = {&startup.hStdOutput, &startup.hStdError};
  Drain drains[2];
  HANDLE writers[2] = {nullptr, nullptr};
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  for (int i = 0; i < 2; ++i) {
    if (sinks[i] == nullptr) continue;
    sinks[i]->clear();
    if (!CreatePipe(&drains[i].pipe, &writers[i], &inherited, 0)) {
      for (int j = 0; j < i; ++j) {  // the pipe made for the other stream
        if (drains[j].pipe != nullptr) CloseHandle(drains[j].pipe);
        if (writers[j] != nullptr) CloseHandle(writers[j]);
      }
      return -1;
    }
    SetHandleInformation(drains[i].pipe, HANDLE_FLAG_INHERIT, 0);
    drains[i].sink = sinks[i];
    *targets[i] = writers[i];
  }
  PROCESS_INFORMATION process = {};
  const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process) != 0;
  for (HANDLE writer : writers) {
    if (writer != nullptr) CloseHandle(writer);
  }
  // Both streams are drained at once: a child that fills one pipe while we
  // read the other would otherwise never finish.
  HANDLE threads[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (drains[i].pipe == nullptr) continue;
    if (started) threads[i] = CreateThread(nullptr, 0, DrainPipe, &drains[i], 0, nullptr);
    if (threads[i] == nullptr && started) DrainPipe(&drains[i]);
  }
  for (int i = 0; i < 2; ++i) {
    if (threads[i] != nullptr) {
      WaitForSingleObject(threads[i], INFINITE);
      CloseHandle(threads[i]);
    }
    if (drains[i].pipe != nullptr) CloseHandle(drains[i].pipe);
  }
  if (!started) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  const bool known = GetExitCodeProcess(process.hProcess, &status) != 0;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return known ? static_cast<int>(status) : -1;
}

// ---- Process ---------------------------------------------------------------

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool ProcessAlive(int id) {
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // another user's
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

void ExitProcessNow(int status) {
  // Not ExitProcess: that runs the DLLs' detach code, which flushes C streams.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) ExitProcess(static_cast<UINT>(status));
}

namespace {
void (*g_signal_cleanup)() = nullptr;

void CleanUpAndDie(int signal_number) {
  const int saved = errno;
  if (g_signal_cleanup != nullptr) g_signal_cleanup();
  errno = saved;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Closing the console window, logging off and shutting down end the process
// without a C runtime signal; Ctrl+C and Ctrl+Break come as SIGINT and
// SIGBREAK. Returning FALSE lets the next handler (the default one: the
// process ends) run.
BOOL WINAPI CleanUpOnConsoleEnd(DWORD event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (g_signal_cleanup != nullptr) g_signal_cleanup();
  }
  return FALSE;
}
}  // namespace

void OnTerminatingSignal(void (*cleanup)()) {
  g_signal_cleanup = cleanup;
  for (int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
    // Only where the default still holds; a handler already set stays.
    const auto previous = ::signal(signal_number, CleanUpAndDie);
    if (previous != SIG_DFL && previous != SIG_ERR) ::signal(signal_number, previous);
  }
  SetConsoleCtrlHandler(CleanUpOnConsoleEnd, TRUE);
}

void RemovePathsNow(const char* const* paths, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::wstring path = windows::NativePath(paths[i]);
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
  }
}

void* MapSharedMemory(size_t size) {
  // No fork on Windows: nobody to share with, zeroed memory of this process.
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// No exec on Windows (a new program is a new process, and this one waits for
// it or ends): nothing to watch.
bool RunWhenProcessEnds(void (*action)(), File keep) { return false; }

}  // namespace platform
