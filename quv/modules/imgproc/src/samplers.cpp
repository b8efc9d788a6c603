#include "quv/imgproc/samplers.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "platform/neon.h"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"

namespace qor {

namespace {

// Right pairs of eight outputs: float(b[k]) a22 + float(t[k]) a12 for k = 0 .. 7, in vector
// lanes. Lanes flush subnormals, so they serve only where no term or sum can be one: weights of 0
// or at least FLT_MIN, and bytes, make every product and sum 0 or normal (and finite).
inline void rightPairs(const uchar* t, const uchar* b, float32x4_t a12, float32x4_t a22, float* r) {
  const uint16x8_t tw = vmovl_u8(vld1_u8(t)), bw = vmovl_u8(vld1_u8(b));
  for (int h = 0; h < 2; ++h) {
    const uint16x4_t th = h ? vget_high_u16(tw) : vget_low_u16(tw), bh = h ? vget_high_u16(bw) : vget_low_u16(bw);
    const float32x4_t tf = vcvtq_f32_u32(vmovl_u16(th)), bf = vcvtq_f32_u32(vmovl_u16(bh));
    vst1q_f32(r + 4 * h, vaddq_f32(vmulq_f32(bf, a22), vmulq_f32(tf, a12)));
  }
}

// n outputs between rows t and b from column 0 on, each the sum of its left pair (weights a11,
// a21) and its right pair (a12, a22). The left pair of an output is the right pair of the one
// before scaled by ratio = (1 - a) / a, so one pair is weighted per output; with Lanes, eight
// right pairs at a time are weighted in vector lanes.
template <bool Lanes>
void sampleRun(const uchar* t, const uchar* b, float* d, int n, float a11, float a12, float a21, float a22,
               double ratio) {
  float prev = float(t[0]) * a11 + float(b[0]) * a21;
  int j = 0;
  if (Lanes) {
    const float32x4_t v12 = vdupq_n_f32(a12), v22 = vdupq_n_f32(a22);
    for (; j + 8 <= n; j += 8) {
      float right[8];
      rightPairs(t + j + 1, b + j + 1, v12, v22, right);
      for (int q = 0; q < 8; q += 4) {
#if QOR_NATIVE_NEON
        // Loaded to all lanes, four values sit in the first lanes of four registers, where the
        // scalar unit reads them without moves.
        const float32x2x4_t r = vld4_dup_f32(right + q);
        const float r4[4] = {vget_lane_f32(r.val[0], 0), vget_lane_f32(r.val[1], 0), vget_lane_f32(r.val[2], 0),
                             vget_lane_f32(r.val[3], 0)};
#else
        const float* r4 = right + q;
#endif
        for (int k = 0; k < 4; k++) {
          d[j + q + k] = prev + r4[k];
          prev = float(r4[k] * ratio);
        }
      }
    }
  }
  for (; j < n; j++) {
    const float right = float(b[j + 1]) * a22 + float(t[j + 1]) * a12;
    d[j] = prev + right;
    prev = float(right * ratio);
  }
}

// A weight with which lane arithmetic is exact (see rightPairs).
bool laneWeight(float w) { return w == 0 || (w >= FLT_MIN && w <= 1); }

float* nextRow(float* row, int step) {
  return reinterpret_cast<float*>(reinterpret_cast<uchar*>(row) + step);
}

}  // namespace

void getRectSubPix_8u32f_C1R(const Mat& src, float* dst, int dstStep, Size win_size, Point2f center) {
  QOR_Assert(win_size.width > 0 || win_size.height > 0);
  QOR_Assert(src.type() == CV_8UC1 && !src.empty());
  const int width = win_size.width, height = win_size.height;
  if (width <= 0 || height <= 0) return;

  const Point2f start(center.x - (width - 1) * 0.5f, center.y - (height - 1) * 0.5f);
  // Positions past the int range saturate (NaN gives 0); the fractions come from the floors
  // themselves, so they stay in [0, 1) there too, and the clipping below runs in 64 bits.
  const float fx = std::floor(start.x), fy = std::floor(start.y);
  const int64_t ipx = roundHalfAway(fx), ipy = roundHalfAway(fy);
  float a = start.x - fx;
  const float b = start.y - fy;
  // A fraction of 0 would make the ratio infinite.
  if (a < 0.0001f) a = 0.0001f;
  const float a11 = (1.f - b) * (1.f - a), a12 = (1.f - b) * a, a21 = b * (1.f - a), a22 = b * a,
              b1 = 1.f - b;
  const double ratio = (1.0 - a) / a;
  const bool lanes = laneWeight(a12) && laneWeight(a22);

  // Output columns [rx, rw) have both neighbours inside; those before repeat column 0, those
  // after column cols - 1.
  const int64_t cols = src.cols, rows = src.rows;
  const int rx = ipx >= 0 ? 0 : int(std::min<int64_t>(-ipx, width));
  const int rw = ipx + width < cols ? width : int(std::max<int64_t>(cols - ipx - 1, 0));
  // Output rows [ry, rh) interpolate between two rows; the others use one edge row twice.
  const int ry = ipy >= 0 ? 0 : int(std::min<int64_t>(-ipy, height));
  const int rh = ipy + height < rows ? height : int(std::max<int64_t>(rows - ipy - 1, 0));
  const int64_t first = ipy >= rows ? rows - 1 : std::max<int64_t>(ipy, 0);

  if (rx == 0 && rw == width && ry == 0 && rh == height) {
    // Inside: every output row is one run between two image rows.
    const uchar* t = src.ptr(int(ipy)) + ipx;
    for (int i = 0; i < height; i++, t += src.step, dst = nextRow(dst, dstStep)) {
      if (lanes)
        sampleRun<true>(t, t + src.step, dst, width, a11, a12, a21, a22, ratio);
      else
        sampleRun<false>(t, t + src.step, dst, width, a11, a12, a21, a22, ratio);
    }
    return;
  }
  const uchar* t = src.ptr(int(first));
  const int last = int(cols - 1);
  for (int i = 0; i < height; i++, dst = nextRow(dst, dstStep)) {
    const uchar* bottom = i >= ry && i < rh ? t + src.step : t;
    int j = 0;
    for (; j < rx; j++) dst[j] = float(t[0]) * b1 + float(bottom[0]) * b;
    if (rx < rw) {
      sampleRun<false>(t + (ipx + rx), bottom + (ipx + rx), dst + rx, rw - rx, a11, a12, a21, a22, ratio);
      j = rw;
    }
    for (; j < width; j++) dst[j] = float(t[last]) * b1 + float(bottom[last]) * b;
    if (i < rh) t = bottom;
  }
}

}  // namespace qor
