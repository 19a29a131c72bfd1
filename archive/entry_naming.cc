#include "archive/entry_naming.h"

#include <algorithm>
#include <cstring>

#include "platform/paths.h"
#include "util/strings.h"

namespace archive {

namespace {

// Tried in this order; the first that occurs anywhere in the path wins, even
// when a later one occurs earlier in it.
const std::string* KeyPrefixes() {
  static const std::string storage = util::LowerCaseAscii(kStorageDirectory);
  static const std::string prefixes[] = {
      "lib/site/auto/", "lib/site/", "lib/", storage + "/auto/", storage + "/", std::string(),
  };
  return prefixes;
}

}  // namespace

const char* StorageKeyFromPath(const char* prepared) {
  for (const std::string* prefix = KeyPrefixes(); !prefix->empty(); ++prefix) {
    if (const char* at = std::strstr(prepared, prefix->c_str())) return at + prefix->size();
  }
  return prepared;
}

bool StorageKeyOf(const std::string& path, std::string* key) {
  if (path.size() > kMaxStoragePath) return false;
  std::string prepared = path;
  std::replace(prepared.begin(), prepared.end(), '\\', '/');
  prepared = util::LowerCaseAscii(std::move(prepared));
  // Through c_str() so that a path with an embedded NUL keys like the C string
  // the interpreter would have passed.
  *key = StorageKeyFromPath(prepared.c_str());
  return true;
}

bool CaseKeptKeyOf(const std::string& path, std::string* name) {
  std::string key;
  if (!StorageKeyOf(path, &key)) return false;
  // Lower-casing and "\\" -> "/" keep every byte in its place, so the key
  // is the same tail of the path itself.
  std::string kept = path;
  std::replace(kept.begin(), kept.end(), '\\', '/');
  *name = kept.substr(std::min(kept.size(), std::strlen(kept.c_str())) - key.size());
  return true;
}

bool EntryNameOf(const std::string& relative_name, std::string* name) {
  return CaseKeptKeyOf(std::string(kStorageDirectory) + "/" + relative_name, name);
}

bool IsSearchedName(const std::string& name) {
  return !name.empty() && !util::StartsWith(name, "/") && !util::StartsWith(name, "./") &&
         !util::StartsWith(name, "../");
}

bool IsInStorageDirectory(const std::string& path) {
  return util::Contains(path, std::string(kStorageDirectory) + "/");
}

std::string XsObjectName(const std::string& module_file) {
  const std::string module_dir =
      util::EndsWith(module_file, ".pm") ? module_file.substr(0, module_file.size() - 3) : module_file;
  return "auto/" + module_dir + "/" + platform::BaseName(module_dir) + ".so";
}

}  // namespace archive
