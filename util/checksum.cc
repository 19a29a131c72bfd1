#include "util/checksum.h"

namespace util {

namespace {

constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;  // odd: multiplying by it is one-to-one

inline uint64_t Step(uint64_t state, uint64_t word) {
  state = (state ^ word) * kMultiplier;
  return state ^ (state >> 29);
}

}  // namespace

uint64_t Checksum64(const void* data, size_t n, uint64_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t state = Step(seed, static_cast<uint64_t>(n));
  for (; n >= 8; p += 8, n -= 8) state = Step(state, LoadLittle64(p));
  if (n > 0) {
    uint64_t tail = 0;
    for (size_t i = 0; i < n; ++i) tail |= static_cast<uint64_t>(p[i]) << (8 * i);
    state = Step(state, tail);
  }
  // The last step's high bits have not reached the low ones yet.
  state ^= state >> 32;
  state *= 0xd6e8feb86659fd93ULL;
  return state ^ (state >> 32);
}

}  // namespace util
