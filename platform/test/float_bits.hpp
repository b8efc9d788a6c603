// Bit patterns of floats for the exact tests of the platform layer.
#pragma once

#include <cstdint>
#include <cstring>

namespace platformtest {

inline float fromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}
inline uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace platformtest
