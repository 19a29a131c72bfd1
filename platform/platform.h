// The one layer through which tarvonix talks to the operating system.
//
// Everything the runtime and the packer need from the OS is declared in the
// headers below, one per concern, in no system's types; the rest of the code
// never includes an OS header. Each system implements a concern in
// <concern>_<system>.cc (files_linux.cc, files_windows.cc; the build picks
// one system's), with what every system shares in <concern>_common.cc; a
// concern written once for all systems (console, ELF and PE parsing) is a
// plain <concern>.cc. What only one system has is declared in headers of
// its own (files_linux.h, system_calls_linux.h, windows_support.h). Another
// system adds its <concern>_<system>.cc files and its list in
// CMakeLists.txt. On Linux the calls that the runtime's hooks also intercept
// go through the table in system_calls_linux.h.
#ifndef TARVONIX_PLATFORM_PLATFORM_H_
#define TARVONIX_PLATFORM_PLATFORM_H_

#include "platform/console.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "platform/processes.h"

#endif  // TARVONIX_PLATFORM_PLATFORM_H_
