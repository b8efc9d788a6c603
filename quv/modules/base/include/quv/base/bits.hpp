// Bit patterns of floating values, for exact tests and bit-level rules.
#pragma once

#include <cstdint>
#include <cstring>

namespace qor {

inline uint32_t bitsOf(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof(u));
  return u;
}
inline uint64_t bitsOf(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof(u));
  return u;
}
inline float floatOf(uint32_t u) {
  float v;
  std::memcpy(&v, &u, sizeof(v));
  return v;
}
inline double doubleOf(uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof(v));
  return v;
}

}  // namespace qor
