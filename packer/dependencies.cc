#include "packer/dependencies.h"

#include <algorithm>

#include "archive/entry_files.h"
#include "archive/entry_naming.h"
#include "packer/computed_loads.h"
#include "packer/module_names.h"
#include "packer/perl_constructs.h"
#include "packer/source_scan.h"
#include "platform/platform.h"
#include "util/strings.h"

using util::EndsWith;
using util::StartsWith;

namespace packer {

bool IsSystemLibrary(const std::string& soname) {
  static const char* const kFamily[] = {
      "libc.so",    "libm.so",    "libpthread.so", "libdl.so",     "librt.so",
      "libcrypt.so", "libresolv.so", "libutil.so", "libanl.so",    "libmvec.so",
      "ld-linux",   "linux-vdso", "linux-gate",    "libperl.so",
  };
  for (const char* name : kFamily) {
    if (StartsWith(soname, name)) return true;
  }
  return false;
}

const char* RuleName(Rule rule) {
  switch (rule) {
    case Rule::kMainScript: return "main script";
    case Rule::kTraced: return "traced";
    case Rule::kRun: return "run with -x";
    case Rule::kChildPerl: return "run with -x (a perl it started)";
    case Rule::kScanned: return "scanned";
    case Rule::kPerlConstruct: return "perl loads it for";
    case Rule::kDataTable: return "named in the table";
    case Rule::kClassName: return "a class named in";
    case Rule::kNamespace: return "namespace";
    case Rule::kChildScript: return "scanned in a script for $^X";
    case Rule::kProgramData: return "data of the program";
    case Rule::kWindowsPerl: return "the Windows perl's own DLL";
    case Rule::kOption: return "asked for";
  }
  return "";
}

DependencySet::DependencySet(const Target& target, std::vector<std::string> include_path,
                             Report warn, PerlRunner perl)
    : include_path_(std::move(include_path)),
      warn_(std::move(warn)),
      perl_(std::move(perl)),
      target_(target) {
  for (std::string dir : target.perl.tracer_dirs) {
    if (dir.empty()) continue;
    if (!EndsWith(dir, "/")) dir += "/";
    host_dirs_.push_back(dir);
  }
}

bool DependencySet::HostRelative(const std::string& path, std::string* relative) const {
  // The longest directory holding the path names it (perl-base lies below
  // no other, but site directories may nest).
  size_t best = 0;
  for (const std::string& dir : host_dirs_) {
    if (StartsWith(path, dir) && dir.size() > best) best = dir.size();
  }
  if (best == 0 || path.size() == best) return false;
  *relative = path.substr(best);
  return true;
}

std::string DependencySet::TargetRoot(const std::string& root, const std::string& relative) const {
  std::string ignored;
  if (!HostRelative(platform::JoinPath(root, relative), &ignored)) return root;
  for (const std::string& dir : include_path_) {
    if (platform::FileExists(platform::JoinPath(dir, relative))) return dir;
  }
  return std::string();
}

void DependencySet::AddPerlLibrary(const std::string& path) {
  Add(platform::BaseName(path), path, FileKind::kNativeLibrary, std::string(),
      {Rule::kWindowsPerl, "", 0});
}

void DependencySet::Exclude(const std::string& module_or_namespace) {
  if (EndsWith(module_or_namespace, "::")) {
    const std::string base = module_or_namespace.substr(0, module_or_namespace.size() - 2);
    const std::string file = ModuleFileName(base);
    excluded_namespaces_.push_back(file.substr(0, file.size() - 3) + "/");
    excluded_modules_.push_back(file);
  } else {
    excluded_modules_.push_back(ModuleFileName(module_or_namespace));
  }
}

bool DependencySet::IsExcluded(const std::string& relative_name) const {
  if (excluded_modules_.empty()) return false;
  // An XS object or autosplit file goes with its module: auto/Foo/Bar/x -> Foo/Bar.pm.
  std::string name = relative_name;
  if (StartsWith(name, "auto/")) {
    const size_t slash = name.rfind('/');
    name = name.substr(5, slash - 5) + ".pm";
  }
  for (const std::string& module : excluded_modules_) {
    if (name == module) return true;
  }
  for (const std::string& dir : excluded_namespaces_) {
    if (StartsWith(name, dir)) return true;
  }
  return false;
}

bool DependencySet::Add(const std::string& name, const std::string& source, FileKind kind,
                        const std::string& relative_name, const Reason& why) {
  const std::string key = util::LowerCaseAscii(name);
  const auto found = by_key_.find(key);
  if (found != by_key_.end()) {
    const PackedFile& first = files_[found->second];
    if (first.source != source && !platform::SameFile(first.source, source)) {
      // The same module from a later include directory is what perl would
      // never load: only genuinely different files are worth a word.
      const auto first_relative = relative_of_.find(found->second);
      const bool same_module = !relative_name.empty() && first_relative != relative_of_.end() &&
                               first_relative->second == relative_name;
      if (!same_module) {
        warn_(source + " and " + first.source + " both map to the entry \"" + key +
              "\"; keeping " + first.source);
      }
    }
    return false;
  }
  by_key_[key] = files_.size();
  if (!relative_name.empty()) {
    relative_of_[files_.size()] = relative_name;
    relative_names_.insert(relative_name);
  }
  // The place in the tree, as a plain relative path ("My//X.pm" -> "My/X.pm").
  const std::string tree_path = archive::SafeName(relative_name.empty() ? name : relative_name);
  files_.push_back({name, source, kind, why, tree_path.empty() ? name : tree_path});
  return true;
}

void DependencySet::AddMainScript(const std::string& entry_name, const std::string& path) {
  Add(entry_name, path, FileKind::kMainScript, std::string(), {Rule::kMainScript, "", 0});
}

void DependencySet::AddLoaded(const std::string& relative_name, const std::string& traced_path,
                              const Reason& why) {
  std::string path = traced_path;
  if (relative_names_.count(relative_name) != 0) return;
  if (IsExcluded(relative_name)) {
    // Named in the program's text or loaded while compiling it: the packed
    // program will miss it where perl would have it.
    if ((why.rule == Rule::kTraced || why.rule == Rule::kScanned) &&
        excluded_uses_.count(relative_name) == 0) {
      excluded_uses_[relative_name] = why.rule == Rule::kTraced ? "" : why.detail;
    }
    return;
  }
  if (path != relative_name && !EndsWith(path, "/" + relative_name)) {
    // Not the file of that name: some module's own file, recorded for a
    // class it declared. The name's own file, if there is one.
    AddRelative(relative_name, why);
    return;
  }
  std::string host_relative;
  if (HostRelative(path, &host_relative)) {
    // The build machine's copy: the target's own file of that name instead.
    path = Find(relative_name);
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

std::string DependencySet::Find(const std::string& relative_name) const {
  for (const std::string& dir : include_path_) {
    const std::string candidate = platform::JoinPath(dir, relative_name);
    if (platform::IsRegularFile(candidate)) return candidate;
  }
  return std::string();
}

bool DependencySet::AddRelative(const std::string& relative_name, const Reason& why) {
  if (relative_names_.count(relative_name) != 0) return true;
  if (!archive::IsSearchedName(relative_name)) return false;
  const std::string path = Find(relative_name);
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
  int count = 0;
  // Relative names below the namespace in every include directory, the
  // first directory's file winning as it does for perl.
  std::set<std::string> names;
  std::function<void(const std::string&, const std::string&)> walk =
      [&](const std::string& dir, const std::string& relative) {
        for (const std::string& entry : platform::ListDirectory(dir)) {
          const std::string path = platform::JoinPath(dir, entry);
          const std::string rel = relative + "/" + entry;
          if (platform::IsDirectory(path)) {
            walk(path, rel);
          } else if (EndsWith(entry, ".pm")) {
            names.insert(rel);
          }
        }
      };
  for (const std::string& dir : include_path_) {
    const std::string top = platform::JoinPath(dir, relative_dir);
    if (platform::IsDirectory(top)) walk(top, relative_dir);
  }
  // The namespace's own module (Foo.pm for Foo::) belongs to it too.
  if (!Find(relative_dir + ".pm").empty()) names.insert(relative_dir + ".pm");
  for (const std::string& name : names) {
    const bool had = relative_names_.count(name) != 0;
    if (AddRelative(name, why) && !had && relative_names_.count(name) != 0) ++count;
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
  for (const std::string& dir : include_path_) roots.push_back(dir);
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
  const std::string path = Find(object);
  if (path.empty()) {
    warn_(target_.perl.name + " has no " + object + " for " + traced_path + "; not packed");
    return;
  }
  AddExtension(path, why);
}

void DependencySet::AddExtension(const std::string& path, const Reason& why) {
  // Named by its path below the include directory, where DynaLoader looks.
  std::string name;
  for (const std::string& dir : include_path_) {
    const std::string root = EndsWith(dir, "/") ? dir : dir + "/";
    if (StartsWith(path, root) && StartsWith(path.substr(root.size()), "auto/")) {
      name = path.substr(root.size());
      break;
    }
  }
  if (name.empty()) {
    const size_t at = path.rfind("/auto/");
    if (at == std::string::npos) {
      warn_("cannot tell the module of the shared object " + path + "; not packed");
      return;
    }
    name = path.substr(at + 1);
  }
  if (IsExcluded(name)) return;
  if (Add(name, path, FileKind::kExtension, std::string(), why)) {
    extension_dirs_.insert(platform::DirectoryOf(name));
    AddNativeLibraries(name, path, why);
  }
}

namespace {

// Where the dynamic loader looks for a library named without a directory.
std::string FindLibraryFile(const std::string& soname) {
  for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                          "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"}) {
    if (platform::IsRegularFile(platform::JoinPath(dir, soname))) return platform::JoinPath(dir, soname);
  }
  return std::string();
}

}  // namespace

void DependencySet::AddNativeLibraries(const std::string& extension_name, const std::string& path,
                                       const Reason& why) {
  // The loader's own answer for where each library lives (RUNPATH, cache,
  // default directories), taken from ldd; the graph itself from DT_NEEDED,
  // so that only what this object really needs goes beside it.
  // A system this machine does not run is not asked: Windows DLLs name
  // their imports by file name alone; perl's own are packed at the root,
  // others must be named with -l.
  if (!target_.system->runs_here) return;
  const auto [cached, fresh] = ldd_cache_.try_emplace(path);
  std::map<std::string, std::string>& resolved = cached->second;
  if (fresh) {
    std::string output, errors;
    if (platform::RunProgram({"ldd", path}, &output, &errors) >= 0) {
      size_t start = 0;
      while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const size_t arrow = line.find(" => ");
        if (arrow == std::string::npos) continue;
        std::string soname = line.substr(0, arrow);
        soname.erase(0, soname.find_first_not_of(" \t"));
        std::string target = line.substr(arrow + 4);
        const size_t paren = target.find(" (");
        if (paren != std::string::npos) target.resize(paren);
        resolved[soname] = target;
      }
    }
  }
  const std::string directory = platform::DirectoryOf(extension_name);
  std::vector<std::string> pending{path};
  std::set<std::string> seen;
  while (!pending.empty()) {
    const std::string object = pending.back();
    pending.pop_back();
    for (const std::string& soname : platform::NeededLibraries(object)) {
      if (IsSystemLibrary(soname) || !seen.insert(soname).second) continue;
      std::string library;
      const auto found = resolved.find(soname);
      if (found != resolved.end() && found->second != "not found") library = found->second;
      if (library.empty()) library = FindLibraryFile(soname);
      if (library.empty()) {
        warn_("the library " + soname + " needed by " + object + " was not found; not packed");
        continue;
      }
      Add(directory + "/" + soname, library, FileKind::kNativeLibrary, std::string(), why);
      pending.push_back(library);
    }
  }
}

bool DependencySet::AddSharedLibrary(const std::string& name_or_path) {
  // The library of a system this machine does not run is named by its
  // path: no loader here searches for it.
  const std::string path = name_or_path.find('/') != std::string::npos || !target_.system->runs_here
                               ? name_or_path
                               : FindLibraryFile(name_or_path);
  if (path.empty() || !platform::IsRegularFile(path)) return false;
  shared_libraries_.push_back(path);
  return true;
}

void DependencySet::PlaceSharedLibraries() {
  if (shared_libraries_.empty()) return;
  // The runtime loads the libraries beside an XS object before the object
  // itself, so a library goes next to each of them.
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
  std::string host_relative;
  if (HostRelative(path, &host_relative)) return AddRelative(host_relative, why);
  // A name under an include directory is stored as perl will ask for it.
  for (const std::string& dir : include_path_) {
    const std::string root = EndsWith(dir, "/") ? dir : dir + "/";
    if (StartsWith(path, root) && platform::IsRegularFile(path)) {
      AddLoaded(path.substr(root.size()), path, why);
      return true;
    }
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

void DependencySet::ScanText(const std::string& source, const std::string& relative_name,
                             Rule rule, const Reason& origin, Pending* pending) {
  std::string text;
  if (!platform::ReadWholeFile(source, &text)) return;
  // Whether the interpreter loaded the file while tracing.
  const bool traced = origin.rule == Rule::kTraced || origin.rule == Rule::kRun ||
                      origin.rule == Rule::kChildPerl;
  const int next = origin.distance + 1;
  const Reason why{rule, source, next};
  // Every scanner reads the same code: POD, comments and data blanked once.
  const PerlCode code(text);
  const SourceNeeds needs = ScanPerlSource(code);
  for (const std::string& module : needs.modules) AddModule(module, why);
  for (const std::string& name : needs.files) AddRelative(name, why);
  // use Mojo::Base 'Mojolicious': the name is loaded where Mojo::Base's own
  // import loads what it is given, which its file tells once it is read.
  for (const auto& [used, name] : needs.import_arguments) {
    if (import_loaders_.count(used) != 0) {
      AddModule(name, why);
    } else {
      import_arguments_waiting_[used].emplace_back(name, why);
    }
  }
  for (const std::string& include : code.includes) {
    if (!AddInclude(include, platform::DirectoryOf(source))) {
      warn_("#tarvonix_include " + include + " in " + source + ": no such file");
    }
  }
  if (needs.runs_perl && rule != Rule::kChildScript) perl_starters_.push_back(source);
  for (const PerlConstruct& construct : FindPerlConstructs(code)) {
    // A word after a colon in a string is a layer only when PerlIO has it.
    const std::string layer_tail = " layer";
    if (construct.name[0] == ':' && EndsWith(construct.name, layer_tail) &&
        Find("PerlIO/" + construct.name.substr(1, construct.name.size() - 1 - layer_tail.size()) +
             ".pm").empty()) {
      continue;
    }
    if (probed_.count(construct.name) == 0 && pending->probes.count(construct.name) == 0) {
      pending->probes[construct.name] = {construct.probe, source, next};
    }
  }
  const ComputedLoads computed = FindComputedLoads(code);
  if (computed.import_loads && EndsWith(relative_name, ".pm")) {
    const std::string module = ModuleNameOfFile(relative_name);
    if (import_loaders_.insert(module).second) {
      const auto waiting = import_arguments_waiting_.find(module);
      if (waiting != import_arguments_waiting_.end()) {
        for (const auto& [name, reason] : waiting->second) AddModule(name, reason);
        import_arguments_waiting_.erase(waiting);
      }
    }
  }
  // Class names and tables are followed near the program only (see Reason).
  const bool near = origin.distance <= 1;
  // A module hands around the class names of its own family (TAP::Harness
  // names TAP::Formatter::File); the program itself may name any class.
  if (near) {
    const std::string family =
        relative_name.empty() ? std::string() : relative_name.substr(0, relative_name.find_first_of("/.")) + "::";
    for (const std::string& name : computed.class_names) {
      if (family.empty() || StartsWith(name, family)) {
        pending->class_names.push_back({name, source, origin.distance});
      }
    }
  }
  // A file that computes names only while it is loaded did so under the
  // trace: what it loaded is traced already (File::Spec picking its
  // system's module). Names computed in subs may differ at every call.
  // A tracer's perl standing in for the target's picked its own system's.
  if (computed.only_when_loaded && traced && target_.perl.is_tracer_perl) return;
  if (computed.computed) computes_names_ = true;
  for (const std::string& prefix : computed.namespaces) {
    pending->namespaces.push_back({prefix, source, next});
  }
  for (const std::string& module : computed.candidates) AddModule(module, why);
  // A table is read by loading the file that declares it, by its name.
  if (!relative_name.empty() && near) {
    for (const std::string& table : computed.tables) {
      pending->tables.push_back({table, relative_name, origin.distance});
    }
  }
}

void DependencySet::ScanChildScript(const std::string& path) {
  Pending pending;
  ScanText(path, std::string(), Rule::kChildScript, {Rule::kChildScript, path, 0}, &pending);
  // What the script's own modules need is found by ScanAll; its computed
  // names and constructs are the modules' business, not the script's.
  RunProbes(pending.probes);
}

// Probes run in one process, each in a string eval; what each one adds to
// %INC is what perl loads for that construct. Records: "C", the construct's
// name, then "I", name, path for each file.
// What the probed code itself prints goes nowhere.
constexpr char kProbeRunner[] = R"PERL(
open(my $out, '>&', \*STDOUT) or die; open(STDOUT, '>', '/dev/null') or die;
while (my ($name, $probe) = splice @ARGV, 0, 2) {
  my %before = %INC;
  { local $SIG{__WARN__} = sub {}; eval "$probe; 1"; }
  print $out "C\0$name\0";
  for my $n (sort grep { !exists $before{$_} } keys %INC) {
    my $p = $INC{$n};
    print $out "I\0$n\0$p\0" if defined $p && !ref $p;
  }
}
)PERL";

void DependencySet::RunProbes(const std::map<std::string, Pending::Item>& probes) {
  if (probes.empty() || !perl_) return;
  std::vector<std::string> arguments;
  for (const auto& [name, item] : probes) {
    if (!probed_.insert(name).second) continue;
    arguments.push_back(name);
    arguments.push_back(item.what);
  }
  std::string output;
  if (arguments.empty() || !perl_(kProbeRunner, arguments, &output)) return;
  const std::vector<std::string> fields = util::NulTerminatedFields(output);
  Reason why{Rule::kPerlConstruct, "", 0};
  for (size_t i = 0; i < fields.size();) {
    if (fields[i] == "C" && i + 1 < fields.size()) {
      const auto item = probes.find(fields[i + 1]);
      why.detail = fields[i + 1] + (item == probes.end() ? "" : " in " + item->second.file);
      why.distance = item == probes.end() ? 1 : item->second.distance;
      i += 2;
    } else if (fields[i] == "I" && i + 2 < fields.size()) {
      AddLoaded(fields[i + 1], fields[i + 2], why);
      i += 3;
    } else {
      break;
    }
  }
}

// Loads each file that keeps a table and prints the table's values: the
// module names the dispatcher may load. What loading prints goes nowhere.
constexpr char kTableReader[] = R"PERL(
open(my $out, '>&', \*STDOUT) or die; open(STDOUT, '>', '/dev/null') or die;
while (my ($table, $file) = splice @ARGV, 0, 2) {
  { local $SIG{__WARN__} = sub {}; eval { require $file; 1 } or next; }
  no strict 'refs';
  print $out "T\0$table\0";
  print $out "$_\0" for grep { defined && !ref && length } values %{$table};
}
)PERL";

void DependencySet::ReadTables(const std::vector<Pending::Item>& tables) {
  if (!perl_) return;
  std::vector<std::string> arguments;
  std::map<std::string, int> distance_of;
  for (const Pending::Item& table : tables) {
    if (!tables_read_.insert(table.what).second) continue;
    arguments.push_back(table.what);
    arguments.push_back(table.file);
    distance_of[table.what] = table.distance;
  }
  std::string output;
  if (arguments.empty() || !perl_(kTableReader, arguments, &output)) return;
  Reason why{Rule::kDataTable, "", 0};
  bool expect_name = false;
  for (const std::string& field : util::NulTerminatedFields(output)) {
    if (expect_name) {
      why.detail = "%" + field;
      why.distance = distance_of[field];
      expect_name = false;
    } else if (field == "T") {
      expect_name = true;
    } else if (IsModuleName(field)) {
      AddModule(field, why);
    } else if (EndsWith(field, ".pm") || EndsWith(field, ".pl")) {
      AddRelative(field, why);
    }
  }
}

void DependencySet::ScanAll() {
  Pending pending;
  for (;;) {
    while (scanned_ < files_.size()) {
      const size_t index = scanned_++;
      const PackedFile file = files_[index];
      const bool perl_text =
          file.kind == FileKind::kMainScript ||
          (file.kind == FileKind::kPerl &&
           (EndsWith(file.name, ".pm") || EndsWith(file.name, ".pl") || EndsWith(file.name, ".al")));
      if (!perl_text) continue;
      const auto relative = relative_of_.find(index);
      ScanText(file.source, relative == relative_of_.end() ? std::string() : relative->second,
               Rule::kScanned, file.reason, &pending);
    }
    if (!pending.probes.empty()) {
      const auto probes = std::move(pending.probes);
      pending.probes.clear();
      RunProbes(probes);
      continue;
    }
    if (!pending.tables.empty()) {
      const auto tables = std::move(pending.tables);
      pending.tables.clear();
      ReadTables(tables);
      continue;
    }
    // Class names in strings count once something loads names it computes.
    if (computes_names_ && !pending.class_names.empty()) {
      const auto names = std::move(pending.class_names);
      pending.class_names.clear();
      for (const Pending::Item& name : names) {
        AddModule(name.what, {Rule::kClassName, name.file, name.distance});
      }
      continue;
    }
    if (!pending.namespaces.empty()) {
      const auto namespaces = std::move(pending.namespaces);
      pending.namespaces.clear();
      for (const Pending::Item& prefix : namespaces) {
        if (!namespaces_taken_.insert(prefix.what).second) continue;
        AddNamespace(prefix.what, {Rule::kNamespace,
                                   prefix.what + " (a computed name in " + prefix.file + ")",
                                   prefix.distance});
      }
      continue;
    }
    break;
  }
  PlaceSharedLibraries();
}

void DependencySet::ReportExcludedUses() const {
  for (const auto& [relative, file] : excluded_uses_) {
    warn_("-X " + ModuleNameOfFile(relative) + ": left out, but " +
          (file.empty() ? std::string("the program loads it while compiling")
                        : file + " loads it") +
          "; the packed program fails where it needs it");
  }
}

}  // namespace packer
