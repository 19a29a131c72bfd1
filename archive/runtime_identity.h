// The runtime's identity block: a fixed record in the runtime's initialised
// data that says which perl the runtime embeds and, in the copy of the
// runtime that starts a packaged executable, that it is one. The packer finds
// the block in the image it copies by its marker, to name that perl and to
// refuse XS objects built for another, and fills in the packaging fields of
// its copy: where the archive starts and the SHA-256 of its index. The
// runtime reads its own block from memory at start: a packaged executable
// then looks for its archive there alone and never runs as a plain perl.
#ifndef TARVONIX_ARCHIVE_RUNTIME_IDENTITY_H_
#define TARVONIX_ARCHIVE_RUNTIME_IDENTITY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

// The block as it lies in the image: text fields NUL-padded, numbers
// little-endian bytes (the same on every system the packer runs on).
struct RuntimeIdentityBlock {
  char marker[32];       // kRuntimeIdentityMarker
  char perl[96];         // "perl 5.40.0, x86_64-linux, not threaded"
  char api_version[16];  // perl's XS API version, as XS objects carry it: "v5.40.0"
  // Zero in the runtime as built; the packer's copy carries them.
  unsigned char flags[4];             // kPackagedFlag
  unsigned char archive_offset[8];    // the first byte of the archive: the image's length
  unsigned char index_sha256[32];  // the digest of the index entry's bytes
};
constexpr char kRuntimeIdentityMarker[] = "tarvonix runtime identity 2";
static_assert(sizeof(kRuntimeIdentityMarker) <= sizeof(RuntimeIdentityBlock::marker), "marker");
constexpr uint32_t kPackagedFlag = 1;

struct RuntimeIdentity {
  std::string perl;         // the description, for messages and the archive
  std::string api_version;  // "v5.40.0"
};

// What the packaging fields of a block say.
struct Packaging {
  // The packer wrote this copy of the runtime, followed by its archive.
  bool packaged = false;
  int64_t archive_offset = 0;
  std::string index_sha256;  // 64 lower-case hex digits; empty when not packaged
};

// Finds the block in a runtime image; false when the image holds none (a
// runtime from before this version of the block) or it is malformed.
bool FindRuntimeIdentity(std::string_view image, RuntimeIdentity* identity);

// The packaging fields of `block` (the runtime reads its own from memory).
Packaging PackagingOf(const RuntimeIdentityBlock& block);
// The packaging fields of the block in `image`; false when the image holds
// no block.
bool FindPackaging(std::string_view image, Packaging* packaging);

// Fills the packaging fields of the block in the runtime image `image`
// (which the archive will follow): packaged, the archive at
// `archive_offset`, the index's digest `index_sha256` (hex). False,
// with the reason in `error`, when the image holds no block or more than
// one (which would leave it unknown which one the runtime reads).
bool MarkPackaged(char* image, size_t size, int64_t archive_offset,
                  const std::string& index_sha256, std::string* error);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_RUNTIME_IDENTITY_H_
