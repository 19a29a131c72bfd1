/*
 * Tells whether a library path belongs to an extension linked into the executable by checking
 * whether its directory, read after any first "/auto/", contains a name from StaticExtensionList.
 */
#include "runtime/static_extensions.h"

#include <algorithm>
#include <string>

const char* const StaticExtensionList[] = {"DynaLoader", nullptr};

int IsStaticExtension(const char* path) {
  if (path == nullptr) return 0;
  std::string copy(path);
  std::replace(copy.begin(), copy.end(), '\\', '/');
  size_t last = copy.rfind('/');
  if (last != std::string::npos) copy.erase(last);  // the file name goes
  size_t auto_dir = copy.find("/auto/");
  // Skips the six characters of "/auto/": "lib\auto\DynaLoader\DynaLoader.so" leaves "DynaLoader",
  // which matches.
  std::string subject = auto_dir == std::string::npos ? copy : copy.substr(auto_dir + 6);
  for (const char* const* name = StaticExtensionList; *name != nullptr; ++name) {
    // Any substring matches, so a directory whose name merely contains "DynaLoader" counts as
    // well.
    if (subject.find(*name) != std::string::npos) return 1;
  }
  return 0;
}
