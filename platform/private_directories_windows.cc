// Private directories in the temporary directory (Windows).
//
// A private directory gets an ACL of its own that lets in only the user, so
// that it stays private in a temporary directory others may write to (what
// is made in it inherits that ACL). Directories held as descriptors are
// handles opened with backup semantics; their paths are kept beside them,
// since Windows has no calls relative to a directory.
//
// The descriptor of a private directory is also its hold: opened for
// deletion on close and without sharing deletion, it keeps everyone else
// from removing the directory, and the system removes the directory when
// the last one closes (at the process's end too, however it ends) if it is
// empty then. No lock file is made: what nobody holds lets itself be
// removed, and what a live process holds or has loaded refuses, so the
// clean-up of what killed programs left is to remove what can be removed.
#include "platform/private_directories.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>

#include <algorithm>
#include <cstdint>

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

// The directory at `path` opened for its removal: only while nobody holds
// it (a hold shares no deletion).
HANDLE OpenUnheldDirectory(const std::string& path) {
  return CreateFileW(Wide(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether `path` was made or changed less than a minute ago: a directory
// another program has just made, which it holds a moment later.
bool ChangedJustNow(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  auto ticks = [](const FILETIME& t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; };
  const uint64_t changed = std::max(ticks(data.ftLastWriteTime), ticks(data.ftCreationTime));
  constexpr uint64_t kMinute = 60ULL * 10000000ULL;  // 100 ns ticks
  return ticks(now_time) < changed + kMinute;
}

// The hold of the directory at `path` (see the top of this file).
File HoldDirectory(const std::string& path) {
  const HANDLE handle = CreateFileW(Wide(path).c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT |
                                        FILE_FLAG_DELETE_ON_CLOSE,
                                    nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kNoFile;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Not ours to remove: the hold goes without its deletion.
    FILE_DISPOSITION_INFO keep = {FALSE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &keep, sizeof keep);
    CloseHandle(handle);
    SetLastError(ERROR_DIRECTORY);
    return kNoFile;
  }
  const File directory = windows::DescriptorFor(handle, _O_RDONLY | _O_NOINHERIT);
  if (directory != kNoFile) windows::RememberDirectoryPath(directory, path);
  return directory;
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
  const File directory = HoldDirectory(path);
  if (directory == kNoFile) *reason = "cannot open the directory " + path + ": " + ErrorText(GetLastError());
  return directory;
}

// The directory's descriptor is its hold: the "lock" is one more of it.
File CreateUserLock(File directory) { return DuplicateFile(directory, /*close_on_exec=*/true); }

File LockIfUnused(File directory, File own) {
  if (own >= 0) CloseFile(own);
  const std::string base = windows::DirectoryPathOf(directory);
  if (base.empty()) return kNoFile;
  const HANDLE unheld = OpenUnheldDirectory(base);
  if (unheld == INVALID_HANDLE_VALUE) return kNoFile;
  return windows::DescriptorFor(unheld, _O_RDONLY | _O_NOINHERIT);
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

void RemoveUnusedPrivateDirectories(const std::string& parent, const std::string& prefix) {
  for (const std::string& name : ListDirectory(parent)) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = JoinPath(parent, name);
    if (ChangedJustNow(path)) continue;
    if (!IsDirectory(path)) {
      // A file a program held until it ended, which the system could not
      // delete then; one a live program holds or has loaded refuses.
      DeleteFileW(Wide(path).c_str());
      continue;
    }
    const HANDLE unheld = OpenUnheldDirectory(path);
    if (unheld == INVALID_HANDLE_VALUE) continue;
    RemoveTree(path);
    CloseHandle(unheld);
  }
}

}  // namespace platform
