/*
 * Reports an archive entry that cannot be given as packed, naming the archive's path or "the
 * archive" when none is open, then ends the process. The launch may register a stop function that
 * runs after the report.
 */
#include "runtime/damaged_entry.h"

#include "platform/console.h"
#include "platform/processes.h"
#include "runtime/opened_archive.h"
#include "util/strings.h"

namespace {
void (*g_stop)() = nullptr;
}  // namespace

void OnDamagedEntryStop(void (*stop)()) { g_stop = stop; }

void StopOnDamagedEntry(const std::string& name, const std::string& why) {
  const OpenedArchive* archive = CurrentArchive();
  const std::string file = archive != nullptr ? archive->path() : std::string("the archive");
  platform::PrintStderr("tarvonix: %s is damaged: the entry \"%s\" %s\n", file.c_str(),
                        util::Printable(name).c_str(), why.c_str());
  // ExitProcessNow still follows if the stop returns.
  if (g_stop != nullptr) g_stop();
  platform::ExitProcessNow(1);
}
