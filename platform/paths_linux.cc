/*
 * Splits and joins "/"-separated path names as plain text, never touching the file system, and
 * names the interpreter "perl", matched exactly and with case.
 */
#include "platform/paths.h"

namespace platform {

const char kPathSeparators[] = "/";
const bool kPathNamesIgnoreCase = false;
bool IsPathSeparator(char c) { return c == '/'; }

// "a/b/c" gives "a/b", "/x" gives "/", "name" gives "."; a trailing slash is cut as the last one,
// so "a/b/" gives "a/b".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string SystemPathForm(const std::string& path) { return path; }

const char kInterpreterFileName[] = "perl";

bool IsInterpreterName(const std::string& name) { return name == kInterpreterFileName; }

}  // namespace platform
