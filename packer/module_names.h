// Module names and the relative file names perl loads them by.
#ifndef TARVONIX_PACKER_MODULE_NAMES_H_
#define TARVONIX_PACKER_MODULE_NAMES_H_

#include <string>
#include <string_view>

namespace packer {

// Whether `name` is a module name: words joined by "::" (Foo::Bar).
bool IsModuleName(std::string_view name);

// Foo::Bar -> Foo/Bar.pm
std::string ModuleFileName(const std::string& module);

// Foo/Bar.pm -> Foo::Bar (the inverse of ModuleFileName).
std::string ModuleNameOfFile(const std::string& file);

}  // namespace packer

#endif  // TARVONIX_PACKER_MODULE_NAMES_H_
