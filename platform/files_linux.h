// What only Linux's files have: the stat record the runtime's hooks fill
// for files of the archive's tree.
#ifndef TARVONIX_PLATFORM_FILES_LINUX_H_
#define TARVONIX_PLATFORM_FILES_LINUX_H_

#include <sys/stat.h>

#include "platform/files.h"

namespace platform {

// What stat shows for a file that lives in no file system: read-only for
// everyone, a directory or a regular file.
void FillStat(const VirtualFileStatus& status, struct stat64* st);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_FILES_LINUX_H_
