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

// t[x] = the horizontal sum at s[x] for x in 0..cols-1; reads s[-3] .. s[cols + 2].
void horizontalRow(const uchar* s, uint16_t* t, int cols) {
  int x = 0;
  if (cols >= 16) {
    const uint8x8_t k2 = vdup_n_u8(2), k7 = vdup_n_u8(7), k14 = vdup_n_u8(14), k18 = vdup_n_u8(18);
    for (;; x += 16) {
      // The last vector ends at the row end, overlapping the one before: each column stands alone.
      if (x > cols - 16) x = cols - 16;
      const uchar* p = s + x;
      const uint8x16_t a = vld1q_u8(p - 3), b = vld1q_u8(p - 2), c = vld1q_u8(p - 1), d = vld1q_u8(p);
      const uint8x16_t e = vld1q_u8(p + 1), f = vld1q_u8(p + 2), g = vld1q_u8(p + 3);
      uint16x8_t lo = vmull_u8(vget_low_u8(d), k18), hi = vmull_u8(vget_high_u8(d), k18);
      lo = vmlal_u8(lo, vget_low_u8(c), k14);
      hi = vmlal_u8(hi, vget_high_u8(c), k14);
      lo = vmlal_u8(lo, vget_low_u8(e), k14);
      hi = vmlal_u8(hi, vget_high_u8(e), k14);
      lo = vmlal_u8(lo, vget_low_u8(b), k7);
      hi = vmlal_u8(hi, vget_high_u8(b), k7);
      lo = vmlal_u8(lo, vget_low_u8(f), k7);
      hi = vmlal_u8(hi, vget_high_u8(f), k7);
      lo = vmlal_u8(lo, vget_low_u8(a), k2);
      hi = vmlal_u8(hi, vget_high_u8(a), k2);
      lo = vmlal_u8(lo, vget_low_u8(g), k2);
      hi = vmlal_u8(hi, vget_high_u8(g), k2);
      vst1q_u16(t + x, lo);
      vst1q_u16(t + x + 8, hi);
      if (x == cols - 16) return;
    }
  }
  for (; x < cols; ++x)
    t[x] = uint16_t(2 * (s[x - 3] + s[x + 3]) + 7 * (s[x - 2] + s[x + 2]) + 14 * (s[x - 1] + s[x + 1]) +
                    18 * s[x]);
}

// d[x] = (the vertical sum of rows r[0..6] at x + 2048) >> 12.
void verticalRow(const uint16_t* const r[7], uchar* d, int cols) {
  int x = 0;
  if (cols >= 16) {
    for (;; x += 16) {
      if (x > cols - 16) x = cols - 16;
      uint16x8_t out[2];
      for (int h = 0; h < 2; ++h) {
        const int i = x + 8 * h;
        // Pair sums stay below 2 * 64 * 255.
        const uint16x8_t p3 = vaddq_u16(vld1q_u16(r[0] + i), vld1q_u16(r[6] + i));
        const uint16x8_t p2 = vaddq_u16(vld1q_u16(r[1] + i), vld1q_u16(r[5] + i));
        const uint16x8_t p1 = vaddq_u16(vld1q_u16(r[2] + i), vld1q_u16(r[4] + i));
        const uint16x8_t c = vld1q_u16(r[3] + i);
        uint32x4_t lo = vmull_n_u16(vget_low_u16(c), 18), hi = vmull_n_u16(vget_high_u16(c), 18);
        lo = vmlal_n_u16(lo, vget_low_u16(p1), 14);
        hi = vmlal_n_u16(hi, vget_high_u16(p1), 14);
        lo = vmlal_n_u16(lo, vget_low_u16(p2), 7);
        hi = vmlal_n_u16(hi, vget_high_u16(p2), 7);
        lo = vmlal_n_u16(lo, vget_low_u16(p3), 2);
        hi = vmlal_n_u16(hi, vget_high_u16(p3), 2);
        // A rounding shift adds 2048 before shifting by 12; the result is at most 255.
        out[h] = vcombine_u16(vrshrn_n_u32(lo, 12), vrshrn_n_u32(hi, 12));
      }
      vst1q_u8(d + x, vcombine_u8(vmovn_u16(out[0]), vmovn_u16(out[1])));
      if (x == cols - 16) return;
    }
  }
  for (; x < cols; ++x) {
    const uint32_t v = 2u * (r[0][x] + r[6][x]) + 7u * (r[1][x] + r[5][x]) + 14u * (r[2][x] + r[4][x]) +
                       18u * r[3][x];
    d[x] = uchar((v + 2048) >> 12);
  }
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
  for (int y = -kRadius; y < rows + kRadius; ++y) {
    horizontalRow(from.data + y * step, &ring[size_t((y + kRadius) % 7) * stride], cols);
    const int out = y - kRadius;
    if (out < 0) continue;
    const uint16_t* r[7];
    for (int i = 0; i < 7; ++i) r[i] = &ring[size_t((out + i) % 7) * stride];
    verticalRow(r, dst.ptr(out), cols);
  }
}

}  // namespace qor
