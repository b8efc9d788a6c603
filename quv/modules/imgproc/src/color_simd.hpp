// NEON loads shared by the colour converters.
#pragma once

#include "platform/neon.h"
#include "quv/base/types.hpp"

namespace qor {

// The first three channel planes of 16 interleaved pixels of scn (3 or 4) channels.
struct Planes3 {
  uint8x16_t c0, c1, c2;
};

template <int scn>
inline Planes3 loadPlanes3(const uchar* p);
template <>
inline Planes3 loadPlanes3<3>(const uchar* p) {
  const uint8x16x3_t v = vld3q_u8(p);
  return {v.val[0], v.val[1], v.val[2]};
}
template <>
inline Planes3 loadPlanes3<4>(const uchar* p) {
  const uint8x16x4_t v = vld4q_u8(p);
  return {v.val[0], v.val[1], v.val[2]};
}

}  // namespace qor
