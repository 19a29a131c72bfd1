#include "runtime/open_script.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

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
  // Nothing below the storage directory comes from the disk: a file planted
  // in a directory of that name is not the program's.
  if (StorageComponentEnd(path) >= 0) {
    if (settings.debug_notfound) platform::PrintStdout("OpenScript: %s NOT FOUND\n", path);
    errno = ENOENT;
    return nullptr;
  }
  // Not in the archive, or the archive file is gone: the disk decides.
  return OpenFromDisk(path, mode, /*stand_alone=*/false);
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
