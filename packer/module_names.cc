/*
 * Converts between Perl module names joined by "::" and the relative .pm paths perl loads them by,
 * and tests a string for module-name form; the pack check uses the two conversions as a pair to
 * turn a file perl names into the -M option that packs it.
 */
#include "packer/module_names.h"

#include "packer/perl_code.h"

namespace packer {

bool IsModuleName(std::string_view name) {
  if (name.empty() || !IsWordStart(name[0])) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsWordChar(name[i])) continue;
    // A "::" counts only when a word character follows it, so "Foo::" and "Foo:::Bar" fail; for
    // "Foo::Bar" at i=3 the ++i and the loop's own step land on 'B'.
    if (name[i] == ':' && i + 2 < name.size() && name[i + 1] == ':' && IsWordChar(name[i + 2])) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

std::string ModuleFileName(const std::string& module) {
  std::string file;
  for (size_t i = 0; i < module.size(); ++i) {
    if (module[i] == ':' && i + 1 < module.size() && module[i + 1] == ':') {
      file += '/';
      ++i;
    } else {
      file += module[i];
    }
  }
  return file + ".pm";
}

std::string ModuleNameOfFile(const std::string& file) {
  // The last three characters are dropped as ".pm" without being checked; a name shorter than
  // three becomes "".
  std::string module = file.substr(0, file.size() >= 3 ? file.size() - 3 : 0);
  for (size_t slash = module.find('/'); slash != std::string::npos; slash = module.find('/')) {
    module.replace(slash, 1, "::");
  }
  return module;
}

}  // namespace packer
