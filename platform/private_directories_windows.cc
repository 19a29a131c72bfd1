// Private directories in the temporary directory (Windows).
//
// A private directory gets an ACL of its own that lets in only the user, so
// that it stays private in a temporary directory others may write to (what
// is made in it inherits that ACL). Directories
// held as descriptors are handles opened with backup semantics; their paths
// are kept beside them, since Windows has no calls relative to a directory.
#include "platform/private_directories.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>

#include <vector>

#include "platform/paths.h"
#include "platform/windows_support.h"

namespace platform {

using windows::kShareAll;
using windows::Wide;

namespace {


std::string ErrorText(DWORD error) {
  windows::SetErrnoFrom(error);
  return strerror(errno);
}

// Opens the directory at `path` itself (not a link or junction there).
HANDLE OpenRealDirectory(const std::string& path) {
  const HANDLE handle = CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

File OpenDirectoryDescriptor(const std::string& path) {
  const File directory = windows::DescriptorFor(OpenRealDirectory(path), _O_RDONLY | _O_NOINHERIT);
  if (directory != kNoFile) windows::RememberDirectoryPath(directory, path);
  return directory;
}

HANDLE OpenLockFile(const std::string& path, DWORD disposition) {
  return CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool Lock(HANDLE file, DWORD flags) {
  OVERLAPPED start = {};
  return LockFileEx(file, flags, 0, 1, 0, &start) != 0;
}

}  // namespace

bool IsSafeTemporaryDirectory(const std::string& path, std::string* resolved, std::string* reason) {
  // What is checked: the path leads (through any links) to a directory,
  // and `resolved` is its final path. Whether others may write there is the
  // ACL's matter and is not read here; the user's own %TEMP% keeps them out.
  if (path.empty()) {
    *reason = "the name is empty";
    return false;
  }
  const HANDLE handle = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *reason = path + ": " + ErrorText(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD n = 0;
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    n = GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
    if (n >= final_path.size()) {
      final_path.resize(n);
      n = GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
    }
  } else {
    *reason = path + " is not a directory";
    CloseHandle(handle);
    return false;
  }
  CloseHandle(handle);
  if (n == 0 || n >= final_path.size()) {
    *reason = path + ": " + ErrorText(GetLastError());
    return false;
  }
  final_path.resize(n);
  // "\\?\C:\..." for a drive, "\\?\UNC\server\..." for a share.
  if (final_path.compare(0, 8, L"\\\\?\\UNC\\") == 0) final_path = L"\\\\" + final_path.substr(8);
  else if (final_path.compare(0, 4, L"\\\\?\\") == 0) final_path = final_path.substr(4);
  *resolved = windows::Utf8(final_path);
  return true;
}

File MakePrivateDirectoryIn(const std::string& parent, const std::string& name, std::string* reason) {
  const std::string path = JoinPath(parent, name);
  if (!windows::CreateOwnerOnlyDirectory(path)) {
    *reason = "cannot make the directory " + path + ": " + ErrorText(GetLastError());
    return kNoFile;
  }
  const File directory = OpenDirectoryDescriptor(path);
  if (directory == kNoFile) *reason = "cannot open the directory " + path + ": " + ErrorText(GetLastError());
  return directory;
}

File CreateUserLock(File directory) {
  const std::string base = windows::DirectoryPathOf(directory);
  if (base.empty()) return kNoFile;
  // Made under a temporary name and renamed once locked: a lock file found
  // under its own name is always held by its makers.
  const std::wstring temporary = Wide(JoinPath(base, kUserLockTemporaryName));
  DeleteFileW(temporary.c_str());
  const HANDLE lock = OpenLockFile(JoinPath(base, kUserLockTemporaryName), CREATE_NEW);
  if (lock == INVALID_HANDLE_VALUE) return kNoFile;
  if (!Lock(lock, 0) ||
      !MoveFileExW(temporary.c_str(), Wide(JoinPath(base, kUserLockName)).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    CloseHandle(lock);
    DeleteFileW(temporary.c_str());
    return kNoFile;
  }
  return windows::DescriptorFor(lock, _O_RDWR | _O_NOINHERIT);
}

File LockIfUnused(File directory, File own) {
  if (own >= 0) ::_close(own);
  const std::string base = windows::DirectoryPathOf(directory);
  if (base.empty()) return kNoFile;
  const HANDLE lock = OpenLockFile(JoinPath(base, kUserLockName), OPEN_EXISTING);
  if (lock == INVALID_HANDLE_VALUE) return kNoFile;
  if (!Lock(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
    CloseHandle(lock);
    return kNoFile;
  }
  return windows::DescriptorFor(lock, _O_RDWR | _O_NOINHERIT);
}

File OpenPrivateDirectory(const std::string& path) { return OpenDirectoryDescriptor(path); }

// Windows has no memory files, and no caller asks for their stand-in.
File NewUnnamedFileIn(File directory, bool close_on_exec) {
  errno = ENOSYS;
  return kNoFile;
}

void RemoveTreeAt(File parent_directory, const char* name) {
  // An absolute name stands for itself, whatever the parent (as openat
  // takes it).
  std::string path = name;
  if (parent_directory != kNoFile && !windows::IsAbsolutePath(name)) {
    const std::string base = windows::DirectoryPathOf(parent_directory);
    if (base.empty()) return;
    path = JoinPath(base, name);
  }
  RemoveTree(path);
}

// Windows programs do not fork: nothing is shared with their processes.
void* MapSharedFileIn(File directory, const char* name, size_t size) { return nullptr; }

bool ReadFileIn(File directory, const char* name, size_t max, std::string* bytes) {
  const std::string base = windows::DirectoryPathOf(directory);
  if (base.empty() || !ReadWholeFile(JoinPath(base, name), bytes)) return false;
  if (bytes->size() > max) bytes->resize(max);
  return true;
}

void RemoveUnusedPrivateDirectories(const std::string& parent, const std::string& prefix,
                                    bool (*still_used)(File directory)) {
  for (const std::string& name : ListDirectory(parent)) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = JoinPath(parent, name);
    const File directory = OpenDirectoryDescriptor(path);
    if (directory == kNoFile) continue;
    const File lock = LockIfUnused(directory, kNoFile);
    const bool used = lock != kNoFile && still_used != nullptr && still_used(directory);
    CloseFile(directory);
    if (lock == kNoFile) continue;
    if (used) {
      ::_close(lock);
      continue;
    }
    RemoveTree(path);
    ::_close(lock);
  }
}

}  // namespace platform
