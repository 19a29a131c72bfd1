// Setting the runtime's configuration in tests as a launch would.
#ifndef TARVONIX_TESTS_SUPPORT_CONFIGURE_RUNTIME_H_
#define TARVONIX_TESTS_SUPPORT_CONFIGURE_RUNTIME_H_

#include <cstdint>
#include <string>

#include "runtime/configuration.h"

namespace test_support {

// Archive mode on `archive_path` (stand-alone mode when `stand_alone`), with
// the three OpenScript trace switches.
inline void ConfigureArchive(const std::string& archive_path, int64_t directory_offset,
                             int trace_every_open = 0, int trace_found = 0,
                             int trace_not_found = 0, int stand_alone = 0) {
  Configuration config;
  config.mode = stand_alone ? ArchiveMode::kStandAlone : ArchiveMode::kArchive;
  config.archive_path = archive_path;
  config.directory_offset = directory_offset;
  config.debug2 = trace_every_open;
  config.debug_found = trace_found;
  config.debug_notfound = trace_not_found;
  SetConfiguration(config);
}

}  // namespace test_support

#endif  // TARVONIX_TESTS_SUPPORT_CONFIGURE_RUNTIME_H_
