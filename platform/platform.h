// The one layer through which tarvonix talks to the operating system.
//
// Everything the runtime and the packer need from the OS is declared in the
// headers below, one per concern; the rest of the code never includes an OS
// header. Linux's implementation of a concern is <concern>.cc, Windows's
// <concern>_windows.cc (the build picks one). On Linux the calls that the
// runtime's hooks also intercept go through the table in system_calls.h.
#ifndef TARVONIX_PLATFORM_PLATFORM_H_
#define TARVONIX_PLATFORM_PLATFORM_H_

#include "platform/console.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "platform/processes.h"

#endif  // TARVONIX_PLATFORM_PLATFORM_H_
