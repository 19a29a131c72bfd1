/*
 * Keeps the -X options as relative file names and decides whether a file perl loads falls under
 * one of them. Add is called for each option before Covers. Covers marks the entries that matched,
 * and NoteUse gathers the loaders of left-out files. ReportUses reads both at the end, to warn of
 * loaded exclusions and of options that matched nothing.
 */
#include "packer/exclusions.h"

#include "packer/module_names.h"
#include "util/strings.h"

using util::EndsWith;
using util::StartsWith;

namespace packer {

void Exclusions::Add(const std::string& module_or_namespace) {
  Excluded excluded;
  excluded.option = module_or_namespace;
  if (EndsWith(module_or_namespace, "::")) {
    const std::string base = module_or_namespace.substr(0, module_or_namespace.size() - 2);
    excluded.module = ModuleFileName(base);
    // Dropping ".pm" from the module name gives the directory. "Foo::" yields module "Foo.pm" and
    // directory "Foo/", so the option covers Foo itself and everything below it.
    excluded.namespace_directory = excluded.module.substr(0, excluded.module.size() - 3) + "/";
  } else {
    excluded.module = ModuleFileName(module_or_namespace);
  }
  excluded_.push_back(std::move(excluded));
  // matched_ stays parallel to excluded_, one flag per entry.
  matched_.push_back(false);
}

bool Exclusions::Covers(const std::string& relative_name) const {
  if (excluded_.empty()) return false;
  std::string name = relative_name;
  if (StartsWith(name, "auto/")) {
    const size_t slash = name.rfind('/');
    // auto/Foo/Bar/Bar.so: the part between "auto/" and the last slash is Foo/Bar, which gives
    // Foo/Bar.pm.
    name = name.substr(5, slash - 5) + ".pm";
  }
  for (size_t i = 0; i < excluded_.size(); ++i) {
    const Excluded& excluded = excluded_[i];
    if (name == excluded.module ||
        (!excluded.namespace_directory.empty() && StartsWith(name, excluded.namespace_directory))) {
      // Only the first matching entry is marked, because the search stops there.
      matched_[i] = true;
      return true;
    }
  }
  return false;
}

void Exclusions::NoteUse(const std::string& relative_name, const std::string& file) {
  // emplace leaves an existing key alone, so the first loader noted is the one reported.
  uses_.emplace(relative_name, file);
}

void Exclusions::ReportUses(const Report& warn) const {
  for (const auto& [relative, file] : uses_) {
    warn("-X " + ModuleNameOfFile(relative) + ": left out, but " +
         (file.empty() ? std::string("the program loads it while compiling") : file + " loads it") +
         "; the packed program fails where it needs it");
  }
  for (size_t i = 0; i < excluded_.size(); ++i) {
    if (!matched_[i])
      warn("-X " + excluded_[i].option + " matches nothing the program loads: nothing was left out");
  }
}

}  // namespace packer
