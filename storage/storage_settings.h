// What the start-up scan hands to the storage layer, once, before the
// interpreter exists. Only read afterwards.
#ifndef TARVONIX_STORAGE_STORAGE_SETTINGS_H_
#define TARVONIX_STORAGE_STORAGE_SETTINGS_H_

#include <cstdint>
#include <string>

struct StorageSettings {
  // Initial values hold when start-up could not open the archive file: archive
  // mode with an empty path, so every lookup reports the error line and
  // OpenScript falls back to the disk.
  std::string archive_path;
  int64_t directory_offset = 0;
  int trace_every_open = 0;  // LOAD.INI debug2
  int trace_found = 0;       // LOAD.INI debug_found
  int trace_not_found = 0;   // LOAD.INI debug_notfound
  int stand_alone = 0;
  // Advice lines are for the developer of a packaged program. A launch that
  // acts as perl for scripts the program starts through $^X prints none:
  // they would land in the output the program reads from its child.
  bool advice_lines = true;
};

void ConfigureStorage(const std::string& archive_path, int64_t directory_offset,
                      int trace_every_open, int trace_found, int trace_not_found,
                      int stand_alone);
const StorageSettings& CurrentStorageSettings();
void SetAdviceLines(bool on);
// Back to the initial values (tests).
void ResetStorageSettingsForTesting();

#endif  // TARVONIX_STORAGE_STORAGE_SETTINGS_H_
