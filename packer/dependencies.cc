#include "packer/dependencies.h"

#include "archive/entry_files.h"
#include "archive/entry_naming.h"
#include "packer/module_names.h"
#include "platform/platform.h"
#include "util/strings.h"

using util::EndsWith;
using util::StartsWith;

namespace packer {

namespace {

// The characters of a module name, or of its file's relative name.
bool IsModuleNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '/' || c == '.';
}

}  // namespace

DependencySet::DependencySet(const Target& target, std::vector<std::string> include_path,
                             Report warn)
    : target_(target),
      warn_(std::move(warn)),
      include_path_(std::move(include_path), target.perl.tracer_dirs),
      natives_(target.system->runs_here) {}

void DependencySet::AddPerlLibrary(const std::string& path) {
  Add(platform::BaseName(path), path, FileKind::kNativeLibrary, std::string(),
      {Rule::kWindowsPerl, "", 0});
}

void DependencySet::Exclude(const std::string& module_or_namespace) {
  exclusions_.Add(module_or_namespace);
}

void DependencySet::AddMainScript(const std::string& entry_name, const std::string& path) {
  Add(entry_name, path, FileKind::kMainScript, std::string(), {Rule::kMainScript, "", 0});
}

void DependencySet::AddLoaded(const std::string& relative_name, const std::string& traced_path,
                              const Reason& why) {
  std::string path = traced_path;
  if (files_.HasRelative(relative_name)) return;
  if (exclusions_.Covers(relative_name)) {
    // Named in the program's text or loaded while compiling it: the packed
    // program will miss it where perl would have it.
    if (why.rule == Rule::kTraced || why.rule == Rule::kScanned) {
      exclusions_.NoteUse(relative_name, why.rule == Rule::kTraced ? "" : why.detail);
    }
    return;
  }
  if (path != relative_name && !EndsWith(path, "/" + relative_name)) {
    // Not the file of that name: some module's own file, recorded for a
    // class it declared. The name's own file, if there is one.
    AddRelative(relative_name, why);
    return;
  }
  std::string tracer_relative;
  if (include_path_.TracerRelative(path, &tracer_relative)) {
    // The tracer's copy: the target's own file of that name instead.
    path = include_path_.Find(relative_name);
    if (path.empty()) {
      if (missing_on_target_.insert(relative_name).second) {
        warn_(relative_name + " is not in " + target_.perl.name + " (this machine's perl has " +
              traced_path + "); not packed");
      }
      return;
    }
  }
  std::string name;
  if (!archive::EntryNameOf(relative_name, &name)) {
    errors_.push_back("the name " + relative_name + " is too long for the runtime to look up");
    return;
  }
  if (!Add(name, path, FileKind::kPerl, relative_name, why)) return;
  AddCompanions(relative_name, path, why);
}

bool DependencySet::AddRelative(const std::string& relative_name, const Reason& why) {
  if (files_.HasRelative(relative_name)) return true;
  if (!archive::IsSearchedName(relative_name)) return false;
  const std::string path = include_path_.Find(relative_name);
  if (path.empty()) return false;
  AddLoaded(relative_name, path, why);
  return true;
}

bool DependencySet::AddModule(const std::string& module, const Reason& why) {
  return AddRelative(ModuleFileName(module), why);
}

int DependencySet::AddNamespace(const std::string& prefix, const Reason& why) {
  std::string base = prefix;
  while (EndsWith(base, "::")) base.resize(base.size() - 2);
  const std::string relative_dir = ModuleFileName(base).substr(0, ModuleFileName(base).size() - 3);
  // Relative names below the namespace in every include directory, the
  // first directory's file winning as it does for perl; the namespace's own
  // module (Foo.pm for Foo::) belongs to it too.
  std::set<std::string> names = include_path_.ModulesBelow(relative_dir);
  if (!include_path_.Find(relative_dir + ".pm").empty()) names.insert(relative_dir + ".pm");
  int count = 0;
  for (const std::string& name : names) {
    const bool had = files_.HasRelative(name);
    if (AddRelative(name, why) && !had && files_.HasRelative(name)) ++count;
  }
  return count;
}

void DependencySet::AddCompanions(const std::string& relative_name, const std::string& path,
                                  const Reason& why) {
  if (!EndsWith(relative_name, ".pm")) return;
  const std::string object = target_.system->XsObjectName(relative_name);
  const std::string auto_dir = platform::DirectoryOf(object);
  // The module's own library directory first: its XS object and autosplit
  // files stand beside it, as perl's loader looks for them.
  std::vector<std::string> roots;
  if (EndsWith(path, "/" + relative_name)) {
    roots.push_back(path.substr(0, path.size() - relative_name.size() - 1));
  }
  for (const std::string& dir : include_path_.dirs()) roots.push_back(dir);
  for (const std::string& root : roots) {
    const std::string candidate = platform::JoinPath(root, object);
    if (platform::IsRegularFile(candidate)) {
      AddExtension(candidate, why);
      break;
    }
  }
  for (const std::string& root : roots) {
    const std::string dir = platform::JoinPath(root, auto_dir);
    if (!platform::IsDirectory(dir)) continue;
    for (const std::string& entry : platform::ListDirectory(dir)) {
      if (EndsWith(entry, ".al") || EndsWith(entry, ".ix")) {
        AddLoaded(auto_dir + "/" + entry, platform::JoinPath(dir, entry), why);
      }
    }
    break;
  }
}

void DependencySet::AddTracedExtension(const std::string& traced_path, const Reason& why) {
  if (target_.perl.is_tracer_perl) {
    AddExtension(traced_path, why);
    return;
  }
  // The target's object of the same module, where its loader will look.
  const size_t at = traced_path.rfind("/auto/");
  if (at == std::string::npos) return;
  const std::string object = target_.system->SystemObjectName(traced_path.substr(at + 1));
  const std::string path = include_path_.Find(object);
  if (path.empty()) {
    warn_(target_.perl.name + " has no " + object + " for " + traced_path + "; not packed");
    return;
  }
  AddExtension(path, why);
}

void DependencySet::AddExtension(const std::string& path, const Reason& why) {
  // Named by its path below the include directory, where DynaLoader looks.
  std::string name;
  for (const std::string& relative : include_path_.RelativeNames(path)) {
    if (StartsWith(relative, "auto/")) {
      name = relative;
      break;
    }
  }
  if (name.empty()) {
    const size_t at = path.rfind("/auto/");
    // An object no module is named for (one that a program's own library
    // directory holds outside auto/) goes in by its path, where the runtime
    // looks a library up.
    if (at != std::string::npos) {
      name = path.substr(at + 1);
    } else if (!archive::CaseKeptKeyOf(path, &name)) {
      errors_.push_back("the path " + path + " is too long for the runtime to look up");
      return;
    }
  }
  if (exclusions_.Covers(name)) return;
  if (Add(name, path, FileKind::kExtension, std::string(), why)) {
    extension_dirs_.insert(platform::DirectoryOf(name));
    AddNativeLibraries(name, path, why);
    AddModulesNamedIn(path, why);
  }
}

void DependencySet::AddModulesNamedIn(const std::string& object, const Reason& why) {
  // An XS module's boot code may load modules of its own (a keyword module
  // loading its parser: load_module(..., "XS::Parse::Keyword")); their names
  // stand in the object as C strings. Only whole strings that name an
  // installed module count.
  std::string bytes;
  if (!platform::ReadWholeFile(object, &bytes)) return;
  const Reason named{Rule::kXsObject, object, why.distance + 1};
  std::set<std::string> strings;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (IsModuleNameChar(c)) continue;
    if (c == '\0' && i - start > 4 && (start == 0 || bytes[start - 1] == '\0'))
      strings.insert(bytes.substr(start, i - start));
    start = i + 1;
  }
  for (const std::string& text : strings) {
    if (EndsWith(text, ".pm") && text.find('/') != std::string::npos) {
      AddRelative(text, named);
      continue;
    }
    if (text.find("::") == std::string::npos || !IsModuleName(text)) continue;
    // A package the object defines subs in (IO::Poll beside
    // "IO::Poll::_poll") is one whose module loads the object, not one the
    // object loads.
    const auto next = strings.upper_bound(text + "::");
    if (next != strings.end() && util::StartsWith(*next, text + "::")) continue;
    AddModule(text, named);
  }
}

void DependencySet::AddNativeLibraries(const std::string& extension_name, const std::string& path,
                                       const Reason& why) {
  const std::string directory = platform::DirectoryOf(extension_name);
  natives_.Follow(
      path,
      [&](const std::string& soname, const std::string& library) {
        Add(directory + "/" + soname, library, FileKind::kNativeLibrary, std::string(), why);
      },
      warn_);
}

bool DependencySet::AddSharedLibrary(const std::string& name_or_path) {
  const std::string path = natives_.Locate(name_or_path);
  if (path.empty() || !platform::IsRegularFile(path)) return false;
  shared_libraries_.push_back(path);
  return true;
}

void DependencySet::PlaceSharedLibraries() {
  if (shared_libraries_.empty()) return;
  if (extension_dirs_.empty()) {
    warn_("-l: the program has no XS module, so nothing would load " +
          platform::BaseName(shared_libraries_.front()) + "; not packed");
    return;
  }
  for (const std::string& library : shared_libraries_) {
    const Reason why{Rule::kOption, "-l " + library};
    for (const std::string& dir : std::set<std::string>(extension_dirs_)) {
      Add(dir + "/" + platform::BaseName(library), library, FileKind::kNativeLibrary, std::string(),
          why);
      AddNativeLibraries(dir + "/" + platform::BaseName(library), library, why);
    }
  }
}

bool DependencySet::AddInclude(const std::string& path, const std::string& from_directory) {
  const Reason why{Rule::kOption, "#tarvonix_include " + path};
  std::string tracer_relative;
  if (include_path_.TracerRelative(path, &tracer_relative)) return AddRelative(tracer_relative, why);
  // A name under an include directory is stored as perl will ask for it.
  const std::vector<std::string> relative_names = include_path_.RelativeNames(path);
  if (!relative_names.empty() && platform::IsRegularFile(path)) {
    AddLoaded(relative_names.front(), path, why);
    return true;
  }
  if (path[0] != '/') {
    if (AddRelative(path, why)) return true;
    for (const std::string& base :
         {from_directory, platform::CurrentDirectory().value_or(from_directory)}) {
      const std::string candidate = platform::JoinPath(base, path);
      if (platform::IsRegularFile(candidate)) {
        std::string relative = path;
        while (StartsWith(relative, "./")) relative.erase(0, 2);
        AddLoaded(relative, candidate, why);
        return true;
      }
    }
    return false;
  }
  if (!platform::IsRegularFile(path)) return false;
  std::string name;
  if (!archive::CaseKeptKeyOf(path, &name)) {
    errors_.push_back("the path " + path + " is too long for the runtime to look up");
    return true;
  }
  Add(name, path, FileKind::kPerl, std::string(), why);
  return true;
}

void DependencySet::AddData(const std::string& tree_path, const std::string& path,
                            const Reason& why) {
  std::string name;
  if (!archive::EntryNameOf(tree_path, &name)) {
    errors_.push_back("the name " + tree_path + " is too long for the runtime to look up");
    return;
  }
  Add(name, path, FileKind::kData, tree_path, why);
}

}  // namespace packer
