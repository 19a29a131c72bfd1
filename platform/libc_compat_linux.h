// What lets the executables start on C libraries older than the one they are
// built with (glibc 2.34 and later).
//
// They link libstdc++ and libgcc statically (and the runtime libcrypt), and
// those use functions that glibc only gained after 2.34. This file defines
// them, hidden (never exported), so that those calls land here and the
// executables record no need of the newer versions:
//
// arc4random (2.36): libstdc++'s std::random_device code, pulled in by its
// string and exception objects whether used or not, calls it. Served from
// the system's random source; and arc4random_buf (2.36), which libcrypt
// calls for the salts it makes, the same way.
//
// _dl_find_object (2.35): libgcc's exception unwinder asks it which loaded
// object holds a code address. Answered by the C library's own function
// where it exists (looked up by name at run time) and otherwise by a walk of
// the loaded objects with dl_iterate_phdr, which every glibc has.
//
// All are named to the linker with --undefined, so that this file is linked
// in before the C++ library asks for them.
#ifndef TARVONIX_PLATFORM_LIBC_COMPAT_LINUX_H_
#define TARVONIX_PLATFORM_LIBC_COMPAT_LINUX_H_

#include <link.h>

namespace platform {

// What the unwinder needs of the object holding `address`: its mapped range
// and its exception-frame header. 0 when found, -1 when no loaded object
// holds the address. Fills the same fields _dl_find_object would, except
// dlfo_link_map.
int FindObjectByWalking(void* address, struct dl_find_object* result);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_LIBC_COMPAT_LINUX_H_
