#include "orb_codes.hpp"

#include "platform/neon.h"

namespace qor {
namespace orb {

namespace {

// 1 in lane k when t0 < t1 for pair k; bit k % 8 of byte k / 8. 128 samples give 8 bytes.
void combinePairs(const uchar* s, uchar* desc) {
  const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  for (int i = 0; i < 4; ++i, s += 128, desc += 8) {
    uint8x8_t half[4];
    for (int q = 0; q < 4; ++q) {
      const uint8x16x2_t t = vld2q_u8(s + 32 * q);
      const uint8x16_t bits = vandq_u8(vcltq_u8(t.val[0], t.val[1]), bit);
      half[q] = vpadd_u8(vget_low_u8(bits), vget_high_u8(bits));
    }
    // Disjoint bits: the pairwise sums are ORs.
    vst1_u8(desc, vpadd_u8(vpadd_u8(half[0], half[1]), vpadd_u8(half[2], half[3])));
  }
}

// Two-bit codes of 16 tuples, lane k holding code k, into 4 bytes (code k at bits 2 (k % 4)),
// placed as 4 pairwise sums in d.
inline uint8x8_t packCodes(uint8x16_t codes, int8x16_t shifts) {
  const uint8x16_t placed = vshlq_u8(codes, shifts);
  return vpadd_u8(vget_low_u8(placed), vget_high_u8(placed));
}

// if t2 > t1: 2 when t2 > t0, else 0; otherwise 1 when t1 > t0, else 0. 96 samples give 8 bytes.
void combineTriples(const uchar* s, uchar* desc) {
  const int8x16_t shifts = {0, 2, 4, 6, 0, 2, 4, 6, 0, 2, 4, 6, 0, 2, 4, 6};
  const uint8x16_t one = vdupq_n_u8(1), two = vdupq_n_u8(2);
  for (int i = 0; i < 4; ++i, s += 96, desc += 8) {
    uint8x8_t pair[2];
    for (int q = 0; q < 2; ++q) {
      const uint8x16x3_t t = vld3q_u8(s + 48 * q);
      const uint8x16_t c20 = vandq_u8(vcgtq_u8(t.val[2], t.val[0]), two);
      const uint8x16_t c10 = vandq_u8(vcgtq_u8(t.val[1], t.val[0]), one);
      pair[q] = packCodes(vbslq_u8(vcgtq_u8(t.val[2], t.val[1]), c20, c10), shifts);
    }
    vst1_u8(desc, vpadd_u8(pair[0], pair[1]));
  }
}

// u = 1 when t1 > t0, else 0; v = 3 when t3 > t2, else 2; u when max(t0, t1) > max(t2, t3), else
// v. 128 samples give 8 bytes.
void combineQuads(const uchar* s, uchar* desc) {
  const int8x16_t shifts = {0, 2, 4, 6, 0, 2, 4, 6, 0, 2, 4, 6, 0, 2, 4, 6};
  const uint8x16_t one = vdupq_n_u8(1), two = vdupq_n_u8(2);
  for (int i = 0; i < 4; ++i, s += 128, desc += 8) {
    uint8x8_t pair[2];
    for (int q = 0; q < 2; ++q) {
      const uint8x16x4_t t = vld4q_u8(s + 64 * q);
      const uint8x16_t u = vandq_u8(vcgtq_u8(t.val[1], t.val[0]), one);
      // A true comparison is 255, so 2 - mask is 3.
      const uint8x16_t v = vsubq_u8(two, vcgtq_u8(t.val[3], t.val[2]));
      const uint8x16_t first = vcgtq_u8(vmaxq_u8(t.val[0], t.val[1]), vmaxq_u8(t.val[2], t.val[3]));
      pair[q] = packCodes(vbslq_u8(first, u, v), shifts);
    }
    vst1_u8(desc, vpadd_u8(pair[0], pair[1]));
  }
}

}  // namespace

void combine(const uchar* samples, int wtaK, uchar* desc) {
  if (wtaK == 2)
    combinePairs(samples, desc);
  else if (wtaK == 3)
    combineTriples(samples, desc);
  else
    combineQuads(samples, desc);
}

}  // namespace orb
}  // namespace qor
