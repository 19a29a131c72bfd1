#include "packer/dependencies.h"

#include <algorithm>
#include <optional>

#include "archive/entry_files.h"
#include "archive/entry_naming.h"
#include "packer/source_scan.h"
#include "platform/platform.h"
#include "util/strings.h"

using util::EndsWith;
using util::StartsWith;

namespace packer {

namespace {

// Loaded with -M before the program: an @INC hook in front notes every name
// asked for (and lets the search go on); a CHECK block (it runs last, since
// it is compiled first) and an END block (for a real run) write %INC, the
// names, @INC and the XS objects loaded. Records are NUL-terminated fields.
// It loads no module itself, so that nothing of its own enters the record.
constexpr char kTracerSource[] = R"PERL(package TarvonixTrace;
my ($out, $pid, @asked, %asked);
sub import { ($out) = (defined $_[1] ? $_[1] : '') =~ /\A(.*)\z/s; $pid = $$ }
unshift @INC, sub { my $n = $_[1]; push @asked, $n unless $asked{$n}++; return };
sub record {
  return unless defined $out && length $out && $$ == $pid;
  open my $fh, '>', $out or return;
  binmode $fh;
  print $fh "R\0$_\0" for @asked;
  for my $n (sort keys %INC) {
    next if $n eq 'TarvonixTrace.pm';
    my $p = $INC{$n};
    print $fh "I\0$n\0$p\0" if defined $p && !ref $p;
  }
  print $fh "P\0$_\0" for grep { defined $_ && !ref $_ } @INC;
  print $fh "S\0$_\0" for @{'DynaLoader::dl_shared_objects'};
  close $fh;
}
CHECK { record() }
END { record() }
1;
)PERL";

// Libraries that load classes by names they build at run time, whatever the
// program does: whenever the module on the left is packed, the namespace on
// the right goes with it. Moose loads an exception class by name for every
// error it reports (a type check that fails, a missing attribute); prove
// picks its formatter and source handlers by name; Test::More (through
// Test2::API) builds the class names of its events.
constexpr std::pair<const char*, const char*> kNamespaceHints[] = {
    {"Moose/Util.pm", "Moose::Exception::"},
    {"App/Prove.pm", "TAP::"},
    {"Test2/API.pm", "Test2::"},
};

bool IsRegularFile(const std::string& path) {
  return platform::FileExists(path) && !platform::IsDirectory(path) &&
         !platform::IsDirectory(path + "/.");
}

bool ParseTrace(const std::string& bytes, Trace* trace) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
    fields.push_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  for (size_t i = 0; i < fields.size();) {
    const std::string& type = fields[i];
    if (type == "I" && i + 2 < fields.size()) {
      trace->loaded.emplace_back(fields[i + 1], fields[i + 2]);
      i += 3;
    } else if ((type == "R" || type == "P" || type == "S") && i + 1 < fields.size()) {
      std::vector<std::string>& list = type == "R"   ? trace->requested
                                       : type == "P" ? trace->include_path
                                                     : trace->shared_objects;
      if (std::find(list.begin(), list.end(), fields[i + 1]) == list.end()) {
        list.push_back(fields[i + 1]);
      }
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The first line of perl's complaint, for the one-line error.
std::string FirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

bool TraceProgram(const TraceRequest& request, Trace* trace, std::string* perl_messages,
                  std::string* error) {
  auto fail = [error](const std::string& reason) {
    *error = reason;
    return false;
  };
  const std::string temporary_parent =
      platform::GetEnvironment("TMPDIR").value_or(platform::SystemTemporaryDirectory());
  std::optional<std::string> directory =
      platform::MakePrivateDirectory(temporary_parent.empty() ? "/tmp" : temporary_parent,
                                     "tarvonix-pack-");
  if (!directory) return fail("cannot create a temporary directory in " + temporary_parent);
  struct Cleanup {
    std::string path;
    ~Cleanup() { platform::RemoveTree(path); }
  } cleanup{*directory};

  if (!platform::WriteWholeFile(platform::JoinPath(*directory, "TarvonixTrace.pm"), kTracerSource)) {
    return fail("cannot write the tracer into " + *directory);
  }
  auto command = [&](const std::string& record, bool compile_only) {
    std::vector<std::string> argv{request.runtime, "-I" + *directory};
    for (const std::string& dir : request.include_dirs) argv.push_back("-I" + dir);
    argv.push_back("-MTarvonixTrace=" + record);
    for (const std::string& s : request.switches) argv.push_back(s);
    if (compile_only) argv.push_back("-c");
    argv.push_back(request.script);
    if (!compile_only) {
      for (const std::string& a : request.arguments) argv.push_back(a);
    }
    return argv;
  };

  // Compiling first: a program that does not compile is refused with
  // perl's own words, whether or not it is also run.
  const std::string compiled = platform::JoinPath(*directory, "compiled.trace");
  std::string output, errors;
  const int status = platform::RunProgram(command(compiled, true), &output, &errors);
  if (status < 0) return fail("cannot run the runtime " + request.runtime);
  std::string record;
  if (status != 0) {
    *perl_messages = errors;
    std::string first = FirstLine(errors);
    return fail(request.script + " does not compile" + (first.empty() ? "" : ": " + first));
  }
  if (request.verbose && errors != request.script + " syntax OK\n") {
    platform::WriteStderr(errors);
  }
  if (!platform::ReadWholeFile(compiled, &record) || !ParseTrace(record, trace)) {
    return fail("compiling " + request.script + " left no record of what it loaded");
  }

  if (request.run) {
    const std::string ran = platform::JoinPath(*directory, "run.trace");
    const int run_status = platform::RunProgram(command(ran, false), nullptr, nullptr);
    if (run_status < 0) return fail("cannot run the runtime " + request.runtime);
    if (run_status != 0) {
      platform::PrintStderr("tarvonix: note: %s exited with status %d during --run\n",
                            request.script.c_str(), run_status);
    }
    if (!platform::ReadWholeFile(ran, &record) || !ParseTrace(record, trace)) {
      platform::PrintStderr(
          "tarvonix: warning: the run of %s left no record (it may have ended by exec or "
          "_exit); only what compiling showed is packed\n",
          request.script.c_str());
    }
  }
  // The tracer's own directory was in @INC only for the tracer.
  trace->include_path.erase(
      std::remove(trace->include_path.begin(), trace->include_path.end(), *directory),
      trace->include_path.end());
  return true;
}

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

DependencySet::DependencySet(std::vector<std::string> include_path, Report warn)
    : include_path_(std::move(include_path)), warn_(std::move(warn)) {}

bool DependencySet::Add(const std::string& name, const std::string& source, FileKind kind,
                        const std::string& relative_name) {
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
  files_.push_back({name, source, kind, tree_path.empty() ? name : tree_path});
  return true;
}

void DependencySet::AddMainScript(const std::string& entry_name, const std::string& path) {
  Add(entry_name, path, FileKind::kMainScript, std::string());
}

void DependencySet::AddLoaded(const std::string& relative_name, const std::string& path) {
  if (relative_names_.count(relative_name) != 0) return;
  std::string name;
  if (!archive::EntryNameOf(relative_name, &name)) {
    errors_.push_back("the name " + relative_name + " is too long for the runtime to look up");
    return;
  }
  if (!Add(name, path, FileKind::kPerl, relative_name)) return;
  AddCompanions(relative_name, path);
  for (const auto& [module, namespace_prefix] : kNamespaceHints) {
    if (relative_name == module) AddNamespace(namespace_prefix);
  }
}

std::string DependencySet::Find(const std::string& relative_name, std::string* root) const {
  for (const std::string& dir : include_path_) {
    const std::string candidate = platform::JoinPath(dir, relative_name);
    if (IsRegularFile(candidate)) {
      if (root != nullptr) *root = dir;
      return candidate;
    }
  }
  return std::string();
}

bool DependencySet::AddRelative(const std::string& relative_name) {
  if (relative_names_.count(relative_name) != 0) return true;
  if (!archive::IsSearchedName(relative_name)) return false;
  const std::string path = Find(relative_name, nullptr);
  if (path.empty()) return false;
  AddLoaded(relative_name, path);
  return true;
}

bool DependencySet::AddModule(const std::string& module) {
  return AddRelative(ModuleFileName(module));
}

int DependencySet::AddNamespace(const std::string& prefix) {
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
  if (!Find(relative_dir + ".pm", nullptr).empty()) names.insert(relative_dir + ".pm");
  for (const std::string& name : names) {
    if (AddRelative(name)) ++count;
  }
  return count;
}

void DependencySet::AddCompanions(const std::string& relative_name, const std::string& path) {
  if (!EndsWith(relative_name, ".pm")) return;
  const std::string object = archive::XsObjectName(relative_name);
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
    if (IsRegularFile(candidate)) {
      AddExtension(candidate);
      break;
    }
  }
  for (const std::string& root : roots) {
    const std::string dir = platform::JoinPath(root, auto_dir);
    if (!platform::IsDirectory(dir)) continue;
    for (const std::string& entry : platform::ListDirectory(dir)) {
      if (EndsWith(entry, ".al") || EndsWith(entry, ".ix")) {
        AddLoaded(auto_dir + "/" + entry, platform::JoinPath(dir, entry));
      }
    }
    break;
  }
}

void DependencySet::AddExtension(const std::string& path) {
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
  if (Add(name, path, FileKind::kExtension, std::string())) AddNativeLibraries(name, path);
}

void DependencySet::AddNativeLibraries(const std::string& extension_name, const std::string& path) {
  // The loader's own answer for where each library lives (RUNPATH, cache,
  // default directories), taken from ldd; the graph itself from DT_NEEDED,
  // so that only what this object really needs goes beside it.
  std::map<std::string, std::string>& resolved = ldd_cache_[path];
  if (resolved.empty()) {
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
      if (library.empty()) {
        for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                                "/usr/lib64", "/lib", "/usr/lib"}) {
          if (IsRegularFile(platform::JoinPath(dir, soname))) {
            library = platform::JoinPath(dir, soname);
            break;
          }
        }
      }
      if (library.empty()) {
        warn_("the library " + soname + " needed by " + object + " was not found; not packed");
        continue;
      }
      Add(directory + "/" + soname, library, FileKind::kNativeLibrary, std::string());
      pending.push_back(library);
    }
  }
}

bool DependencySet::AddInclude(const std::string& path, const std::string& from_directory) {
  // A name under an include directory is stored as perl will ask for it.
  for (const std::string& dir : include_path_) {
    const std::string root = EndsWith(dir, "/") ? dir : dir + "/";
    if (StartsWith(path, root) && IsRegularFile(path)) {
      AddLoaded(path.substr(root.size()), path);
      return true;
    }
  }
  if (path[0] != '/') {
    if (AddRelative(path)) return true;
    for (const std::string& base : {from_directory, platform::CurrentDirectory().value_or(from_directory)}) {
      const std::string candidate = platform::JoinPath(base, path);
      if (IsRegularFile(candidate)) {
        std::string relative = path;
        while (StartsWith(relative, "./")) relative.erase(0, 2);
        AddLoaded(relative, candidate);
        return true;
      }
    }
    return false;
  }
  if (!IsRegularFile(path)) return false;
  std::string name;
  if (!archive::CaseKeptKeyOf(path, &name)) {
    errors_.push_back("the path " + path + " is too long for the runtime to look up");
    return true;
  }
  Add(name, path, FileKind::kPerl, std::string());
  return true;
}

void DependencySet::AddData(const std::string& tree_path, const std::string& path) {
  std::string name;
  if (!archive::EntryNameOf(tree_path, &name)) {
    errors_.push_back("the name " + tree_path + " is too long for the runtime to look up");
    return;
  }
  Add(name, path, FileKind::kData, tree_path);
}

void DependencySet::ScanAll() {
  while (scanned_ < files_.size()) {
    const PackedFile file = files_[scanned_++];
    const bool perl_text =
        file.kind == FileKind::kMainScript ||
        (file.kind == FileKind::kPerl &&
         (EndsWith(file.name, ".pm") || EndsWith(file.name, ".pl") || EndsWith(file.name, ".al")));
    if (!perl_text) continue;
    std::string text;
    if (!platform::ReadWholeFile(file.source, &text)) continue;
    const SourceNeeds needs = ScanPerlSource(text);
    for (const std::string& module : needs.modules) AddModule(module);
    for (const std::string& name : needs.files) AddRelative(name);
    for (const std::string& include : needs.includes) {
      if (!AddInclude(include, platform::DirectoryOf(file.source))) {
        warn_("#tarvonix_include " + include + " in " + file.source + ": no such file");
      }
    }
  }
}

}  // namespace packer
