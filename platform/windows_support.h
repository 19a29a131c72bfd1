// What the Windows implementations of the OS layer share: the Win32 headers
// (without the macros that would rename this layer's own functions), UTF-8
// and UTF-16 conversion, Win32 errors as errno values, and the paths of the
// directories held open as descriptors. Included by *_windows.cc only.
#ifndef TARVONIX_PLATFORM_WINDOWS_SUPPORT_H_
#define TARVONIX_PLATFORM_WINDOWS_SUPPORT_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The Win32 headers name these as macros (their A/W variants); the layer
// has functions of the same names.
#undef LoadLibrary
#undef DeleteFile
#undef RemoveDirectory

#include <string>

#include "platform/files.h"

namespace platform {
namespace windows {

// Files are opened so that others may read, write, rename and delete them
// meanwhile, as POSIX files may be.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Paths are UTF-8 in this program and UTF-16 for the system.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* text, size_t length);
std::string Utf8(const std::wstring& text);
// `path` with every "/" turned into "\", for the calls that want that.
std::wstring NativePath(const std::string& path);

// Sets errno from a Win32 error (GetLastError's by default), so that callers
// report failures as they do everywhere (LastErrorText).
void SetErrnoFrom(DWORD error);
void SetErrnoFromLastError();

// The Win32 handle under a C runtime descriptor; INVALID_HANDLE_VALUE for none.
HANDLE HandleOf(File file);
// A C runtime descriptor that owns `handle` (closed with it); kNoFile, and
// the handle closed, on failure.
File DescriptorFor(HANDLE handle, int flags);

// Windows has no calls relative to a directory descriptor: a directory
// opened as a descriptor keeps its path here until CloseFile.
void RememberDirectoryPath(File directory, const std::string& path);
std::string DirectoryPathOf(File directory);
void ForgetDirectoryPath(File directory);

// Makes the directory `path` with an ACL of its own that lets in only this
// process's user, whatever its parent's ACL allows others (a shared
// temporary directory, a %TEMP% pointed elsewhere); what is made inside
// inherits it. CreateDirectoryW's result, GetLastError set on failure.
bool CreateOwnerOnlyDirectory(const std::string& path);

// Whether `path` names a place without the current directory ("C:/x",
// "\\server\share", "/x" on the current drive).
bool IsAbsolutePath(const std::string& path);

}  // namespace windows
}  // namespace platform

#endif  // TARVONIX_PLATFORM_WINDOWS_SUPPORT_H_
