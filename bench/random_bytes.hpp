// Fixed pseudo-random bytes for the inputs of the benchmarks and ARM drivers, the same on every
// run and in both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace benchdata {

// xorshift64*.
inline void fillRandom(void* p, size_t n, uint64_t seed) {
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  unsigned char* b = static_cast<unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    b[i] = static_cast<unsigned char>((s * 0x2545F4914F6CDD1Dull) >> 56);
  }
}

}  // namespace benchdata
