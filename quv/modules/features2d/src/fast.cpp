#include "quv/features2d/fast.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/neon.h"
#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"

namespace qor {

namespace {

// Circles as (dx, dy), in circle order.
const int kCircle16[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},   {3, -1}, {2, -2}, {1, -3},
                              {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};
const int kCircle12[12][2] = {{0, 2},  {1, 2},   {2, 1},   {2, 0},  {2, -1}, {1, -2},
                              {0, -2}, {-1, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}};
const int kCircle8[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

// Byte offsets of the circle, extended to 25 entries so that runs may wrap past its end. The
// caller's image has more than 5 rows, so 3 * step fits an int.
void makeOffsets(int pixel[25], int64_t step, int patternSize) {
  const int(*c)[2] = patternSize == 16 ? kCircle16 : patternSize == 12 ? kCircle12 : kCircle8;
  for (int k = 0; k < 25; ++k) pixel[k] = int(c[k % patternSize][0] + c[k % patternSize][1] * step);
}

// Class of d = p - v at d + 255: 1 darker, 2 brighter, 0 similar.
void makeThresholdTable(uchar tab[511], int t) {
  for (int d = -255; d <= 255; ++d) tab[d + 255] = uchar(d < -t ? 1 : d > t ? 2 : 0);
}

// The segment test of the pixel at ptr; tab is the threshold table.
template <int S>
inline bool isCorner(const uchar* ptr, const int* pixel, const uchar* tab0, int t) {
  const int K = S / 2, N = S + K + 1;
  const int v = ptr[0];
  const uchar* tab = tab0 + 255 - v;
  int m = tab[ptr[pixel[0]]] | tab[ptr[pixel[8]]];
  if (m == 0) return false;
  m &= (tab[ptr[pixel[2]]] | tab[ptr[pixel[10]]]) & (tab[ptr[pixel[4]]] | tab[ptr[pixel[12]]]) &
       (tab[ptr[pixel[6]]] | tab[ptr[pixel[14]]]);
  if (m == 0) return false;
  m &= (tab[ptr[pixel[1]]] | tab[ptr[pixel[9]]]) & (tab[ptr[pixel[3]]] | tab[ptr[pixel[11]]]) &
       (tab[ptr[pixel[5]]] | tab[ptr[pixel[13]]]) & (tab[ptr[pixel[7]]] | tab[ptr[pixel[15]]]);
  if (m & 1) {
    const int vt = v - t;
    int count = 0;
    for (int k = 0; k < N; ++k) {
      if (ptr[pixel[k]] < vt) {
        if (++count > K) return true;
      } else {
        count = 0;
      }
    }
  }
  if (m & 2) {
    const int vt = v + t;
    int count = 0;
    for (int k = 0; k < N; ++k) {
      if (ptr[pixel[k]] > vt) {
        if (++count > K) return true;
      } else {
        count = 0;
      }
    }
  }
  return false;
}

// Three score rows of cols bytes and three position lists of cols + 1 ints (the count first),
// each part 16-byte aligned; on the stack when they fit.
class FastScratch {
 public:
  explicit FastScratch(int cols) {
    const uint64_t listBytes = align16(3 * (uint64_t(cols) + 1) * sizeof(int));
    const uint64_t rowBytes = align16(uint64_t(cols));
    const uint64_t total = listBytes + 3 * rowBytes;
    uchar* base = fixed_;
    if (total > sizeof(fixed_)) {
      if (total > SIZE_MAX) QOR_Error(ERR_NO_MEMORY, "Failed to allocate %llu bytes", (unsigned long long)total);
      heap_ = static_cast<uchar*>(fastMalloc(size_t(total)));
      base = heap_;
    }
    for (int k = 0; k < 3; ++k) {
      pos[k] = reinterpret_cast<int*>(base) + size_t(k) * (size_t(cols) + 1) + 1;
      score[k] = base + size_t(listBytes) + size_t(k) * size_t(rowBytes);
    }
    std::memset(score[0], 0, size_t(3 * rowBytes));
  }
  ~FastScratch() { fastFree(heap_); }
  FastScratch(const FastScratch&) = delete;
  FastScratch& operator=(const FastScratch&) = delete;

  int* pos[3];
  uchar* score[3];

 private:
  static uint64_t align16(uint64_t n) { return (n + 15) & ~uint64_t(15); }
  alignas(16) uchar fixed_[4104];
  uchar* heap_ = nullptr;
};

// Bit l set for each lane l of m that is all ones.
inline unsigned laneBits(uint8x16_t m, uint8x16_t weights) {
  const uint8x16_t b = vandq_u8(m, weights);
  uint8x8_t s = vpadd_u8(vget_low_u8(b), vget_high_u8(b));
  s = vpadd_u8(s, s);
  s = vpadd_u8(s, s);
  return vget_lane_u16(vreinterpret_u16_u8(s), 0);
}

// Bit k of lane l of the result is bit 7 of lane l of entry k, for eight entries.
inline uint8x16_t packBits(const uint8x16_t e[8]) {
  uint8x16_t acc = e[0];
  for (int k = 1; k < 8; ++k) acc = vsriq_n_u8(e[k], acc, 1);
  return acc;
}

// Lanes whose 16 circle bits hold 9 consecutive ones, circularly: 2, 4, 8, then 9 in a row.
inline uint16x8_t run9(uint16x8_t m) {
  uint16x8_t a = vandq_u16(m, vsriq_n_u16(vshlq_n_u16(m, 1), m, 15));
  a = vandq_u16(a, vsriq_n_u16(vshlq_n_u16(a, 2), a, 14));
  a = vandq_u16(a, vsriq_n_u16(vshlq_n_u16(a, 4), a, 12));
  return vandq_u16(a, vreinterpretq_u16_u8(vrev16q_u8(vreinterpretq_u8_u16(m))));
}

// Columns j = 3, 19, ... of one row in blocks of 16 while j < cols - 19; returns the first column
// left to the scalar test. A lane goes on to the run test when two circularly adjacent quarter
// points are both brighter or both darker; brighter is p > v + t and darker p < v - t with v +- t
// saturated, so that no pixel is brighter than 255 or darker than 0.
int fastRow16(const uchar* row, int cols, const int* pixel, int threshold, bool nonmax, int* cornerpos,
              int& ncorners, uchar* curr) {
  static const uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(kWeights);
  const uint8x16_t t = vdupq_n_u8(uchar(threshold));
  int j = 3;
  for (; j < cols - 19; j += 16) {
    const uchar* ptr = row + j;
    const uint8x16_t v = vld1q_u8(ptr);
    const uint8x16_t bright = vqaddq_u8(v, t), dark = vqsubq_u8(v, t);
    uint8x16_t x[16];
    x[0] = vld1q_u8(ptr + pixel[0]);
    x[4] = vld1q_u8(ptr + pixel[4]);
    x[8] = vld1q_u8(ptr + pixel[8]);
    x[12] = vld1q_u8(ptr + pixel[12]);
    const uint8x16_t b = vandq_u8(vorrq_u8(vcgtq_u8(x[0], bright), vcgtq_u8(x[8], bright)),
                                  vorrq_u8(vcgtq_u8(x[4], bright), vcgtq_u8(x[12], bright)));
    const uint8x16_t d = vandq_u8(vorrq_u8(vcltq_u8(x[0], dark), vcltq_u8(x[8], dark)),
                                  vorrq_u8(vcltq_u8(x[4], dark), vcltq_u8(x[12], dark)));
    const uint64x2_t pass = vreinterpretq_u64_u8(vorrq_u8(b, d));
    const uint64_t passLo = vgetq_lane_u64(pass, 0);
    if ((passLo | vgetq_lane_u64(pass, 1)) == 0) continue;
    if (passLo == 0) {
      j -= 8;
      continue;
    }

    // A run of more than 8 over entries 0..24 is a circular run of 9 of the 16 entries.
    for (int k = 1; k < 16; ++k)
      if (k & 3) x[k] = vld1q_u8(ptr + pixel[k]);
    uint8x16_t e[16];
    for (int k = 0; k < 16; ++k) e[k] = vcgtq_u8(x[k], bright);
    const uint8x16x2_t zb = vzipq_u8(packBits(e), packBits(e + 8));
    for (int k = 0; k < 16; ++k) e[k] = vcltq_u8(x[k], dark);
    const uint8x16x2_t zd = vzipq_u8(packBits(e), packBits(e + 8));
    const uint16x8_t lo = vorrq_u16(run9(vreinterpretq_u16_u8(zb.val[0])), run9(vreinterpretq_u16_u8(zd.val[0])));
    const uint16x8_t hi = vorrq_u16(run9(vreinterpretq_u16_u8(zb.val[1])), run9(vreinterpretq_u16_u8(zd.val[1])));
    unsigned lanes = laneBits(vcombine_u8(vmovn_u16(vtstq_u16(lo, lo)), vmovn_u16(vtstq_u16(hi, hi))), weights);
    while (lanes) {
      const int lane = __builtin_ctz(lanes);
      lanes &= lanes - 1;
      cornerpos[ncorners++] = j + lane;
      if (nonmax) curr[j + lane] = uchar(cornerScore<16>(ptr + lane, pixel, threshold));
    }
  }
  return j;
}

}  // namespace

template <int patternSize>
void FAST_t(InArr _img, KeyPointList& keypoints, int threshold, bool nonmaxSuppression) {
  const Mat img = _img.getMat();
  keypoints.clear();
  QOR_Assert(img.type() == CV_8UC1);
  threshold = std::min(std::max(threshold, 0), 255);
  const int rows = img.rows, cols = img.cols;
  if (rows <= 5 || cols <= 6) return;

  uchar tab[511];
  makeThresholdTable(tab, threshold);
  int pixel[25];
  makeOffsets(pixel, int64_t(img.step), patternSize);
  FastScratch scratch(cols);

  for (int i = 3; i < rows - 2; ++i) {
    const uchar* row = img.ptr(i);
    uchar* curr = scratch.score[i % 3];
    int* cornerpos = scratch.pos[i % 3];
    std::memset(curr, 0, size_t(cols));
    int ncorners = 0;

    if (i < rows - 3) {
      int j = 3;
      if (patternSize == 16)
        j = fastRow16(row, cols, pixel, threshold, nonmaxSuppression, cornerpos, ncorners, curr);
      for (; j < cols - 3; ++j) {
        if (!isCorner<patternSize>(row + j, pixel, tab, threshold)) continue;
        cornerpos[ncorners++] = j;
        if (nonmaxSuppression) curr[j] = uchar(cornerScore<patternSize>(row + j, pixel, threshold));
      }
    }
    cornerpos[-1] = ncorners;
    if (i == 3) continue;

    // Row i - 1 now has both neighbouring rows scored.
    const uchar* prev = scratch.score[(i - 1) % 3];
    const uchar* pprev = scratch.score[(i - 2) % 3];
    const int* prevpos = scratch.pos[(i - 1) % 3];
    const int nprev = prevpos[-1];
    for (int k = 0; k < nprev; ++k) {
      const int j = prevpos[k];
      const int s = prev[j];
      if (!nonmaxSuppression ||
          (s > prev[j + 1] && s > prev[j - 1] && s > pprev[j - 1] && s > pprev[j] && s > pprev[j + 1] &&
           s > curr[j - 1] && s > curr[j] && s > curr[j + 1]))
        keypoints.push_back(KeyPoint(Point2f(float(j), float(i - 1)), 7.f, -1, float(s), 0, -1));
    }
  }
}

template void FAST_t<16>(InArr, KeyPointList&, int, bool);
template void FAST_t<12>(InArr, KeyPointList&, int, bool);
template void FAST_t<8>(InArr, KeyPointList&, int, bool);

void FastFeatureDetector::detect(const Mat& image, KeyPointList& keypoints, InArr mask) const {
  if (type != TYPE_5_8 && type != TYPE_7_12 && type != TYPE_9_16)
    QOR_Error(ERR_BAD_ARGUMENT, "Unknown FAST detector type %d", type);
  const Mat grey = image;
  if (type == TYPE_5_8)
    FAST_t<8>(grey, keypoints, threshold, nonmaxSuppression);
  else if (type == TYPE_7_12)
    FAST_t<12>(grey, keypoints, threshold, nonmaxSuppression);
  else
    FAST_t<16>(grey, keypoints, threshold, nonmaxSuppression);
  KeyPointsFilter::runByPixelsMask(keypoints, mask.getMat());
}

}  // namespace qor
