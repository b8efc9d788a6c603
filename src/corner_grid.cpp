// Row kernels of the corner search.
#include "corner_grid.hpp"

#include <algorithm>

#include "platform/neon.h"

namespace kst {

// Splits integer rows by a byte mask and folds maxima along a row or down columns, in NEON blocks
// with a narrower tail so that n need not be a multiple of the block width. The maxima start from
// a value the caller supplies, which therefore acts as a floor. columnMax seeds its output and
// hands over to columnMaxInto, which can run again on the same best row to extend the band.
void splitByMask(int* e, const qor::uchar* mask, int* out, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const uint16x8_t m16 = vmovl_u8(vld1_u8(mask + x));
    const uint32x4_t m0 = vmovl_u16(vget_low_u16(m16)), m1 = vmovl_u16(vget_high_u16(m16));
    // A lane becomes all ones for a nonzero mask byte, so a mask value of 1 selects as fully as
    // 255.
    const int32x4_t s0 = vreinterpretq_s32_u32(vtstq_u32(m0, m0));
    const int32x4_t s1 = vreinterpretq_s32_u32(vtstq_u32(m1, m1));
    const int32x4_t e0 = vld1q_s32(e + x), e1 = vld1q_s32(e + x + 4);
    vst1q_s32(out + x, vbicq_s32(e0, s0));
    vst1q_s32(out + x + 4, vbicq_s32(e1, s1));
    vst1q_s32(e + x, vandq_s32(e0, s0));
    vst1q_s32(e + x + 4, vandq_s32(e1, s1));
  }
  for (; x < n; ++x) {
    // out is written first: clearing e[x] before it would lose the value.
    out[x] = mask[x] ? 0 : e[x];
    if (!mask[x]) e[x] = 0;
  }
}

int rangeMax(const int* v, int n, int init) {
  int m = init, x = 0;
  if (n >= 4) {
    int32x4_t b = vdupq_n_s32(init);
    for (; x + 4 <= n; x += 4) b = vmaxq_s32(b, vld1q_s32(v + x));
    // Two pairwise steps fold four lanes into one: {3, 9, 4, 1} gives {9, 4}, then 9.
    const int32x2_t p = vpmax_s32(vget_low_s32(b), vget_high_s32(b));
    m = vget_lane_s32(vpmax_s32(p, p), 0);
  }
  for (; x < n; ++x) m = std::max(m, v[x]);
  return m;
}

void columnMaxInto(const int* src, size_t stride, int rows, int n, int* best) {
  int x = 0;
  // Sixteen columns a sweep down the rows keep four running maxima in registers.
  for (; x + 16 <= n; x += 16) {
    int32x4_t b0 = vld1q_s32(best + x), b1 = vld1q_s32(best + x + 4), b2 = vld1q_s32(best + x + 8),
              b3 = vld1q_s32(best + x + 12);
    const int* p = src + x;
    // stride counts ints, not bytes. With no rows, best is stored back unchanged.
    for (int i = 0; i < rows; ++i, p += stride) {
      b0 = vmaxq_s32(b0, vld1q_s32(p));
      b1 = vmaxq_s32(b1, vld1q_s32(p + 4));
      b2 = vmaxq_s32(b2, vld1q_s32(p + 8));
      b3 = vmaxq_s32(b3, vld1q_s32(p + 12));
    }
    vst1q_s32(best + x, b0);
    vst1q_s32(best + x + 4, b1);
    vst1q_s32(best + x + 8, b2);
    vst1q_s32(best + x + 12, b3);
  }
  for (; x + 4 <= n; x += 4) {
    int32x4_t b = vld1q_s32(best + x);
    const int* p = src + x;
    for (int i = 0; i < rows; ++i, p += stride) b = vmaxq_s32(b, vld1q_s32(p));
    vst1q_s32(best + x, b);
  }
  for (; x < n; ++x) {
    int b = best[x];
    const int* p = src + x;
    for (int i = 0; i < rows; ++i, p += stride) b = std::max(b, *p);
    best[x] = b;
  }
}

void columnMax(const int* src, size_t stride, int rows, int n, int init, int* best) {
  std::fill_n(best, n, init);
  columnMaxInto(src, stride, rows, n, best);
}

}  // namespace kst
