#include "packer/exclusions.h"

#include "packer/module_names.h"
#include "util/strings.h"

using util::EndsWith;
using util::StartsWith;

namespace packer {

void Exclusions::Add(const std::string& module_or_namespace) {
  if (EndsWith(module_or_namespace, "::")) {
    const std::string base = module_or_namespace.substr(0, module_or_namespace.size() - 2);
    const std::string file = ModuleFileName(base);
    namespaces_.push_back(file.substr(0, file.size() - 3) + "/");
    modules_.push_back(file);
  } else {
    modules_.push_back(ModuleFileName(module_or_namespace));
  }
}

bool Exclusions::Covers(const std::string& relative_name) const {
  if (modules_.empty()) return false;
  std::string name = relative_name;
  if (StartsWith(name, "auto/")) {
    const size_t slash = name.rfind('/');
    name = name.substr(5, slash - 5) + ".pm";
  }
  for (const std::string& module : modules_) {
    if (name == module) return true;
  }
  for (const std::string& dir : namespaces_) {
    if (StartsWith(name, dir)) return true;
  }
  return false;
}

void Exclusions::NoteUse(const std::string& relative_name, const std::string& file) {
  uses_.emplace(relative_name, file);
}

void Exclusions::ReportUses(const Report& warn) const {
  for (const auto& [relative, file] : uses_) {
    warn("-X " + ModuleNameOfFile(relative) + ": left out, but " +
         (file.empty() ? std::string("the program loads it while compiling") : file + " loads it") +
         "; the packed program fails where it needs it");
  }
}

}  // namespace packer
