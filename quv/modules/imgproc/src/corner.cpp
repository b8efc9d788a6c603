// The integer Harris response: gradient products of the interior, their 3x3 mean in place, then
// the response of every pixel.
#include "quv/imgproc/corner.hpp"

#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/neon_exact.h"
#include "quv/core/matexpr.hpp"
#include "quv/imgproc/smooth.hpp"

namespace qor {

namespace {

inline int16x8_t diff(uint8x8_t a, uint8x8_t b) { return vreinterpretq_s16_u16(vsubl_u8(a, b)); }

inline void storeProducts(int* p, int16x4_t dx, int16x4_t dy) {
  int32x4x3_t v;
  v.val[0] = vmull_s16(dx, dx);
  v.val[1] = vmull_s16(dy, dy);
  v.val[2] = vmull_s16(dx, dy);
  vst3q_s32(p, v);
}

// (dx^2, dy^2, dx dy) of columns 1 to cols - 2 of the row r1, between r0 above and r2 below; the
// products of a masked pixel stay 0.
template <bool Masked>
void gradientRow(const uchar* r0, const uchar* r1, const uchar* r2, const uchar* m, int* P, int cols) {
  int j = 1;
  for (; j <= cols - 9; j += 8) {
    const uint8x8_t a0 = vld1_u8(r0 + j - 1), a1 = vld1_u8(r0 + j), a2 = vld1_u8(r0 + j + 1);
    const uint8x8_t b0 = vld1_u8(r1 + j - 1), b2 = vld1_u8(r1 + j + 1);
    const uint8x8_t c0 = vld1_u8(r2 + j - 1), c1 = vld1_u8(r2 + j), c2 = vld1_u8(r2 + j + 1);
    const int16x8_t b = diff(b2, b0), c = diff(c1, a1);
    const int16x8_t sx = vaddq_s16(vaddq_s16(diff(a2, a0), vaddq_s16(b, b)), diff(c2, c0));
    const int16x8_t sy = vaddq_s16(vaddq_s16(diff(c0, a0), vaddq_s16(c, c)), diff(c2, a2));
    int16x8_t dx = vshrq_n_s16(sx, 2), dy = vshrq_n_s16(sy, 2);
    if (Masked) {
      const uint8x8_t mv = vld1_u8(m + j);
      const int16x8_t keep = vmovl_s8(vreinterpret_s8_u8(vtst_u8(mv, mv)));
      dx = vandq_s16(dx, keep);
      dy = vandq_s16(dy, keep);
    }
    storeProducts(P + 3 * j, vget_low_s16(dx), vget_low_s16(dy));
    storeProducts(P + 3 * (j + 4), vget_high_s16(dx), vget_high_s16(dy));
  }
  for (; j < cols - 1; ++j) {
    if (Masked && m[j] == 0) continue;
    const int sx = (r0[j + 1] - r0[j - 1]) + 2 * (r1[j + 1] - r1[j - 1]) + (r2[j + 1] - r2[j - 1]);
    const int sy = (r2[j - 1] - r0[j - 1]) + 2 * (r2[j] - r0[j]) + (r2[j + 1] - r0[j + 1]);
    const int dx = sx >> 2, dy = sy >> 2;
    P[3 * j] = dx * dx;
    P[3 * j + 1] = dy * dy;
    P[3 * j + 2] = dx * dy;
  }
}

// trunc(x) into 32 bits, saturated, NaN gives 0.
inline int32_t truncSat(double x) {
  if (x != x) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return int32_t(x);
}

// a b - c c - trunc(k (a + b)^2) with the integer products wrapping.
inline int32_t response(const int* p, double k) {
  const uint32_t a = uint32_t(p[0]), b = uint32_t(p[1]), c = uint32_t(p[2]), s = a + b;
  const int32_t t = truncSat(double(int32_t(s * s)) * k);
  return int32_t(a * b - c * c - uint32_t(t));
}

// For k = 0.04 (the double nearest 1/25), trunc(k x) is x / 25 truncated for every int x: k exceeds
// 1/25 by less than 1e-18, so k x lies within 2e-9 of x / 25, whose fraction is a multiple of 1/25.
// x / 25 = floor(x * 0x51EB851F / 2^35), plus 1 for negative x.
inline int32x4_t div25(int32x4_t x) {
  return vsubq_s32(vshrq_n_s32(neon_exact::qdmulhq_s32(x, vdupq_n_s32(0x51EB851F)), 4), vshrq_n_s32(x, 31));
}

template <bool Masked>
void responseRow(const int* P, const uchar* m, int* d, int n, double k) {
  int j = 0;
  if (k == 0.04) {
    for (; j <= n - 4; j += 4) {
      const int32x4x3_t v = vld3q_s32(P + 3 * j);
      const uint32x4_t a = vreinterpretq_u32_s32(v.val[0]), b = vreinterpretq_u32_s32(v.val[1]);
      const uint32x4_t c = vreinterpretq_u32_s32(v.val[2]), s = vaddq_u32(a, b);
      const uint32x4_t det = vsubq_u32(neon_exact::mulq_u32(a, b), neon_exact::mulq_u32(c, c));
      const int32x4_t t = div25(vreinterpretq_s32_u32(neon_exact::mulq_u32(s, s)));
      uint32x4_t r = vsubq_u32(det, vreinterpretq_u32_s32(t));
      if (Masked) {
        uint32_t bytes;
        std::memcpy(&bytes, m + j, sizeof bytes);
        const uint8x8_t mv = vreinterpret_u8_u32(vdup_n_u32(bytes));
        r = vandq_u32(r, vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(vmovl_s8(vreinterpret_s8_u8(vtst_u8(mv, mv)))))));
      }
      vst1q_s32(d + j, vreinterpretq_s32_u32(r));
    }
  }
  for (; j < n; ++j) d[j] = Masked && m[j] == 0 ? 0 : response(P + 3 * j, k);
}

}  // namespace

void cornerEigenValsVecs(const Mat& image, Mat& dst, InArr _mask, int, double k, int borderType) {
  // A header of its own: dst may be the very matrix passed as the image.
  const Mat src = image;
  QOR_Assert(src.type() == CV_8UC1);
  const Mat mask = _mask.getMat();
  const bool masked = !mask.empty();
  // One byte per pixel is read at each pixel's own row and column.
  QOR_Assert(!masked || (mask.type() == CV_8UC1 && mask.size() == src.size()));
  dst.create(src.rows, src.cols, CV_32S);

  Mat P = Mat::zeros(src.size(), CV_32SC3);
  const int rows = src.rows, cols = src.cols;
  for (int i = 1; i < rows - 1; ++i) {
    if (masked)
      gradientRow<true>(src.ptr(i - 1), src.ptr(i), src.ptr(i + 1), mask.ptr(i), P.ptr<int>(i), cols);
    else
      gradientRow<false>(src.ptr(i - 1), src.ptr(i), src.ptr(i + 1), nullptr, P.ptr<int>(i), cols);
  }
  boxFilter3x3(P, P, CV_32S, true, borderType);

  // Rows without gaps run as one long row.
  const bool whole = P.isContinuous() && dst.isContinuous() && (!masked || mask.isContinuous());
  const int n = whole ? rows * cols : cols;
  for (int i = 0; i < (whole ? 1 : rows); ++i) {
    if (masked)
      responseRow<true>(P.ptr<int>(i), mask.ptr(i), dst.ptr<int>(i), n, k);
    else
      responseRow<false>(P.ptr<int>(i), nullptr, dst.ptr<int>(i), n, k);
  }
}

void harrisResponse(InArr _src, OutArr _dst, InArr mask, int blockSize, double k, int borderType) {
  const Mat src = _src.getMat();
  _dst.create(src.rows, src.cols, CV_32S);
  Mat dst = _dst.getMat();
  cornerEigenValsVecs(src, dst, mask, blockSize, k, borderType);
}

}  // namespace qor
