// SHA-256 (FIPS 180-4), for the archive's integrity data: the packer records
// the digest of every entry and `tarvonix verify` recomputes it. Nothing on a
// packaged program's start-up path hashes with it.
#ifndef TARVONIX_UTIL_SHA256_H_
#define TARVONIX_UTIL_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t n);
  // The digest: 32 bytes. Ends the computation.
  std::string Digest();
  // The digest as 64 lower-case hex digits. Ends the computation.
  std::string HexDigest();

 private:
  void Block(const uint8_t* p);
  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

std::string Sha256Hex(std::string_view data);
std::string Sha256Digest(std::string_view data);  // 32 bytes
// Bytes as lower-case hex digits, two per byte.
std::string HexOf(std::string_view bytes);

}  // namespace util

#endif  // TARVONIX_UTIL_SHA256_H_
