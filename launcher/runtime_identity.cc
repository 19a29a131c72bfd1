// The runtime's identity block (archive/runtime_identity.h), filled from the
// headers of the perl it is built with, so that it names the perl that is
// linked in, whatever the build was told.
#include "archive/runtime_identity.h"

#include <EXTERN.h>
#include <perl.h>

#include "launcher/launch.h"

#ifdef USE_ITHREADS
#define TARVONIX_PERL_THREADS "threaded"
#else
#define TARVONIX_PERL_THREADS "not threaded"
#endif

// Kept by the linker though only OwnPackaging reads it: the packer finds it
// in the image file by its marker, and fills in its packaging fields in the
// copy it writes.
extern "C" __attribute__((used)) const archive::RuntimeIdentityBlock tarvonix_runtime_identity = {
    "tarvonix runtime identity 2",
    "perl " PERL_VERSION_STRING ", " ARCHNAME ", " TARVONIX_PERL_THREADS,
    "v" PERL_API_VERSION_STRING,
    {},
    {},
    {},
};
static_assert(sizeof("tarvonix runtime identity 2") == sizeof archive::kRuntimeIdentityMarker,
              "the block's marker is the archive's");

archive::Packaging OwnPackaging() {
  // The block holds zeros as compiled, and the compiler would answer from
  // its initialiser: read as the mapped image holds it, which is what the
  // packer wrote into this copy.
  archive::RuntimeIdentityBlock block;
  const volatile unsigned char* from =
      reinterpret_cast<const volatile unsigned char*>(&tarvonix_runtime_identity);
  unsigned char* to = reinterpret_cast<unsigned char*>(&block);
  for (size_t i = 0; i < sizeof block; ++i) to[i] = from[i];
  return archive::PackagingOf(block);
}
