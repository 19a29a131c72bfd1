// A fast 64-bit checksum for telling damaged bytes from sound ones (not a
// cryptographic digest: SHA-256 is that). The archive's index keeps one per
// block of itself, so that a start checks the bytes it reads, only those,
// before trusting them. Its value is part of the archive format: never
// change it.
#ifndef TARVONIX_UTIL_CHECKSUM_H_
#define TARVONIX_UTIL_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace util {

// Eight bytes at `p` as a little-endian number, wherever they are aligned.
inline uint64_t LoadLittle64(const unsigned char* p) {
  return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
         static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
         static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
         static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
}

// The checksum of `n` bytes from `data`, from `seed`. Each step takes eight
// bytes and is one-to-one in the running value and in those bytes, so any
// change confined to one eight-byte word always changes the result; other
// changes go unnoticed with a chance of about 2^-64.
uint64_t Checksum64(const void* data, size_t n, uint64_t seed = 0);

}  // namespace util

#endif  // TARVONIX_UTIL_CHECKSUM_H_
