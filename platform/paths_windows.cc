// Path names on Windows: "\" and "/" both separate; joined with "/", which
// every Windows call takes.
#include "platform/paths.h"

#include <algorithm>
#include <cctype>

#include "platform/windows_support.h"

namespace platform {

// Splits, joins and classifies Windows path names, where either slash separates and a leading "X:"
// names a drive. DirectoryOf and BaseName split at the last separator of either kind. JoinPath
// adds "/" only when the directory lacks a trailing separator. SystemPathForm turns every "/" into
// "\", and IsInterpreterName compares a name with the interpreter's names regardless of case.
const char kPathSeparators[] = "/\\";
const bool kPathNamesIgnoreCase = true;
bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) {
    // "C:name" lies in the current directory of drive C.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  }
  // A path whose only separator leads, such as "\name", keeps that separator as its directory.
  if (slash == 0) return path.substr(0, 1);
  // A drive's root keeps its separator ("C:/").
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of(kPathSeparators);
  // With no separator, "C:name" splits after the colon, giving "name".
  if (slash == std::string::npos && path.size() >= 2 && path[1] == ':') slash = 1;
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return IsPathSeparator(directory.back()) ? directory + name : directory + "/" + name;
}

bool IsAbsolutePath(const std::string& path) { return windows::IsAbsolutePath(path); }

std::string SystemPathForm(const std::string& path) {
  std::string form = path;
  std::replace(form.begin(), form.end(), '/', '\\');
  return form;
}

const char kInterpreterFileName[] = "perl.exe";

bool IsInterpreterName(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == kInterpreterFileName || lower == "perl";
}

}  // namespace platform
