#include "quv/base/numeric.hpp"

#include "quv/base/bits.hpp"

namespace qor {

float cubeRoot(float x) {
  uint32_t b = bitsOf(x);
  if (b == 0) return 0.f;
  int e = int((b >> 23) & 0xFF) - 127;
  int r = e - 3 * (e / 3);
  int ex = r >= 0 ? r - 3 : r;
  int k = (e - ex) / 3;
  // y in [1/8, 1): x's mantissa with exponent ex, so that x = y * 8^k.
  double y = floatOf((uint32_t(ex + 127) << 23) | (b & 0x7FFFFF));
  double p = (((45.2548339756803 * y + 192.2798368355061) * y + 119.16548242855816) * y + 13.432501390862399) * y +
             0.16361612265857542;
  double q = (((14.808840932191346 * y + 151.97140510444356) * y + 168.52544141015682) * y + 33.99059413502156) * y +
             1.0;
  float f = float(p / q);
  return floatOf((bitsOf(f) + (uint32_t(k) << 23)) | (b & 0x80000000u));
}

uint32_t isqrt(uint32_t x) {
  // Two bits of x per step from the top pair down; leading zero pairs are skipped.
  int step = x < (1u << 16) ? 8 : x < (1u << 24) ? 4 : 0;
  uint32_t rem = 0, root = 0;
  for (; step < 16; ++step) {
    rem = (rem << 2) | ((x >> (30 - 2 * step)) & 3);
    root <<= 1;
    if (rem > 2 * root) {
      rem -= 2 * root + 1;
      root += 1;
    }
  }
  return root;
}

uint32_t RNG::next() {
  state = uint64_t(uint32_t(state)) * 4164903690u + (state >> 32);
  return uint32_t(state);
}

int RNG::uniform(int lo, int hi) {
  if (lo == hi) return lo;
  const uint32_t range = uint32_t(hi) - uint32_t(lo);
  return int(uint32_t(lo) + next() % range);
}

RNG& theRNG() {
  static RNG rng;
  return rng;
}

}  // namespace qor
