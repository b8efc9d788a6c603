// NEON loads shared by the colour converters. Interleaved loads and stores take 8 pixels (d
// registers): ARM does 16 as two such instructions anyway, and SIMDe emulates the d forms far
// faster than the q forms.
#pragma once

#include "platform/neon.h"
#include "quv/base/types.hpp"

namespace qor {

// The first three channels of 8 interleaved pixels of scn (3 or 4) channels.
template <int scn>
inline uint8x8x3_t loadPixels8(const uchar* p);
template <>
inline uint8x8x3_t loadPixels8<3>(const uchar* p) {
  return vld3_u8(p);
}
template <>
inline uint8x8x3_t loadPixels8<4>(const uchar* p) {
  const uint8x8x4_t v = vld4_u8(p);
  uint8x8x3_t t;
  t.val[0] = v.val[0], t.val[1] = v.val[1], t.val[2] = v.val[2];
  return t;
}

}  // namespace qor
