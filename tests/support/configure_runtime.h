// Setting the runtime's configuration and archive in tests as a launch would.
#ifndef TARVONIX_TESTS_SUPPORT_CONFIGURE_RUNTIME_H_
#define TARVONIX_TESTS_SUPPORT_CONFIGURE_RUNTIME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/directory.h"
#include "archive/startup_check.h"
#include "platform/files.h"
#include "runtime/configuration.h"
#include "runtime/opened_archive.h"

namespace test_support {

// Opens the archive at `archive_path` as the run's, read as a launch reads
// it, or, where that refuses it, with the entries a walk of its directory
// from `directory_offset` meets (unchecked: tests serve damaged archives
// too). No archive when the file cannot be opened.
inline void OpenRunArchive(const std::string& archive_path, int64_t directory_offset) {
  std::string reason;
  platform::FileIdentity identity;
  const platform::File descriptor = platform::OpenRegularFile(archive_path, &reason, &identity);
  if (descriptor == platform::kNoFile) {
    SetCurrentArchive(nullptr);
    return;
  }
  std::unique_ptr<ArchiveFile> file = ArchiveFile::Borrow(descriptor);
  // The launch's reading where it accepts the archive; otherwise the walk as
  // it is.
  bool has_manifest = false;
  std::string damage;
  std::unique_ptr<archive::EntryIndex> index =
      archive::ReadArchiveIndex(*file, directory_offset, identity.size, &has_manifest, &damage);
  if (!index) {
    std::vector<archive::EntryHeader> entries;
    archive::WalkDirectory(*file, directory_offset,
                           [&entries](const archive::EntryHeader& entry) { entries.push_back(entry); });
    index = archive::IndexWalkedEntries(entries, nullptr, directory_offset, /*file_size=*/-1);
  }
  SetCurrentArchive(std::make_unique<OpenedArchive>(descriptor, archive_path, identity, std::move(index)));
}

// Archive mode on `archive_path` (stand-alone mode, without an archive, when
// `stand_alone`), with the three OpenScript trace switches.
inline void ConfigureArchive(const std::string& archive_path, int64_t directory_offset,
                             int trace_every_open = 0, int trace_found = 0,
                             int trace_not_found = 0, int stand_alone = 0) {
  Configuration config;
  config.mode = stand_alone ? ArchiveMode::kStandAlone : ArchiveMode::kArchive;
  config.debug2 = trace_every_open;
  config.debug_found = trace_found;
  config.debug_notfound = trace_not_found;
  SetConfiguration(config);
  if (stand_alone) {
    SetCurrentArchive(nullptr);
  } else {
    OpenRunArchive(archive_path, directory_offset);
  }
}

// Back to a run without configuration or archive.
inline void ResetRuntime() {
  SetConfiguration(Configuration());
  SetCurrentArchive(nullptr);
}

}  // namespace test_support

#endif  // TARVONIX_TESTS_SUPPORT_CONFIGURE_RUNTIME_H_
