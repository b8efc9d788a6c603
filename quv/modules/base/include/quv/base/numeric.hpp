// Small numeric routines of inner loops and the library's random-number generator.
#pragma once

#include <cstdint>

namespace qor {

// Cube root with the sign of x, from one rational approximation and exponent arithmetic; exact
// for the cubes of small integers. Only +0 short-cuts: -0 and subnormals go through the formula.
float cubeRoot(float x);

// floor(sqrt(x)) with integer operations only.
uint32_t isqrt(uint32_t x);

// Multiply-with-carry generator.
struct RNG {
  uint64_t state = 0xFFFFFFFFu;
  RNG() = default;
  // Starts from the given state as it stands (0 included).
  explicit RNG(uint64_t s) : state(s) {}
  // state = low32(state) * 4164903690 + high32(state); returns the new low 32 bits.
  uint32_t next();
  // lo when lo == hi (nothing drawn), else lo + next() mod (hi - lo), the modulo and the sum taken on
  // unsigned 32-bit values.
  int uniform(int lo, int hi);
};

// The process-wide generator, created with the default state on first use. Drawing from it is
// not guarded.
RNG& theRNG();

}  // namespace qor
