/*
 * Describes the fixed target systems and turns pack options into one resolved Target.
 * ResolveTarget looks the system up by name and refuses options it cannot honor. When the system
 * has a perl tree of its own, it opens that tree. It then finds, reads and checks the runtime,
 * reads the runtime's perl identity and picks the tracer. When the perl is not the tracer's own,
 * it asks the tracer for its include directories, which TargetPerl::SearchPath later uses to map
 * traced files onto the target perl's library directories.
 */
#include "packer/target.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/entry_naming.h"
#include "packer/pack_options.h"
#include "packer/windows_perl_tree.h"
#include "platform/platform.h"
#include "util/strings.h"

namespace packer {

namespace {

// No open_perl_tree, so Linux packs the tracer's own perl; no is_executable, so any runtime image
// is accepted; executable_alignment is not given and so is zero.
const TargetSystem kLinux = {
    "linux", "Linux", "", ".so",
    /*names_ignore_case=*/false,
    /*runs_here=*/true,
    /*reads_compressed_entries=*/true,
    /*has_glibc_floor=*/true, "",
    /*is_executable=*/nullptr, "",
    /*open_perl_tree=*/nullptr, "", "",
};

// The Windows runtime reads no zstd frames, and no glibc is involved.
const TargetSystem kWindows = {
    "windows", "Windows", ".exe", ".dll",
    /*names_ignore_case=*/true,
    /*runs_here=*/false,
    /*reads_compressed_entries=*/false,
    /*has_glibc_floor=*/false, "runs on Windows x86-64",
    IsWindowsExecutable, "a Windows x86-64 executable",
    OpenWindowsPerlTree, kWindowsPerlVariable, kDefaultWindowsPerl,
};

// The order matters: TargetSystemNames lists the systems in it, and SystemOfRuntime takes the
// first one that claims an image.
const TargetSystem* const kSystems[] = {&kLinux, &kWindows};

// The tracer's own perl directories: the include path that `tracer`, run as
// a plain perl, has without -I and PERL5LIB. False when it could not be run.
bool TracerPerlDirectories(const std::string& tracer, std::vector<std::string>* dirs) {
  // Drops entries from PERL5LIB and PERLLIB, references (hooks in @INC) and paths not starting
  // with a slash, then prints each remaining directory followed by a NUL.
  static const char kPrintIncludePath[] =
      "my %user = map { $_ => 1 } map { split /:/ } grep { defined } @ENV{qw(PERL5LIB PERLLIB)};"
      "print qq($_\\0) for grep { !ref && m{^/} && !$user{$_} } @INC;";
  std::string output, errors;
  // A nonzero exit is a failure, and so is an empty list of directories.
  if (platform::RunProgram({tracer, "-e", kPrintIncludePath}, &output, &errors) != 0) return false;
  *dirs = util::NulTerminatedFields(output);
  return !dirs->empty();
}

// A directory of that name does not count as a file.
bool IsFile(const std::string& path) { return platform::FileExists(path) && !platform::IsDirectory(path); }

}  // namespace

std::string DefaultRuntime(const std::string& suffix) {
  const std::string own_directory = platform::DirectoryOf(platform::ExecutablePath());
  const std::string beside = own_directory + "/tarvonix-run" + suffix;
  const std::string installed = own_directory + "/../lib/tarvonix/tarvonix-run" + suffix;
  // The installed path wins only when nothing sits beside the executable and the installed file
  // exists; otherwise the beside path is returned even when missing, so the caller's error names
  // it.
  return !IsFile(beside) && IsFile(installed) ? installed : beside;
}

bool DescribePathPerl(std::string* description, std::string* path) {
  static const char kDescribe[] =
      "use Config; print qq($^X\0perl $Config{version}, $Config{archname}, ),"
      " ($Config{useithreads} ? q(threaded) : q(not threaded))";
  std::string output, errors;
  if (platform::RunProgram({"perl", "-e", kDescribe}, &output, &errors) != 0) return false;
  // The printed description has no terminator of its own, so one is appended; any field count
  // other than two is a failure.
  const std::vector<std::string> fields = util::NulTerminatedFields(output + '\0');
  if (fields.size() != 2) return false;
  *path = fields[0];
  *description = fields[1];
  return true;
}

std::string TargetSystem::XsObjectName(const std::string& module_file) const {
  return SystemObjectName(archive::XsObjectName(module_file));
}

std::string TargetSystem::SystemObjectName(const std::string& object_name) const {
  if (!util::EndsWith(object_name, ".so")) return object_name;
  // With Windows, auto/Foo/Foo.so becomes auto/Foo/Foo.dll; with Linux the suffix is ".so" again,
  // so the name is unchanged.
  return object_name.substr(0, object_name.size() - 3) + xs_object_suffix;
}

bool TargetSystem::IsSharedObjectName(const std::string& file_name) const {
  // When case is ignored the name is lowercased first, so "Perl.DLL" matches ".dll".
  return util::EndsWith(names_ignore_case ? util::LowerCaseAscii(file_name) : file_name,
                        xs_object_suffix);
}

std::string TargetSystem::RunsOn(const GlibcFloor& floor) const {
  return has_glibc_floor ? floor.Description() : std::string(runs_on);
}

const TargetSystem* FindTargetSystem(const std::string& name) {
  for (const TargetSystem* system : kSystems) {
    if (name == system->name) return system;
  }
  return nullptr;
}

std::string TargetSystemNames() {
  std::string names;
  const size_t count = std::size(kSystems);
  for (size_t i = 0; i < count; ++i) {
    // With two systems this gives "" then " or ", so "linux or windows"; three would give "a, b or
    // c".
    names += i == 0 ? "" : i + 1 == count ? " or " : ", ";
    names += kSystems[i]->name;
  }
  return names;
}

const TargetSystem& SystemOfRuntime(const std::string& image) {
  for (const TargetSystem* system : kSystems) {
    if (system->is_executable != nullptr && system->is_executable(image)) return *system;
  }
  // Linux has no is_executable, so the loop never picks it; it is reached only as the fallback.
  return kLinux;
}

std::vector<std::string> TargetPerl::SearchPath(const std::vector<std::string>& traced) const {
  if (is_tracer_perl) return traced;
  std::vector<std::string> path;
  for (const std::string& dir : traced) {
    // Directories of the tracer's own perl are dropped, while the program's directories keep their
    // order, ahead of the target perl's library directories.
    if (std::find(tracer_dirs.begin(), tracer_dirs.end(), dir) == tracer_dirs.end()) {
      path.push_back(dir);
    }
  }
  path.insert(path.end(), library_dirs.begin(), library_dirs.end());
  return path;
}

bool ResolveTarget(const PackOptions& options, Target* target, std::string* error) {
  auto fail = [error](const std::string& why) {
    *error = why;
    return false;
  };
  const TargetSystem* system = FindTargetSystem(options.target);
  if (system == nullptr) return fail("--target takes " + TargetSystemNames() + ", not " + options.target);
  target->system = system;
  // Only --compress set to all entries is refused; a system whose runtime cannot decode zstd
  // entries cannot take it.
  if (options.compression == Compression::kAll && !system->reads_compressed_entries) {
    return fail(std::string("--compress is not available with --target ") + system->name);
  }
  if (!options.max_glibc.empty() && !system->has_glibc_floor) {
    return fail(std::string("--max-glibc does not apply to --target ") + system->name);
  }
  if (system->open_perl_tree != nullptr) {
    std::string root = options.windows_perl;
    // The tree's root comes from --windows-perl, else the system's environment variable, else its
    // default.
    if (root.empty()) root = platform::GetEnvironment(system->perl_tree_variable).value_or("");
    if (root.empty()) root = system->default_perl_tree;
    if (!system->open_perl_tree(root, &target->perl, error)) return false;
  }

  // The program is traced by this machine's runtime, used as a plain perl;
  // an executable for a system this machine does not run is a copy of that
  // system's runtime.
  const std::string own_runtime = DefaultRuntime("");
  target->runtime =
      options.runtime.empty() ? DefaultRuntime(system->executable_suffix) : options.runtime;
  if (!IsFile(target->runtime)) {
    return fail("cannot find the runtime " + target->runtime + " (name it with --runtime PATH)");
  }
  // A system this machine runs traces with its own runtime; for any other system, this machine's
  // runtime (empty suffix) traces in its place.
  target->tracer = system->runs_here ? target->runtime : own_runtime;
  if (!platform::ReadWholeFile(target->runtime, &target->runtime_image)) {
    return fail("cannot read the runtime " + target->runtime + ": " + std::strerror(errno));
  }
  if (system->is_executable != nullptr && !system->is_executable(target->runtime_image)) {
    return fail("the runtime " + target->runtime + " is not " + system->executable_kind +
                " (name tarvonix-run" + system->executable_suffix + " with --runtime PATH)");
  }
  // A runtime without an identity block leaves knows_embedded_perl false rather than failing.
  target->knows_embedded_perl =
      archive::FindRuntimeIdentity(target->runtime_image, &target->embedded_perl);
  // When the tracer is the runtime, it was already found above, so only a separate tracer is
  // checked.
  if (target->tracer != target->runtime && !IsFile(target->tracer)) {
    return fail("cannot find " + target->tracer + ", which traces the program while packing");
  }
  // The tracer's directories are needed only when its perl stands in for the target perl.
  if (!target->perl.is_tracer_perl &&
      !TracerPerlDirectories(target->tracer, &target->perl.tracer_dirs)) {
    return fail("cannot ask " + target->tracer + " for its library directories");
  }
  return true;
}

}  // namespace packer
