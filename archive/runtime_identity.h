// The runtime's identity block: a fixed record in the runtime's initialised
// data that says which perl the runtime embeds. The packer finds it in the
// image it copies by its marker, to name that perl and to refuse XS objects
// built for another; the block costs a start nothing (no code reads it).
#ifndef TARVONIX_ARCHIVE_RUNTIME_IDENTITY_H_
#define TARVONIX_ARCHIVE_RUNTIME_IDENTITY_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace archive {

// The block as it lies in the image: every field NUL-padded text.
struct RuntimeIdentityBlock {
  char marker[32];       // kRuntimeIdentityMarker
  char perl[96];         // "perl 5.40.0, x86_64-linux, not threaded"
  char api_version[16];  // perl's XS API version, as XS objects carry it: "v5.40.0"
};
constexpr char kRuntimeIdentityMarker[] = "tarvonix runtime identity 1";
static_assert(sizeof(kRuntimeIdentityMarker) <= sizeof(RuntimeIdentityBlock::marker), "marker");

struct RuntimeIdentity {
  std::string perl;         // the description, for messages and the archive
  std::string api_version;  // "v5.40.0"
};

// Finds the block in a runtime image; false when the image holds none (a
// runtime from before the block existed) or it is malformed.
bool FindRuntimeIdentity(std::string_view image, RuntimeIdentity* identity);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_RUNTIME_IDENTITY_H_
