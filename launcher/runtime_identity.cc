// The runtime's identity block (archive/runtime_identity.h), filled from the
// headers of the perl it is built with, so that it names the perl that is
// linked in, whatever the build was told.
#include "archive/runtime_identity.h"

#include <EXTERN.h>
#include <perl.h>


#ifdef USE_ITHREADS
#define TARVONIX_PERL_THREADS "threaded"
#else
#define TARVONIX_PERL_THREADS "not threaded"
#endif

// Kept by the linker though nothing refers to it: the packer reads it from the
// image file.
extern "C" __attribute__((used)) const archive::RuntimeIdentityBlock tarvonix_runtime_identity = {
    "tarvonix runtime identity 1",
    "perl " PERL_VERSION_STRING ", " ARCHNAME ", " TARVONIX_PERL_THREADS,
    "v" PERL_API_VERSION_STRING,
};
static_assert(sizeof("tarvonix runtime identity 1") == sizeof archive::kRuntimeIdentityMarker,
              "the block's marker is the archive's");
