// Internal to the FAST sources: the 16-pixel circle's score from its pixels in one vector.
#pragma once

#include "platform/neon.h"
#include "quv/base/types.hpp"

namespace qor {
namespace fast {

// Lane k: the smallest of lanes k .. k + 8 of d, circularly.
inline uint8x16_t arcMinima(uint8x16_t d) {
  uint8x16_t m = vminq_u8(d, vextq_u8(d, d, 1));
  m = vminq_u8(m, vextq_u8(m, m, 2));
  m = vminq_u8(m, vextq_u8(m, m, 4));
  return vminq_u8(m, vextq_u8(d, d, 8));
}

// circle holds the 16 circle pixels of a centre of value v, entry k in lane k. Over the 16 arcs of
// 9 consecutive entries, the largest of the smallest v - p and of the smallest p - v, each
// saturated at 0: max(0, best arc), which is the score plus one for any threshold of 0 or more.
inline int bestArc16(uint8x16_t circle, uchar v) {
  const uint8x16_t vv = vdupq_n_u8(v);
  const uint8x16_t best = vmaxq_u8(arcMinima(vqsubq_u8(vv, circle)), arcMinima(vqsubq_u8(circle, vv)));
  uint8x8_t m = vmax_u8(vget_low_u8(best), vget_high_u8(best));
  m = vpmax_u8(m, m);
  m = vpmax_u8(m, m);
  m = vpmax_u8(m, m);
  return vget_lane_u8(m, 0);
}

}  // namespace fast
}  // namespace qor
