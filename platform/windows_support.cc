// Shared helpers of the Windows implementations.
#include "platform/windows_support.h"

#include <errno.h>
#include <io.h>
#include <sddl.h>

#include <map>
#include <mutex>

namespace platform {
namespace windows {

// Two passes: the first call, with no buffer, returns the UTF-16 unit count, and the second fills
// a string of that size. Empty input returns early because a zero length makes the call fail.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// The same two-pass sizing as Wide, in the other direction; length counts wchar_t units, not
// characters.
std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

// Only the separators change, so "lib/a.pm" becomes L"lib\\a.pm".
std::wstring NativePath(const std::string& path) {
  std::wstring wide = Wide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// Several Win32 codes fold onto one errno (a sharing or lock violation reads as EACCES); any code
// not listed becomes EINVAL.
void SetErrnoFrom(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_MOD_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
      errno = EACCES;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      errno = EMFILE;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
      errno = ENOSYS;
      break;
    default:
      errno = EINVAL;
  }
}

void SetErrnoFromLastError() { SetErrnoFrom(GetLastError()); }

// A negative descriptor gives INVALID_HANDLE_VALUE without calling _get_osfhandle.
HANDLE HandleOf(File file) {
  return file < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

File DescriptorFor(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return kNoFile;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    // The errno of _open_osfhandle is kept across CloseHandle, so the caller reports why the
    // descriptor could not be made.
    const int saved = errno;
    CloseHandle(handle);
    errno = saved;
    return kNoFile;
  }
  return fd;
}

namespace {
// Every access to the map below is made while holding this mutex.
std::mutex g_directories_mutex;
std::map<File, std::string>& Directories() {
  // Allocated once and never deleted, so lookups still work while static objects are being
  // destroyed.
  static std::map<File, std::string>* directories = new std::map<File, std::string>;
  return *directories;
}
}  // namespace

void RememberDirectoryPath(File directory, const std::string& path) {
  std::lock_guard<std::mutex> hold(g_directories_mutex);
  Directories()[directory] = path;
}

std::string DirectoryPathOf(File directory) {
  std::lock_guard<std::mutex> hold(g_directories_mutex);
  const auto found = Directories().find(directory);
  // A descriptor that was never remembered, or was already forgotten, yields an empty string.
  return found == Directories().end() ? std::string() : found->second;
}

void ForgetDirectoryPath(File directory) {
  std::lock_guard<std::mutex> hold(g_directories_mutex);
  Directories().erase(directory);
}

bool CreateOwnerOnlyDirectory(const std::string& path) {
  // The user's SID, for a protected (not inherited) DACL of one entry that
  // passes on to files and directories below.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  // This call only learns the buffer size; it is expected to fail, so its result is ignored.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string user(size, '\0');
  const bool known = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  // Taken before CloseHandle can overwrite it, and restored when the token query was what failed.
  const DWORD token_error = GetLastError();
  CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!known || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    if (!known) SetLastError(token_error);
    return false;
  }
  // Protected DACL (P) with one allow entry (A), inherited by files and directories (OICI), giving
  // full access (FA) to the user's SID.
  const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
  LocalFree(sid);
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &security.lpSecurityDescriptor, nullptr))
    return false;
  const bool made = CreateDirectoryW(Wide(path).c_str(), &security) != 0;
  // LocalFree may change the last error, so CreateDirectoryW's error is saved and put back for the
  // caller.
  const DWORD error = GetLastError();
  LocalFree(security.lpSecurityDescriptor);
  SetLastError(error);
  return made;
}

bool IsAbsolutePath(const std::string& path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!path.empty() && separator(path[0])) return true;
  // The drive form needs a separator after the colon: "C:/x" counts, while "C:x" is taken relative
  // to drive C's current directory and does not.
  return path.size() >= 3 && path[1] == ':' && separator(path[2]);
}

}  // namespace windows
}  // namespace platform
