#include "launcher/launch.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_header.h"
#include "archive/directory.h"
#include "archive/entry_naming.h"
#include "archive/options_line.h"
#include "archive/primitives.h"
#include "archive/startup_check.h"
#include "launcher/interpreter_argv.h"
#include "launcher/launch_directory.h"
#include "launcher/launch_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "runtime/configuration.h"
#include "runtime/entry_lookup.h"
#include "runtime/opened_archive.h"
#include "util/ini_file.h"

namespace {

constexpr char kOptionsFile[] = "LOAD.INI";  // in the current directory
constexpr size_t kMaxOptionsFileSize = 64 * 1024;
constexpr char kOptionsSection[] = "OPTIONS";

void ReadLaunchOptions(const util::IniFile& ini, Configuration* config) {
  auto number = [&](const char* key) { return ini.Integer(kOptionsSection, key, 0); };
  config->debug = number("debug");
  config->debug2 = number("debug2");
  config->debug_found = number("debug_found");
  config->debug_notfound = number("debug_notfound");
  config->debug_win32 = number("debug_win32");
}

// The one line a launch that cannot go on prints, and its end: what it made
// goes, and the program never runs.
[[noreturn]] void RefuseLaunch(const std::string& message) {
  platform::PrintStderr("tarvonix: %s\n", message.c_str());
  RemoveLaunchDirectoryNow();
  platform::ExitProcessNow(1);
}

// Damage a lookup meets in the archive, at start or while the program runs:
// one line, the launch's files removed when this process is their last user
// (as when a terminating signal ends it: the interpreter may be in the
// middle of anything, its libraries loaded), status 1. The program never
// goes on with a damaged file, nor with one from the disk in its place.
[[noreturn]] void StopForDamage(const std::string& message) {
  platform::PrintStderr("tarvonix: %s\n", message.c_str());
  BeforeStopInRun();
  platform::ExitProcessNow(1);
}

// A count of bytes, in words.
std::string Bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The one line for a file whose image ends `missing` bytes short: it was cut
// inside its program image.
[[noreturn]] void RefuseCutImage(const std::string& path, int64_t missing) {
  RefuseLaunch(path + " is a damaged package: it ends " + Bytes(missing) +
               " before the end of its program image (cut short)");
}

// Finds the archive of the file the launch reads, `file` (of `size` bytes,
// whose program image, as its headers tell, is `image` bytes long; 0 when it
// is no executable). False when the file is the plain runtime, to run as
// perl; a file that should hold an archive and holds none ends the launch.
bool FindArchive(ArchiveFile& file, const std::string& path, int64_t size, int64_t image,
                 const archive::Packaging& packaging, const Configuration& config,
                 archive::ArchiveHeader* header) {
  if (!config.source_file.empty()) {
    // Another file, named by LOAD.INI: its archive begins where its program
    // image ends (at its first byte, for a file that is no executable), as
    // the packer writes them. Never run as a plain perl: that would take the
    // user's first argument for its program.
    const int64_t start = std::max<int64_t>(image, 0);
    if (image > size) RefuseCutImage(path, image - size);
    if (!archive::ArchiveAt(file, start, header)) {
      RefuseLaunch(path + " holds no readable archive" +
                   (start > 0 ? " after its program image" : ""));
    }
    return true;
  }
  if (packaging.packaged) {
    // The packer wrote this executable: its archive begins exactly where
    // the runtime's image ends, and nowhere else (a program packed as a
    // data file holds a signature of its own further on).
    const int64_t start = packaging.archive_offset;
    if (size < start) RefuseCutImage(path, start - size);
    if (size == start) {
      RefuseLaunch(path + " is a damaged package: nothing follows its program image (its archive "
                   "was cut off)");
    }
    if (!archive::ArchiveAt(file, start, header)) {
      RefuseLaunch(path + " is a damaged package: its archive signature at byte " +
                   std::to_string(start) + " is damaged");
    }
    return true;
  }
  // The runtime as built (or one from an older packer): nothing after the
  // program image makes it a plain perl. Searched from the end of its
  // image, which never holds the signature itself (a test scans the built
  // binary for it): the same occurrence as a search from the first byte,
  // without reading the image.
  if (image > 0 && size == image) return false;
  if (image > size) RefuseCutImage(path, image - size);
  const int64_t search_start =
      image >= archive::kSignatureLength ? image - (archive::kSignatureLength - 1) : 0;
  if (!archive::LocateArchive(file, search_start, header)) {
    if (image <= 0) RefuseLaunch(path + " holds no readable archive");
    RefuseLaunch(path + " is a damaged package: the " + Bytes(size - image) +
                 " after the program image hold no readable archive (cut or damaged signature "
                 "or header)");
  }
  return true;
}

// Finds the archive in the file the configuration names and, in archive
// mode, builds the interpreter's command line and makes the run's
// OpenedArchive: the file stays open for the whole run (and in every process
// the program forks), so that lookups read the file the program started
// from, whatever happens to its name meanwhile. `absolute_path`: the same
// file's name made absolute, to open it again by should the program close
// the descriptor.
void ScanArchive(int& argc, char**& argv, const std::string& archive_path,
                 const std::string& absolute_path, const archive::Packaging& packaging,
                 Configuration* config) {
  if (archive_path.empty()) {
    RefuseLaunch("cannot find this program's executable file (no /proc; neither AT_EXECFN, "
                 "argv[0] nor PATH lead to it)");
  }
  std::string reason;
  platform::FileIdentity identity;
  const platform::File descriptor = platform::OpenRegularFile(archive_path, &reason, &identity);
  if (descriptor == platform::kNoFile) RefuseLaunch("cannot open " + archive_path + ": " + reason);
  std::unique_ptr<ArchiveFile> file = std::make_unique<ArchiveFile>(descriptor);

  // The archive ends where the file does, or, in a signed Windows
  // executable, where the certificate table that signing appended begins:
  // reads stop there, as if the signature were not there.
  const int64_t archive_end = platform::AppendedDataEnd(descriptor, identity.size);
  file->SetKnownSize(archive_end);

  archive::ArchiveHeader header;
  const int64_t image = platform::ExecutableImageSize(descriptor);
  if (!FindArchive(*file, archive_path, archive_end, image, packaging, *config, &header)) {
    config->mode = ArchiveMode::kStandAlone;
    if (config->debug) platform::PrintStdout("Stand Alone Mode\n");
    return;
  }
  // The index of a packaged executable's own archive is part of it: its
  // digest travels in the runtime's identity block.
  const bool index_required = config->source_file.empty() && packaging.packaged;
  config->mode = ArchiveMode::kArchive;
  config->main_script = archive::MainScriptOf(header.options_line);

  // A packaged program that starts $^X (a test harness running its .t files,
  // say) needs a perl that knows the packaged modules; the machine may have
  // none. $^X is therefore a link named "perl" ("perl.exe" on Windows) to
  // this executable, and a launch through that name acts as that
  // interpreter: the packaged modules on its include list, its own
  // arguments as perl's command line.
  config->acting_as_interpreter = argc > 0 && platform::IsInterpreterName(platform::BaseName(argv[0]));
  BuildInterpreterArgv(argc, argv, config->acting_as_interpreter ? "" : header.options_line);

  // One reading of the directory checks the archive against its manifest
  // and indexes it, so that lookups never walk it. Nothing is written:
  // native libraries are loaded from the archive when perl's loader asks for
  // them (archived_libraries.h), and the launch directory is made only if
  // something has to go there.
  NameInterpreterLink(config->acting_as_interpreter ? argv[0] : "");
  bool has_manifest = false;
  std::string damage;
  bool stored_index = false;
  std::unique_ptr<archive::EntryIndex> index = archive::ReadArchiveIndex(
      *file, header.directory_offset, archive_end, &has_manifest, &damage, &stored_index);
  // The packer's archive starts with its index: without one, the archive
  // is not the one it packed (a flipped bit in the index's name or magic
  // would otherwise make it an older, unchecked archive). The index's own
  // checksums guard its bytes; its digest, which the packer recorded too,
  // is for `tarvonix verify`, so that a start never hashes it whole.
  if (index_required && !stored_index) {
    RefuseLaunch(archive_path + " is damaged: its index is missing" +
                 (index ? std::string() : " (" + damage + ")"));
  }
  if (!index) RefuseLaunch(archive_path + " is damaged: " + damage);
  auto opened = std::make_unique<OpenedArchive>(
      platform::KeepOutOfTheWay(file->ReleaseDescriptor()), absolute_path, identity,
      std::move(index));
  SetArchiveDamageHandler(StopForDamage);
  if (!config->acting_as_interpreter) {
    // The options line names the program: one the archive does not hold
    // would leave perl to take the user's first argument instead.
    const std::string& main_script = config->main_script;
    std::string key;
    archive::EntryHeader script;
    if (main_script.empty() || !archive::StorageKeyOf(main_script, &key) || !opened->Find(key, &script))
      RefuseLaunch(archive_path + " is damaged: its main script \"" + main_script +
                   "\" is not in the archive");
  }
  ArmLaunchFileRemoval(InterpreterLinkInherited() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{InterpreterLink()});
  // Where memory files are refused, what would go into one goes into a file
  // with no name in the launch directory.
  SetMemoryFileFallback(NewUnnamedLaunchFile);
  SetCurrentArchive(std::move(opened));
}

}  // namespace

void PrepareLaunch(int& argc, char**& argv, const archive::Packaging& packaging) {
  Configuration config;
  if (argc > 0) platform::NoteProgramName(argv[0]);
  // LOAD.INI can point the launch at another archive (sourceFile), that is,
  // run other code: one that someone else could have written is ignored, as
  // if there were none (a program started in a shared directory), and so is
  // anything but a small regular file (a FIFO would hold every launch).
  const util::IniFile ini = util::IniFile::ReadTrusted(kOptionsFile, kMaxOptionsFileSize);
  ReadLaunchOptions(ini, &config);

  config.executable_path = platform::ExecutablePath();
  std::string archive_path = config.executable_path;
  if (config.debug) {
    platform::PrintStdout("Debug mode enabled\n");
    platform::PrintStdout("Module filename = %s\n", archive_path.c_str());
  }

  config.source_file = ini.Text(kOptionsSection, "sourceFile", "");
  if (!config.source_file.empty()) {
    platform::PrintStdout("Debug module filename = %s\n", config.source_file.c_str());
    archive_path = config.source_file;
  }

  // Published as configured; children and the script see it in %ENV.
  platform::SetEnvironment("sourceExe", archive_path);
  // Absolute: the file may have to be opened again by its name after the
  // script changed its current directory.
  const std::string absolute_path = platform::AbsolutePath(archive_path).value_or(archive_path);

  ScanArchive(argc, argv, archive_path, absolute_path, packaging, &config);
  SetConfiguration(config);
}

int RunLaunch(int argc, char** argv, const InterpreterLibrary& library,
              ExtensionInitialiser init, const archive::Packaging& packaging) {
  PrepareLaunch(argc, argv, packaging);

  // The interpreter's construction is the first thing to allocate much:
  // the heap's unused top is mapped in one call (platform/heap.h); a hook
  // does the same as code compiles (launcher/hooks/compile_memory.cc).
  platform::PrefaultHeapGrowth();
  InterpreterHost host(library);
  CurrentInterpreter = nullptr;
  if (!host.Create()) {
    // Whatever loading the interpreter wrote out goes (nothing, where
    // libraries load from memory).
    LaunchCleanup();
    std::exit(1);
  }

  int status = host.Parse(init, argc, argv, nullptr);
  if (status == 0) status = host.Run();

  // The interpreter runs END blocks while it is destroyed, and they may set
  // the exit status ($?), as under plain perl: take the status it reports
  // then, unless a phase ended by an exception (whose status stands).
  int final_status = status;
  if (host.Destroy(&final_status) && !host.ended_by_exception()) status = final_status;

  LaunchCleanup();
  ReleaseInterpreterArgv();
  return status;
}

