#include <cstdint>
#include <cstring>

#include "platform/neon.h"
#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/features2d/orb.hpp"

namespace qor {

namespace {

// Kernel (2, 7, 14, 18, 14, 7, 2): a horizontal sum is at most 64 * 255, so it fits 16 bits.
const int kRadius = 3;

struct Taps {
  uint8x8_t k2, k7, k14, k18;
};

// Horizontal sums of the 16 pixels at p into t[0..15]; reads p[-3] .. p[18] and nothing more.
inline void horizontal16(const uchar* p, uint16_t* t, const Taps& k) {
  const uint8x16_t lo = vld1q_u8(p - 3);
  const uint8x8_t last = vld1_u8(p + 11);
  // p[13] .. p[18] in lanes 0 .. 5.
  const uint8x16_t hi = vcombine_u8(vext_u8(last, last, 2), last);
  const uint8x16_t b = vextq_u8(lo, hi, 1), c = vextq_u8(lo, hi, 2), d = vextq_u8(lo, hi, 3);
  const uint8x16_t e = vextq_u8(lo, hi, 4), f = vextq_u8(lo, hi, 5), g = vextq_u8(lo, hi, 6);
  uint16x8_t l = vmull_u8(vget_low_u8(d), k.k18), h = vmull_u8(vget_high_u8(d), k.k18);
  l = vmlal_u8(l, vget_low_u8(c), k.k14);
  h = vmlal_u8(h, vget_high_u8(c), k.k14);
  l = vmlal_u8(l, vget_low_u8(e), k.k14);
  h = vmlal_u8(h, vget_high_u8(e), k.k14);
  l = vmlal_u8(l, vget_low_u8(b), k.k7);
  h = vmlal_u8(h, vget_high_u8(b), k.k7);
  l = vmlal_u8(l, vget_low_u8(f), k.k7);
  h = vmlal_u8(h, vget_high_u8(f), k.k7);
  l = vmlal_u8(l, vget_low_u8(lo), k.k2);
  h = vmlal_u8(h, vget_high_u8(lo), k.k2);
  l = vmlal_u8(l, vget_low_u8(g), k.k2);
  h = vmlal_u8(h, vget_high_u8(g), k.k2);
  vst1q_u16(t, l);
  vst1q_u16(t + 8, h);
}

// t[x] = the horizontal sum at s[x] for x in 0..cols-1; reads s[-3] .. s[cols + 2].
void horizontalRow(const uchar* s, uint16_t* t, int cols) {
  if (cols < 16) {
    for (int x = 0; x < cols; ++x)
      t[x] = uint16_t(2 * (s[x - 3] + s[x + 3]) + 7 * (s[x - 2] + s[x + 2]) + 14 * (s[x - 1] + s[x + 1]) +
                      18 * s[x]);
    return;
  }
  const Taps k{vdup_n_u8(2), vdup_n_u8(7), vdup_n_u8(14), vdup_n_u8(18)};
  // The last block ends at the row end, overlapping the one before: each column stands alone.
  const uchar* last = s + cols - 16;
  for (; s < last; s += 16, t += 16) horizontal16(s, t, k);
  horizontal16(last, t - (s - last), k);
}
// The seven rows of horizontal sums one output row reads, at the same column.
struct SumRows {
  const uint16_t *r0, *r1, *r2, *r3, *r4, *r5, *r6;
};

// Outputs of 8 pixels at column x as 16 bits. The pair sums stay below 2 * 64 * 255; k holds the
// taps 2, 7, 14, 18.
inline uint16x4x2_t vertical8(const SumRows& r, int x, uint16x4_t k) {
  const uint16x8_t p3 = vaddq_u16(vld1q_u16(r.r0 + x), vld1q_u16(r.r6 + x));
  const uint16x8_t p2 = vaddq_u16(vld1q_u16(r.r1 + x), vld1q_u16(r.r5 + x));
  const uint16x8_t p1 = vaddq_u16(vld1q_u16(r.r2 + x), vld1q_u16(r.r4 + x));
  const uint16x8_t c = vld1q_u16(r.r3 + x);
  uint32x4_t lo = vmull_lane_u16(vget_low_u16(c), k, 3), hi = vmull_lane_u16(vget_high_u16(c), k, 3);
  lo = vmlal_lane_u16(lo, vget_low_u16(p1), k, 2);
  hi = vmlal_lane_u16(hi, vget_high_u16(p1), k, 2);
  lo = vmlal_lane_u16(lo, vget_low_u16(p2), k, 1);
  hi = vmlal_lane_u16(hi, vget_high_u16(p2), k, 1);
  lo = vmlal_lane_u16(lo, vget_low_u16(p3), k, 0);
  hi = vmlal_lane_u16(hi, vget_high_u16(p3), k, 0);
  // The rounding shift adds 2048 before shifting by 12; the result is at most 255.
  return uint16x4x2_t{{vrshrn_n_u32(lo, 12), vrshrn_n_u32(hi, 12)}};
}

inline void vertical8To(const SumRows& r, int x, uchar* d, uint16x4_t k) {
  const uint16x4x2_t a = vertical8(r, x, k);
  vst1_u8(d + x, vmovn_u16(vcombine_u16(a.val[0], a.val[1])));
}

// d[x] = (the vertical sum of the rows at x + 2048) >> 12.
void verticalRow(const SumRows& r, uchar* d, int cols) {
  if (cols < 8) {
    for (int x = 0; x < cols; ++x) {
      const uint32_t v =
          2u * (r.r0[x] + r.r6[x]) + 7u * (r.r1[x] + r.r5[x]) + 14u * (r.r2[x] + r.r4[x]) + 18u * r.r3[x];
      d[x] = uchar((v + 2048) >> 12);
    }
    return;
  }
  const uint16x4_t k = {2, 7, 14, 18};
  for (int x = 0; x < cols - 8; x += 8) vertical8To(r, x, d, k);
  vertical8To(r, cols - 8, d, k);
}

bool hasBorder(const Mat& m, int border) {
  Size whole;
  Point ofs;
  m.locateROI(whole, ofs);
  return ofs.x >= border && ofs.y >= border && int64_t(whole.width) - ofs.x - m.cols >= border &&
         int64_t(whole.height) - ofs.y - m.rows >= border;
}

// Byte ranges [first, last) of the rows of m, widened by `border` pixels on every side.
void span(const Mat& m, int border, uintptr_t& first, uintptr_t& last) {
  first = uintptr_t(m.data) - uintptr_t(border) * m.step - uintptr_t(border);
  last = uintptr_t(m.data) + uintptr_t(m.rows - 1 + border) * m.step + uintptr_t(m.cols + border);
}

}  // namespace

void gaussianBlur7x7_8u(const Mat& src, Mat& dst) {
  if (src.type() != CV_8UC1 || dst.type() != CV_8UC1 || dst.size() != src.size())
    QOR_Error(ERR_BAD_ARGUMENT, "The smoothing takes CV_8UC1 src and dst of the same size");
  if (src.empty()) return;
  if (!hasBorder(src, kRadius))
    QOR_Error(ERR_BAD_ARGUMENT, "The smoothing reads %d pixels of the buffer around src", kRadius);
  const int rows = src.rows, cols = src.cols;

  // Rows of src are read up to three rows after the dst row written, so in place is exact; a dst
  // that overlaps src any other way gets a copy of src and its border to read from.
  Mat from = src;
  uintptr_t s0, s1, d0, d1;
  span(src, kRadius, s0, s1);
  span(dst, 0, d0, d1);
  if (d0 < s1 && s0 < d1 && !(dst.data == src.data && dst.step == src.step)) {
    Mat whole = src, copy;
    whole.adjustROI(kRadius, kRadius, kRadius, kRadius);
    whole.copyTo(copy);
    from = Mat(copy, Rect(kRadius, kRadius, cols, rows));
  }

  // Seven rows of horizontal sums, used as a ring.
  const size_t stride = (size_t(cols) + 7) & ~size_t(7);
  if (uint64_t(stride) * 7 * sizeof(uint16_t) > SIZE_MAX / 2)
    QOR_Error(ERR_NO_MEMORY, "Failed to allocate the smoothing rows of width %d", cols);
  qor::vector<uint16_t> ring(stride * 7);
  const ptrdiff_t step = ptrdiff_t(from.step);
  // Sums of source row y go to slot `next`; after it the oldest of the seven (row y - 6) is next.
  int next = 0;
  for (int y = -kRadius; y < rows + kRadius; ++y) {
    horizontalRow(from.data + y * step, &ring[size_t(next) * stride], cols);
    next = next == 6 ? 0 : next + 1;
    if (y < kRadius) continue;
    auto row = [&](int i) { return &ring[size_t(next + i < 7 ? next + i : next + i - 7) * stride]; };
    verticalRow(SumRows{row(0), row(1), row(2), row(3), row(4), row(5), row(6)}, dst.ptr(y - kRadius), cols);
  }
}

}  // namespace qor
