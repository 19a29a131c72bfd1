#include "runtime/open_script.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "archive/entry_naming.h"
#include "platform/console.h"
#include "platform/files.h"
#include "runtime/configuration.h"
#include "runtime/entry_lookup.h"
#include "runtime/module_names.h"
#include "runtime/opened_archive.h"

namespace {

// The interpreter reports a failed open with errno ("Can't open perl script
// ...: No such file"), so the lines printed after the open must not change it.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

// The advice line for a file that had to come from the disk: a use statement
// for a module, an include comment for anything else.
void PrintAdvice(const char* path) {
  const size_t length = std::strlen(path);
  const char* first_pm = std::strstr(path, ".pm");
  if (first_pm != nullptr && first_pm == path + length - 3) {
    if (const char* module = ModuleNameFromPath(path)) {
      platform::PrintStdout("use %s;    #tarvonix\n", module);
      return;
    }
  }
  platform::PrintStdout("#tarvonix_include %s\n", path);
}

// A descriptor on the disk file at `path`, opened for reading as fopen
// would, with the trace or advice line for it; kNoFile with errno as the
// open left it.
platform::File OpenFromDisk(const char* path, bool close_on_exec, bool stand_alone) {
  const Configuration& settings = CurrentConfiguration();
  FILE* stream = platform::OpenStream(path, "rb");
  {
    ErrnoKeeper keep_errno;
    if (stream == nullptr) {
      if (settings.debug_notfound) platform::PrintStdout("OpenScript: %s NOT FOUND\n", path);
    } else if (stand_alone) {
      if (settings.debug_found) platform::PrintStdout("OpenScript: %s FOUND\n", path);
    } else if (settings.advice_lines()) {
      PrintAdvice(path);
    }
  }
  if (stream == nullptr) return platform::kNoFile;
  const platform::File file = platform::DuplicateFile(platform::StreamFile(stream), close_on_exec);
  const int error = errno;
  platform::CloseStream(stream);
  errno = error;
  return file;
}

// What the archive could not serve, said on the console: the lookup itself
// prints nothing.
void ReportUnreadableArchive(LookupResult result) {
  if (result == LookupResult::kNoArchive) platform::PrintStdout("Error: Can't open source file\n");
}

// Paths that only the archive can serve: below the storage directory, and
// the program's main script (the options line's last word), unless this
// launch acts as the program's perl and runs a script of its own.
bool ServedOnlyFromArchive(const Configuration& settings, const char* path) {
  if (archive::IsInStorageDirectory(path)) return true;
  return !settings.acting_as_interpreter && settings.main_script == path;
}

// A path only the archive can serve, which it does not hold: there is no such
// file. Whatever the disk holds at that name (a "./TARVONIX_STORAGE/X.pm" or
// "./app.pl" someone put in the current directory) is not this program's.
// True (errno ENOENT, the not-found trace line printed) when so.
bool RefusedOutsideTheArchive(const Configuration& settings, const char* path) {
  if (settings.mode != ArchiveMode::kArchive || !ServedOnlyFromArchive(settings, path)) return false;
  if (settings.debug_notfound) {
    ErrnoKeeper keep_errno;
    platform::PrintStdout("OpenScript: %s NOT FOUND\n", path);
  }
  errno = ENOENT;
  return true;
}

// The line of every open, and the one of an open the archive served.
void TraceOpen(const Configuration& settings, const char* path) {
  if (!settings.debug2) return;
  ErrnoKeeper keep_errno;
  platform::PrintStdout("OpenScript: %s\n", path);
}

void TraceFound(const Configuration& settings, const char* path) {
  if (!settings.debug_found) return;
  ErrnoKeeper keep_errno;
  platform::PrintStdout("OpenScript: %s FOUND IN TARVONIX_STORAGE\n", path);
}

// The steps of every open: the trace of the path, the archive (through
// `from_archive`, which returns the lookup's result and keeps what it
// read), the refusal of paths only the archive can serve, then the disk.
// Whether the archive served it; else *disk holds the disk file's
// descriptor, or kNoFile with errno set.
template <typename FromArchive>
bool Open(const char* path, bool close_on_exec, FromArchive from_archive, platform::File* disk) {
  *disk = platform::kNoFile;
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;  // what opening "" would report
    return false;
  }
  const Configuration& settings = CurrentConfiguration();
  TraceOpen(settings, path);
  const bool stand_alone = settings.mode == ArchiveMode::kStandAlone;
  if (!stand_alone) {
    const LookupResult found = from_archive();
    if (found == LookupResult::kFound) {
      TraceFound(settings, path);
      return true;
    }
    ReportUnreadableArchive(found);
  }
  if (RefusedOutsideTheArchive(settings, path)) return false;
  // Not in the archive, or the run has no archive file: the disk decides.
  *disk = OpenFromDisk(path, close_on_exec, stand_alone);
  return false;
}

}  // namespace

bool OpenScript(const char* path, bool close_on_exec, OpenedScript* script) {
  std::string bytes;
  platform::File disk;
  if (Open(path, close_on_exec, [&] { return ReadStorageEntry(path, &bytes); }, &disk)) {
    script->from_archive = true;
    script->bytes = std::move(bytes);
    script->file = platform::kNoFile;
    return true;
  }
  if (disk == platform::kNoFile) return false;
  script->from_archive = false;
  script->bytes.clear();
  script->file = disk;
  return true;
}

int OpenScriptFile(const char* path, bool close_on_exec, bool* from_archive) {
  platform::File served = platform::kNoFile;
  platform::File disk;
  *from_archive =
      Open(path, close_on_exec, [&] { return OpenStorageEntryFile(path, close_on_exec, &served); }, &disk);
  return *from_archive ? served : disk;
}

bool FindScriptInArchive(const char* path, EntryText* text) {
  if (path == nullptr || path[0] == '\0') return false;
  if (CurrentConfiguration().mode == ArchiveMode::kStandAlone) return false;
  return ViewStorageEntry(path, text) == LookupResult::kFound;
}

void TraceServedFromArchive(const char* path) {
  const Configuration& settings = CurrentConfiguration();
  TraceOpen(settings, path);
  TraceFound(settings, path);
}
