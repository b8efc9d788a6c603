// Byte kernels of the small blurred images: statistics, the three plain comparison kernels and
// the 8-bit derivative image. Everything is integer arithmetic, so totals do not depend on the
// order of the sums; 16-bit lane accumulators are emptied before they could overflow.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/error.hpp"
#include "quv/base/scratch.hpp"
#include "smallburryimage.hpp"
#include "smallburryimage_kernels.hpp"

namespace kst {

namespace {

inline uint32_t sumLanes(uint32x4_t v) {
  const uint32x2_t s = vadd_u32(vget_low_u32(v), vget_high_u32(v));
  return vget_lane_u32(vpadd_u32(s, s), 0);
}

// The end of the next run of 16-byte steps: as many as are left of the row, at most as many as a
// 16-bit lane accumulator takes (limit) when each step adds up to perStep to a lane.
inline int stretchEnd(int x, int n, int perStep, int limit) {
  const int steps = std::min((n - x) >> 4, limit / perStep);
  return x + steps * 16;
}

uint32_t rowSum(const uint8_t* p, int n) {
  uint32x4_t acc = vdupq_n_u32(0);
  int x = 0;
  while (x + 16 <= n) {
    uint16x8_t s = vdupq_n_u16(0);
    for (const int end = stretchEnd(x, n, 510, 65535); x < end; x += 16) s = vpadalq_u8(s, vld1q_u8(p + x));
    acc = vpadalq_u16(acc, s);
  }
  uint32_t total = sumLanes(acc);
  for (; x < n; ++x) total += p[x];
  return total;
}

uint32_t rowSqSum(const uint8_t* p, int n) {
  uint32x4_t acc = vdupq_n_u32(0);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t v = vld1q_u8(p + x);
    acc = vpadalq_u16(acc, qor::neon_exact::mull_u8(vget_low_u8(v), vget_low_u8(v)));
    acc = vpadalq_u16(acc, qor::neon_exact::mull_u8(vget_high_u8(v), vget_high_u8(v)));
  }
  uint32_t total = sumLanes(acc);
  for (; x < n; ++x) total += uint32_t(p[x]) * p[x];
  return total;
}

uint32_t rowSAD(const uint8_t* a, const uint8_t* b, int n) {
  uint32x4_t acc = vdupq_n_u32(0);
  int x = 0;
  while (x + 16 <= n) {
    uint16x8_t s = vdupq_n_u16(0);
    for (const int end = stretchEnd(x, n, 510, 65535); x < end; x += 16)
      s = vpadalq_u8(s, vabdq_u8(vld1q_u8(a + x), vld1q_u8(b + x)));
    acc = vpadalq_u16(acc, s);
  }
  uint32_t total = sumLanes(acc);
  for (; x < n; ++x) total += uint32_t(std::abs(int(a[x]) - int(b[x])));
  return total;
}

// |a - b - offset| for |offset| <= 30 is at most 285, twice per lane and step; signed 16-bit
// lanes take 57 steps.
uint32_t rowZMSAD(const uint8_t* a, const uint8_t* b, int n, int offset) {
  const int16x8_t o = vdupq_n_s16(int16_t(offset));
  uint32x4_t acc = vdupq_n_u32(0);
  int x = 0;
  while (x + 16 <= n) {
    int16x8_t s = vdupq_n_s16(0);
    for (const int end = stretchEnd(x, n, 570, 32767); x < end; x += 16) {
      const uint8x16_t va = vld1q_u8(a + x), vb = vld1q_u8(b + x);
      s = vabaq_s16(s, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(va), vget_low_u8(vb))), o);
      s = vabaq_s16(s, vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(va), vget_high_u8(vb))), o);
    }
    acc = vpadalq_u16(acc, vreinterpretq_u16_s16(s));
  }
  uint32_t total = sumLanes(acc);
  for (; x < n; ++x) total += uint32_t(std::abs(int(a[x]) - int(b[x]) - offset));
  return total;
}

uint32_t rowCrossSum(const uint8_t* a, const uint8_t* b, int n) {
  uint32x4_t acc = vdupq_n_u32(0);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t va = vld1q_u8(a + x), vb = vld1q_u8(b + x);
    acc = vpadalq_u16(acc, qor::neon_exact::mull_u8(vget_low_u8(va), vget_low_u8(vb)));
    acc = vpadalq_u16(acc, qor::neon_exact::mull_u8(vget_high_u8(va), vget_high_u8(vb)));
  }
  uint32_t total = sumLanes(acc);
  for (; x < n; ++x) total += uint32_t(a[x]) * b[x];
  return total;
}

// The two kernels' common check and walk.
template <typename Row>
double pairTotal(const qor::Mat& img1, const qor::Mat& img2, Row row) {
  QOR_Invariant(img1.total() == img2.total() && img1.type() == img2.type());
  uint32_t total = 0;
  sbi::forRowPairs(img1, img2, [&](const uint8_t* a, const uint8_t* b, int n) { total += row(a, b, n); });
  return double(total);
}

// s = 3 (above + below) + 10 row, t = below - above; at most 4080 in magnitude.
void verticalPass(const uint8_t* above, const uint8_t* row, const uint8_t* below, int16_t* s, int16_t* t, int n) {
  const uint8x8_t ten = vdup_n_u8(10);
  const uint16x8_t three = vdupq_n_u16(3);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t a = vld1q_u8(above + x), c = vld1q_u8(row + x), b = vld1q_u8(below + x);
    vst1q_s16(s + x, vreinterpretq_s16_u16(vmlaq_u16(qor::neon_exact::mull_u8(vget_low_u8(c), ten),
                                                     vaddl_u8(vget_low_u8(a), vget_low_u8(b)), three)));
    vst1q_s16(s + x + 8, vreinterpretq_s16_u16(vmlaq_u16(qor::neon_exact::mull_u8(vget_high_u8(c), ten),
                                                         vaddl_u8(vget_high_u8(a), vget_high_u8(b)), three)));
    vst1q_s16(t + x, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(b), vget_low_u8(a))));
    vst1q_s16(t + x + 8, vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(b), vget_high_u8(a))));
  }
  for (; x + 8 <= n; x += 8) {
    const uint8x8_t a = vld1_u8(above + x), c = vld1_u8(row + x), b = vld1_u8(below + x);
    vst1q_s16(s + x, vreinterpretq_s16_u16(vmlaq_u16(qor::neon_exact::mull_u8(c, ten), vaddl_u8(a, b), three)));
    vst1q_s16(t + x, vreinterpretq_s16_u16(vsubl_u8(b, a)));
  }
  for (; x < n; ++x) {
    s[x] = int16_t(3 * (above[x] + below[x]) + 10 * row[x]);
    t[x] = int16_t(below[x] - above[x]);
  }
}

inline uint8_t derivByte(int d) { return uint8_t(std::min(std::max((d >> 4) + 128, 0), 255)); }

// dx = s[x + cn] - s[x - cn], dy = 3 (t[x - cn] + t[x + cn]) + 10 t[x], each stored as
// saturate((d >> 4) + 128) in interleaved pairs.
void horizontalPass(const int16_t* s, const int16_t* t, uint8_t* d, int n, int cn) {
  const int16x8_t three = vdupq_n_s16(3), ten = vdupq_n_s16(10), bias = vdupq_n_s16(128);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const int16x8_t dx = vsubq_s16(vld1q_s16(s + x + cn), vld1q_s16(s + x - cn));
    const int16x8_t dy =
        vmlaq_s16(vmulq_s16(vld1q_s16(t + x), ten), vaddq_s16(vld1q_s16(t + x - cn), vld1q_s16(t + x + cn)), three);
    uint8x8x2_t r;
    r.val[0] = vqmovun_s16(vaddq_s16(vshrq_n_s16(dx, 4), bias));
    r.val[1] = vqmovun_s16(vaddq_s16(vshrq_n_s16(dy, 4), bias));
    vst2_u8(d + 2 * x, r);
  }
  for (; x < n; ++x) {
    d[2 * x] = derivByte(s[x + cn] - s[x - cn]);
    d[2 * x + 1] = derivByte(3 * (t[x - cn] + t[x + cn]) + 10 * t[x]);
  }
}

}  // namespace

namespace sbi {

ByteSums byteSums(const qor::Mat& m, bool squares) {
  ByteSums r;
  const int64_t bytes = int64_t(m.total()) * m.channels();
  const bool whole = m.isContinuous() && bytes <= INT_MAX;
  const int rows = whole ? (bytes > 0 ? 1 : 0) : m.rows;
  const int n = whole ? int(bytes) : m.cols * m.channels();
  for (int y = 0; y < rows; ++y) {
    const uint8_t* p = whole ? m.data : m.ptr(y);
    r.sum += rowSum(p, n);
    if (squares) r.sqSum += rowSqSum(p, n);
  }
  return r;
}

}  // namespace sbi

double calcSAD(const qor::Mat& img1, const qor::Mat& img2) { return pairTotal(img1, img2, rowSAD); }

double calcZMSAD(const qor::Mat& img1, const qor::Mat& img2, int offset) {
  const int o = std::min(std::max(offset, -30), 30);
  return pairTotal(img1, img2, [o](const uint8_t* a, const uint8_t* b, int n) { return rowZMSAD(a, b, n, o); });
}

double calcCrossSum(const qor::Mat& img1, const qor::Mat& img2) { return pairTotal(img1, img2, rowCrossSum); }

void calcSharrDeriv(const qor::Mat& _src, qor::Mat& dst) {
  // A header of its own keeps the pixels alive when dst is the source's own matrix.
  const qor::Mat src = _src;
  const int depth = src.depth(), cn = src.channels();
  QOR_Invariant(depth == CV_8U);
  QOR_Invariant(2 * cn <= CV_CN_MAX);
  const int rows = src.rows, cols = src.cols, colsn = cols * cn;
  dst.create(rows, cols, CV_MAKE_TYPE(CV_8U, 2 * cn));
  if (rows == 0 || cols == 0) return;

  // Each scratch row holds one pixel more on both sides.
  const uint64_t rowLen = (uint64_t(cols) + 2) * uint64_t(cn);
  qor::AlignedScratch<int16_t, 2 * 64 * 4, uint64_t> buf(2 * rowLen);
  int16_t* srow = buf.data() + cn;
  int16_t* trow = buf.data() + rowLen + cn;
  // The columns that stand for column -1 and for column cols.
  const int left = cols > 1 ? cn : 0, right = cols > 1 ? (cols - 2) * cn : 0;
  for (int y = 0; y < rows; ++y) {
    const int ya = rows > 1 ? (y > 0 ? y - 1 : 1) : 0;
    const int yb = rows > 1 ? (y < rows - 1 ? y + 1 : rows - 2) : 0;
    verticalPass(src.ptr(ya), src.ptr(y), src.ptr(yb), srow, trow, colsn);
    for (int k = 0; k < cn; ++k) {
      srow[-cn + k] = srow[left + k];
      trow[-cn + k] = trow[left + k];
      srow[colsn + k] = srow[right + k];
      trow[colsn + k] = trow[right + k];
    }
    horizontalPass(srow, trow, dst.ptr(y), colsn, cn);
  }
}

}  // namespace kst
