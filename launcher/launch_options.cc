#include "launcher/launch_options.h"

#include "archive/archive_file.h"
#include "archive/directory.h"
#include "archive/entry_lookup.h"
#include "archive/extraction.h"
#include "archive/primitives.h"
#include "launcher/interpreter_argv.h"
#include "platform/platform.h"
#include "storage/storage_settings.h"
#include "util/ini_file.h"

namespace {

constexpr char kOptionsFile[] = "LOAD.INI";  // in the current directory
constexpr char kOptionsSection[] = "OPTIONS";

LaunchOptions g_options;
LaunchState g_state;

void ReadLaunchOptions(const util::IniFile& ini) {
  auto number = [&](const char* key) { return ini.Integer(kOptionsSection, key, 0); };
  g_options.debug = number("debug");
  g_options.debug2 = number("debug2");
  g_options.debug_found = number("debug_found");
  g_options.debug_notfound = number("debug_notfound");
  g_options.debug_win32 = number("debug_win32");
}

}  // namespace

const LaunchOptions& CurrentLaunchOptions() { return g_options; }
const LaunchState& CurrentLaunchState() { return g_state; }

void PrepareLaunch(int& argc, char**& argv) {
  // LOAD.INI can point the launch at another archive (sourceFile), that is,
  // run other code: one that someone else could have written is ignored, as
  // if there were none (a program started in a shared directory).
  const util::IniFile ini = util::IniFile::ReadTrusted(kOptionsFile);
  ReadLaunchOptions(ini);

  g_state.archive_path = platform::ExecutablePath();
  if (g_options.debug) {
    platform::PrintStdout("Debug mode enabled\n");
    platform::PrintStdout("Module filename = %s\n", g_state.archive_path.c_str());
  }

  g_options.sourceFile = ini.Text(kOptionsSection, "sourceFile", "");
  if (!g_options.sourceFile.empty()) {
    platform::PrintStdout("Debug module filename = %s\n", g_options.sourceFile.c_str());
    g_state.archive_path = g_options.sourceFile;
  }

  // Published as configured; children and the script see it in %ENV.
  platform::SetEnvironment("sourceExe", g_state.archive_path);
  // Lookups happen for the whole run, also after the script changes its
  // current directory: hand the storage an absolute path.
  const std::string storage_path =
      platform::AbsolutePath(g_state.archive_path).value_or(g_state.archive_path);

  std::unique_ptr<ArchiveFile> file = ArchiveFile::Open(g_state.archive_path);
  if (!file) {
    platform::PrintStdout("Error: Can't open source file\n");
    return;
  }
  g_state.archive_opened = true;

  // The runtime's own image never holds the signature (a test scans the built
  // binary for it), so when the archive file is the running executable the
  // search can start at the search window that holds the image's last bytes:
  // from there it reads the same windows, and finds the same occurrence, as a
  // search from the first byte, without reading megabytes of code first.
  int64_t search_start = 0;
  if (g_options.sourceFile.empty()) {
    const int64_t image = platform::ElfImageSize(file->descriptor());
    const int64_t step = archive::kSearchWindow - archive::kSearchOverlap;
    if (image > archive::kSearchOverlap) search_start = (image - archive::kSearchOverlap) / step * step;
  }
  const std::string signature = archive::JoinedSignature();
  if (file->Seek(search_start) != search_start ||
      archive::FindSignature(*file, signature.data(), static_cast<int>(signature.size())) < 0) {
    g_state.stand_alone = 1;
    if (g_options.debug) platform::PrintStdout("Stand Alone Mode\n");
    file.reset();
    ConfigureStorage(storage_path, 0, g_options.debug2, g_options.debug_found,
                     g_options.debug_notfound, 1);
    return;
  }

  g_state.stand_alone = 0;
  g_state.options_line = archive::ReadArchiveHeader(*file);
  g_state.directory_offset = file->Position();

  // A packaged program that starts $^X (a test harness running its .t files,
  // say) needs a perl that knows the packaged modules; the machine may have
  // none. $^X is therefore a link named "perl" to this executable, and a
  // launch through a name "perl" acts as that interpreter: the packaged
  // modules on its include list, its own arguments as perl's command line.
  g_state.acting_as_interpreter = argc > 0 && platform::BaseName(argv[0]) == "perl";
  BuildInterpreterArgv(argc, argv, g_state.acting_as_interpreter ? "" : g_state.options_line);

  // One walk serves two purposes: native libraries are written out, and the
  // directory is indexed so that lookups never walk it again.
  const std::string& directory = LaunchDirectory();
  g_state.interpreter_link = directory + "/perl";
  archive::DirectoryIndex index;
  index.directory_offset = g_state.directory_offset;
  file->Identity(&index.identity);
  archive::WalkDirectory(*file, g_state.directory_offset, [&](const archive::EntryHeader& entry) {
    index.Add(entry);
    if (archive::IsWrittenAtStart(entry.name) && EnsureLaunchDirectory())
      archive::ExtractIfNative(*file, entry, directory);
  });
  file.reset();
  archive::ArmLaunchFileRemoval({g_state.interpreter_link});

  ConfigureStorage(storage_path, g_state.directory_offset, g_options.debug2,
                   g_options.debug_found, g_options.debug_notfound, 0);
  SetAdviceLines(!g_state.acting_as_interpreter);
  SetStorageIndex(std::move(index));
}

bool EnsureInterpreterLink() {
  if (g_state.interpreter_link.empty() || !EnsureLaunchDirectory()) return false;
  return platform::IsSymlink(g_state.interpreter_link) ||
         platform::MakeSymlink(platform::ExecutablePath(), g_state.interpreter_link);
}

void ResetLaunchForTesting() {
  g_options = LaunchOptions();
  g_state = LaunchState();
}
