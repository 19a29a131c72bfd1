/*
 * Holds one process-wide StorageSettings: ConfigureStorage fills it at start-up,
 * CurrentStorageSettings hands it out by reference, SetAdviceLines changes only the advice flag,
 * and the reset restores the initial values.
 */
#include "storage/storage_settings.h"

namespace {
StorageSettings g_settings;
}  // namespace

// Leaves advice_lines untouched, so SetAdviceLines may run before or after this.
void ConfigureStorage(const std::string& archive_path, int64_t directory_offset,
                      int trace_every_open, int trace_found, int trace_not_found,
                      int stand_alone) {
  g_settings.archive_path = archive_path;  // our own copy
  g_settings.directory_offset = directory_offset;
  g_settings.trace_every_open = trace_every_open;
  g_settings.trace_found = trace_found;
  g_settings.trace_not_found = trace_not_found;
  g_settings.stand_alone = stand_alone;
}

// The reference stays valid for the whole process, and later writes show through it.
const StorageSettings& CurrentStorageSettings() { return g_settings; }

void SetAdviceLines(bool on) { g_settings.advice_lines = on; }

void ResetStorageSettingsForTesting() { g_settings = StorageSettings(); }
