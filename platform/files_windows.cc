// Files and directories (Windows). Descriptors are the C runtime's
// (msvcrt), the ones perl's own DLL uses; Win32 calls reach their handles.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/windows_support.h"

#include <bcrypt.h>

namespace platform {

using windows::HandleOf;
using windows::kShareAll;
using windows::SetErrnoFromLastError;
using windows::Wide;

namespace {

// Others may read, write, rename and delete what we hold open, as on Linux.

File OpenHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags, int crt_flags) {
  const HANDLE handle = CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return kNoFile;
  }
  return windows::DescriptorFor(handle, crt_flags);
}

DWORD Attributes(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()); }

}  // namespace

File OpenForReading(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return kNoFile;
  }
  return OpenHandle(path, GENERIC_READ, OPEN_EXISTING, 0, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

File CreateExclusive(const std::string& path) {
  // CREATE_NEW fails on any name that exists, a link included, which is not
  // followed.
  return OpenHandle(path, GENERIC_WRITE | GENERIC_READ, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT,
                    _O_RDWR | _O_BINARY | _O_NOINHERIT);
}

void CloseFile(File file) {
  if (file < 0) return;
  windows::ForgetDirectoryPath(file);
  ::_close(file);
}

// Windows has no permission bits (access is the ACL's): nothing to set.
bool SetMode(File file, int mode) { return file >= 0; }

int64_t Read(File file, void* buffer, size_t n) {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(n - done, 1u << 30));
    const int r = ::_read(file, out + done, chunk);
    if (r < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t ReadAt(File file, void* buffer, size_t n, int64_t offset) {
  const HANDLE handle = HandleOf(file);
  if (offset < 0 || handle == INVALID_HANDLE_VALUE) {
    errno = offset < 0 ? EINVAL : EBADF;
    return -1;
  }
  // A read at an offset moves a synchronous handle's position: put it back.
  LARGE_INTEGER zero = {}, position = {};
  const bool kept = SetFilePointerEx(handle, zero, &position, FILE_CURRENT) != 0;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    if (!ReadFile(handle, out + done, chunk, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      SetErrnoFromLastError();
      if (done == 0) done = static_cast<size_t>(-1);
      break;
    }
    if (got == 0) break;
    done += got;
  }
  if (kept) SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return done == static_cast<size_t>(-1) ? -1 : static_cast<int64_t>(done);
}

int64_t CopyFileData(File from, int64_t offset, File to, int64_t n) {
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(n, 1), 1 << 20)));
  int64_t done = 0;
  while (done < n) {
    const int64_t got = ReadAt(from, buffer.data(), static_cast<size_t>(std::min<int64_t>(n - done, buffer.size())),
                               offset + done);
    if (got <= 0 || !WriteAll(to, buffer.data(), static_cast<size_t>(got))) break;
    done += got;
  }
  return done > 0 || n == 0 ? done : -1;
}

bool WriteAll(File file, const void* data, size_t n) {
  const char* in = static_cast<const char*>(data);
  while (n > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    const int w = ::_write(file, in, chunk);
    if (w <= 0) return false;
    in += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int64_t Seek(File file, int64_t offset, Whence whence) {
  const int how = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  return ::_lseeki64(file, offset, how);
}

bool QueryIdentity(File file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(HandleOf(file), &info)) {
    SetErrnoFromLastError();
    return false;
  }
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  identity->size = static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
  // 100 ns ticks.
  identity->modified_ns =
      static_cast<int64_t>(uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime) * 100;
  identity->owner = 0;  // owners are SIDs, not numbers
  identity->group = 0;
  return true;
}


bool FileExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool IsSymlink(const std::string& path) {
  // Symbolic links and junctions alike.
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsRegularFileNoFollow(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}


bool WriteWholeFile(const std::string& path, std::string_view contents, int mode) {
  const File f = OpenHandle(path, GENERIC_WRITE, CREATE_ALWAYS, 0, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (f == kNoFile) return false;
  const bool ok = WriteAll(f, contents.data(), contents.size());
  return ::_close(f) == 0 && ok;
}

bool DeleteFile(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str())) return true;
  SetErrnoFromLastError();
  return false;
}

bool MakeSymlink(const std::string& target, const std::string& path) {
  // Unprivileged links need developer mode; older systems refuse the flag.
  const DWORD kind = IsDirectory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  const std::wstring link = Wide(path), to = windows::NativePath(target);
  if (CreateSymbolicLinkW(link.c_str(), to.c_str(), kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      CreateSymbolicLinkW(link.c_str(), to.c_str(), kind))
    return true;
  SetErrnoFromLastError();
  return false;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  SetErrnoFromLastError();
  return false;
}

bool MakeDirectory(const std::string& path) {
  // The new directory takes its parent's ACL: private below the user's
  // temporary directory.
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return true;
  SetErrnoFromLastError();
  return false;
}

bool RemoveDirectory(const std::string& path) {
  if (RemoveDirectoryW(Wide(path).c_str())) return true;
  SetErrnoFromLastError();
  return false;
}

std::optional<std::string> MakePrivateDirectory(const std::string& parent, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = JoinPath(parent, prefix + RandomName(6));
    if (windows::CreateOwnerOnlyDirectory(path)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  SetErrnoFromLastError();
  return std::nullopt;
}

bool IsOwnPrivateDirectory(const std::string& path) {
  // A private directory was made with an ACL of its own for the user alone;
  // checked here is only that `path` is a real directory, not a link or
  // junction to somewhere else. ACLs are not read.
  return IsDirectory(path);
}

void RandomBytes(void* buffer, size_t length) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  if (length <= ULONG_MAX &&
      BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
    return;
  // No system source: the clock and the process id, so that names never repeat.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint64_t mix = static_cast<uint64_t>(now.QuadPart) ^ (uint64_t{GetCurrentProcessId()} << 40);
  for (size_t i = 0; i < length; ++i) {
    mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    bytes[i] = static_cast<unsigned char>(mix >> 56);
  }
}


File OpenTrustedFile(const std::string& path, int64_t* size, bool /*follow_links*/) {
  // A regular file, not a link. Who may write it is the ACL's matter on
  // Windows and is not checked here.
  std::string reason;
  FileIdentity identity;
  const File f = OpenRegularFile(path, &reason, &identity);
  if (f != kNoFile) *size = identity.size;
  return f;
}

File OpenRegularFile(const std::string& path, std::string* reason, FileIdentity* identity) {
  // The link itself is opened, not followed, and refused below; a pipe or
  // device is refused by its type.
  const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    *reason = strerror(errno);
    return kNoFile;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info);
  if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    *reason = known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "it is a symbolic link"
                                                                                   : "it is not a regular file";
    CloseHandle(handle);
    return kNoFile;
  }
  const File file = windows::DescriptorFor(handle, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (file != kNoFile && identity != nullptr && !QueryIdentity(file, identity)) {
    *reason = strerror(errno);
    CloseFile(file);
    return kNoFile;
  }
  return file;
}

namespace {
// Deletes a file so that its name goes at once even while a process holds
// it open (our own lock file, say), and the directory it was in can go too:
// POSIX semantics where the system has them (Windows 10 on NTFS); elsewhere
// the open file is first moved out of the tree, into `outside`, where the
// classic delete leaves it until its last handle closes.
void DeleteNow(const std::wstring& path, const std::wstring& outside) {
  const HANDLE handle = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    FILE_DISPOSITION_INFO_EX disposition = {};
    disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                        FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    // FileDispositionInfoEx (Windows 10), which the headers show only to
    // programs that require that version.
    const auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    const bool done = SetFileInformationByHandle(handle, kDispositionEx, &disposition, sizeof disposition);
    CloseHandle(handle);
    if (done) return;
  }
  // A name pending deletion can no longer be moved: moved first.
  const std::wstring moved = outside + L"\\tarvonix-removed-" + Wide(RandomName(12));
  if (MoveFileExW(path.c_str(), moved.c_str(), 0)) DeleteFileW(moved.c_str());
  else DeleteFileW(path.c_str());
}

void RemoveTreeWide(const std::wstring& path, const std::wstring& outside) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteNow(path, outside);
    return;
  }
  // A link or junction to a directory goes as itself; its target stays.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    const HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (listing != INVALID_HANDLE_VALUE) {
      do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        RemoveTreeWide(path + L"\\" + found.cFileName, outside);
      } while (FindNextFileW(listing, &found));
      FindClose(listing);
    }
  }
  RemoveDirectoryW(path.c_str());
}
}  // namespace

void RemoveTree(const std::string& path) {
  RemoveTreeWide(windows::NativePath(path), windows::NativePath(DirectoryOf(path)));
}

std::optional<std::string> CurrentDirectory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring buffer(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, buffer.data());
  if (got == 0 || got >= n) return std::nullopt;
  return windows::Utf8(buffer.data(), got);
}

std::optional<std::string> AbsolutePath(const std::string& path) {
  if (windows::IsAbsolutePath(path)) return path;
  std::optional<std::string> cwd = CurrentDirectory();
  if (!cwd || path.empty()) return cwd;
  return JoinPath(*cwd, path);
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE listing = FindFirstFileW((windows::NativePath(path) + L"\\*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return names;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    names.push_back(windows::Utf8(found.cFileName, wcslen(found.cFileName)));
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::FILE* OpenStream(const char* path, const char* mode) {
  // fopen's modes; "e" (no inheritance) and "x" (exclusive) as glibc reads
  // them, which the C runtime's fopen does not know.
  int flags = _O_RDONLY;
  const bool plus = std::strchr(mode, '+') != nullptr;
  if (mode[0] == 'w') flags = (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_TRUNC;
  else if (mode[0] == 'a') flags = (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_APPEND;
  else if (plus) flags = _O_RDWR;
  flags |= std::strchr(mode, 't') != nullptr ? _O_TEXT : _O_BINARY;
  if (std::strchr(mode, 'e') != nullptr) flags |= _O_NOINHERIT;
  if (std::strchr(mode, 'x') != nullptr) flags |= _O_EXCL;
  const int fd = ::_wopen(Wide(path).c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::string stream_mode;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 'e' && *c != 'x') stream_mode += *c;
  }
  std::FILE* stream = ::_fdopen(fd, stream_mode.c_str());
  if (stream == nullptr) {
    const int saved = errno;
    ::_close(fd);
    errno = saved;
  }
  return stream;
}

File DuplicateFile(File file, bool close_on_exec) {
  const int copy = ::_dup(file);
  if (copy >= 0 && close_on_exec) SetHandleInformation(HandleOf(copy), HANDLE_FLAG_INHERIT, 0);
  const std::string directory = windows::DirectoryPathOf(file);
  if (copy >= 0 && !directory.empty()) windows::RememberDirectoryPath(copy, directory);
  return copy < 0 ? kNoFile : copy;
}

// Windows programs do not close descriptors by number wholesale: left where it is.
File KeepOutOfTheWay(File file) { return file; }

File StreamFile(std::FILE* stream) { return ::_fileno(stream); }



// No memory files on Windows (a library loads only from a named file): the
// callers fall back to files in the launch's private directory.
File MakeMemoryFile(const char* name, const void* data, size_t n, bool close_on_exec) {
  errno = ENOSYS;
  return kNoFile;
}

File NewMemoryFile(const char* name, bool executable, bool close_on_exec) {
  errno = ENOSYS;
  return kNoFile;
}

bool SealMemoryFile(File file) {
  errno = ENOSYS;
  return false;
}

MappedRegion::MappedRegion(File file, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0) return;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const int64_t granularity = system.dwAllocationGranularity;
  const int64_t start = offset / granularity * granularity;
  const size_t mapped = static_cast<size_t>(offset - start + length);
  const HANDLE mapping = CreateFileMappingW(HandleOf(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(static_cast<uint64_t>(start) >> 32),
                             static_cast<DWORD>(start), mapped);
  CloseHandle(mapping);  // the view keeps the mapping
  if (view == nullptr) return;
  mapping_ = view;
  mapped_ = mapped;
  data_ = static_cast<const char*>(view) + (offset - start);
}

MappedRegion::~MappedRegion() {
  if (mapping_ != nullptr) UnmapViewOfFile(mapping_);
}

// No memory files on Windows: data() stays nullptr, and callers fall back
// as for NewMemoryFile.
MemoryFileFill::MemoryFileFill(const char*, int64_t, bool, bool) { errno = ENOSYS; }
MemoryFileFill::~MemoryFileFill() = default;
File MemoryFileFill::Finish(int64_t) {
  errno = ENOSYS;
  return kNoFile;
}

}  // namespace platform
