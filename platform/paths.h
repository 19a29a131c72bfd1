// Path names as this OS writes them ("/"-separated). Text only: no call
// reaches the file system.
#ifndef TARVONIX_PLATFORM_PATHS_H_
#define TARVONIX_PLATFORM_PATHS_H_

#include <string>

namespace platform {

// The characters that separate a path's components on this system ("/";
// on Windows "\" too), and whether its file names match in any letter
// case (Windows).
extern const char kPathSeparators[];
extern const bool kPathNamesIgnoreCase;
bool IsPathSeparator(char c);

// Directory part of a path ("." when it has none) and its last component.
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
// `directory` + "/" + `name`, without doubling a trailing "/"; `name` alone
// when `directory` is empty.
std::string JoinPath(const std::string& directory, const std::string& name);
// Whether `path` names a place without the current directory.
bool IsAbsolutePath(const std::string& path);
// `path` as the system's own programs write it, and its shell reads it: as
// it is on Linux; with "\" for every separator on Windows, where cmd.exe
// takes what follows a "/" for an option.
std::string SystemPathForm(const std::string& path);

// The program's perl ($^X): its file name, and whether the name a program
// was started by (argv[0]'s last part) names it. "perl" on Linux; on
// Windows "perl.exe", found as a program by its extension, and named in any
// letter case, with or without the extension, as Windows finds programs.
extern const char kInterpreterFileName[];
bool IsInterpreterName(const std::string& name);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_PATHS_H_
