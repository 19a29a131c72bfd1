#include "runtime/open_script.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/entry_naming.h"
#include "platform/console.h"
#include "platform/files.h"
#include "runtime/configuration.h"
#include "runtime/entry_lookup.h"
#include "runtime/module_names.h"
#include "runtime/storage_tree.h"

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

ScriptStream* OpenFromDisk(const char* path, const char* mode, bool stand_alone) {
  const Configuration& settings = CurrentConfiguration();
  FILE* file = platform::OpenStream(path, mode);
  ErrnoKeeper keep_errno;
  if (file == nullptr) {
    if (settings.debug_notfound) platform::PrintStdout("OpenScript: %s NOT FOUND\n", path);
  } else if (stand_alone) {
    if (settings.debug_found) platform::PrintStdout("OpenScript: %s FOUND\n", path);
  } else if (settings.advice_lines()) {
    PrintAdvice(path);
  }
  return file;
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

}  // namespace

ScriptStream* OpenScript(const char* path, const char* mode) {
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;  // what opening "" would report
    return nullptr;
  }
  const Configuration& settings = CurrentConfiguration();
  if (settings.debug2) {
    ErrnoKeeper keep_errno;
    platform::PrintStdout("OpenScript: %s\n", path);
  }
  if (settings.mode == ArchiveMode::kStandAlone) return OpenFromDisk(path, mode, /*stand_alone=*/true);

  char* data = nullptr;
  int32_t length = 0;
  if (FindStorageEntry(path, &data, &length) == 1) {
    StorageFile* file = new (std::nothrow) StorageFile{kStorageFileMarker, data, length, 0};
    if (file == nullptr) {
      std::free(data);
      errno = ENOMEM;
      return nullptr;
    }
    if (settings.debug_found) {
      ErrnoKeeper keep_errno;
      platform::PrintStdout("OpenScript: %s FOUND IN TARVONIX_STORAGE\n", path);
    }
    return file;
  }
  if (RefusedOutsideTheArchive(settings, path)) return nullptr;
  // Not in the archive: the disk decides.
  return OpenFromDisk(path, mode, /*stand_alone=*/false);
}

int OpenScriptFile(const char* path, bool close_on_exec, bool* from_archive) {
  *from_archive = false;
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  const Configuration& settings = CurrentConfiguration();
  if (settings.debug2) {
    ErrnoKeeper keep_errno;
    platform::PrintStdout("OpenScript: %s\n", path);
  }
  bool stand_alone = settings.mode == ArchiveMode::kStandAlone;
  platform::File served = platform::kNoFile;
  if (!stand_alone && OpenStorageEntryFile(path, close_on_exec, &served) == 1) {
    if (settings.debug_found) {
      ErrnoKeeper keep_errno;
      platform::PrintStdout("OpenScript: %s FOUND IN TARVONIX_STORAGE\n", path);
    }
    *from_archive = true;
    return served;
  }
  if (RefusedOutsideTheArchive(settings, path)) return -1;
  // Not in the archive, or the archive file is gone: the disk decides.
  FILE* stream = static_cast<FILE*>(OpenFromDisk(path, "r", stand_alone));
  if (stream == nullptr) return -1;
  const platform::File fd = platform::DuplicateFile(platform::StreamFile(stream), close_on_exec);
  const int error = errno;
  platform::CloseStream(stream);
  errno = error;
  return fd;
}

bool IsStorageFile(const ScriptStream* stream) {
  if (stream == nullptr || CurrentConfiguration().mode == ArchiveMode::kStandAlone) return false;
  int32_t first_field;
  std::memcpy(&first_field, stream, sizeof first_field);
  return first_field == kStorageFileMarker;
}

int StorageGetc(ScriptStream* stream) {
  if (!IsStorageFile(stream)) return platform::ReadStreamByte(static_cast<FILE*>(stream));
  StorageFile* file = static_cast<StorageFile*>(stream);
  if (file->position >= file->length) return -1;
  return static_cast<unsigned char>(file->data[file->position++]);
}

int StorageClose(ScriptStream* stream) {
  if (!IsStorageFile(stream)) return platform::CloseStream(static_cast<FILE*>(stream));
  StorageFile* file = static_cast<StorageFile*>(stream);
  std::free(file->data);
  delete file;
  return 0;
}
