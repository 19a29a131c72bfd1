// Loading the shared objects the archive holds (XS extensions and the
// libraries packed beside them), when perl's loader asks for one.
//
// A library goes into a sealed memory file and is loaded from there through
// its /proc/self/fd name: nothing is written to disk, so nothing needs
// removing. The libraries it needs that the archive holds beside it are
// loaded the same way first; the loader then finds them by their sonames.
// Whether the system allows this is found out at the first load, once per
// process; where it does not (no /proc, executable memory files refused),
// libraries are written to the launch directory and loaded from there.
//
// A packed library is often installed on the machine as well: an XS library
// below one of perl's include directories, a library it links to in the C
// library's directory. Where that file is the very build (same size, build
// ID and first page) and only root or this user can have written it, it is
// loaded, through its descriptor, instead of a copy: the loader then maps
// pages the system already holds, where a memory file would first copy the
// whole library (Encode's tables alone are 12 MB, of which a program touches
// a few pages).
#ifndef TARVONIX_LAUNCHER_ARCHIVED_LIBRARIES_H_
#define TARVONIX_LAUNCHER_ARCHIVED_LIBRARIES_H_

#include <string>
#include <vector>

#include "archive/directory.h"

// Loads the library of `entry` (and the archived libraries it needs) with
// dlopen's `flags`: the loader's handle, nullptr on failure (dlerror, or a
// line on standard error when a file could not be written, says why).
void* LoadArchivedLibrary(const archive::EntryHeader& entry, int flags);

// Writes the library of `entry`, and the archived libraries it needs, into
// the launch directory (once each), for a loader that takes only files on
// disk: its path there, or "" when it could not be written (a line on
// standard error says why).
std::string ArchivedLibraryFile(const archive::EntryHeader& entry);

#endif  // TARVONIX_LAUNCHER_ARCHIVED_LIBRARIES_H_
