#include "quv/features2d/fast.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fast_simd.hpp"
#include "platform/neon.h"
#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/imgproc/color.hpp"

namespace qor {

namespace {

// Circles as (dx, dy), in circle order.
constexpr int kCircle16[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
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
      if (total > SIZE_MAX)
        QOR_Error(ERR_NO_MEMORY, "Failed to allocate %llu bytes", (unsigned long long)total);
      heap_ = static_cast<uchar*>(fastMalloc(size_t(total)));
      base = heap_;
    }
    for (int k = 0; k < 3; ++k) {
      pos[k] = reinterpret_cast<int*>(base) + size_t(k) * (size_t(cols) + 1) + 1;
      pos[k][-1] = 0;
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

// Lanes whose 16 circle bits hold 9 consecutive ones, circularly: 2, 4, 8, then 9 in a row.
inline uint16x8_t run9(uint16x8_t m) {
  uint16x8_t a = vandq_u16(m, vsriq_n_u16(vshlq_n_u16(m, 1), m, 15));
  a = vandq_u16(a, vsriq_n_u16(vshlq_n_u16(a, 2), a, 14));
  a = vandq_u16(a, vsriq_n_u16(vshlq_n_u16(a, 4), a, 12));
  return vandq_u16(a, vreinterpretq_u16_u8(vrev16q_u8(vreinterpretq_u8_u16(m))));
}

// Lanes of the packed entries 0-7 (lo8) and 8-15 (hi8) of one kind that hold a run of 9.
inline void runLanes(uint8x16_t lo8, uint8x16_t hi8, uint16x8_t& lo, uint16x8_t& hi) {
  const uint8x16x2_t z = vzipq_u8(lo8, hi8);
  lo = vorrq_u16(lo, run9(vreinterpretq_u16_u8(z.val[0])));
  hi = vorrq_u16(hi, run9(vreinterpretq_u16_u8(z.val[1])));
}

inline bool anyLane(uint8x16_t m) {
  const uint32x2_t h = vpmax_u32(vreinterpret_u32_u8(vget_low_u8(m)), vreinterpret_u32_u8(vget_high_u8(m)));
  return (vget_lane_u32(h, 0) | vget_lane_u32(h, 1)) != 0;
}

// Bit l for each lane l of the block at ptr whose circle holds a run of more than 8 brighter
// (Bright) or darker (Dark) entries over entries 0..24, that is 9 consecutive of the 16 entries
// circularly. Each entry's lane masks are packed as they come: bit k of a lane of lo8 is entry k,
// of hi8 entry 8 + k.
template <bool Bright, bool Dark>
unsigned cornerLanes(const uchar* ptr, const int* pixel, uint8x16_t bright, uint8x16_t dark) {
  uint8x16_t bLo = vdupq_n_u8(0), bHi = bLo, dLo = bLo, dHi = bLo;
  for (int k = 0; k < 16; ++k) {
    const uint8x16_t x = vld1q_u8(ptr + pixel[k]);
    uint8x16_t& b = k < 8 ? bLo : bHi;
    uint8x16_t& d = k < 8 ? dLo : dHi;
    if (Bright) b = vsriq_n_u8(vcgtq_u8(x, bright), b, 1);
    if (Dark) d = vsriq_n_u8(vcltq_u8(x, dark), d, 1);
  }
  uint16x8_t lo = vdupq_n_u16(0), hi = lo;
  if (Bright) runLanes(bLo, bHi, lo, hi);
  if (Dark) runLanes(dLo, dHi, lo, hi);
  static const uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  return laneBits(vcombine_u8(vmovn_u16(vtstq_u16(lo, lo)), vmovn_u16(vtstq_u16(hi, hi))),
                  vld1q_u8(kWeights));
}

// Only the kinds whose quick test some lane passed are counted.
__attribute__((noinline)) unsigned cornerLanes(const uchar* ptr, const int* pixel, uint8x16_t bright,
                                               uint8x16_t dark, bool testBright, bool testDark) {
  if (testBright && testDark) return cornerLanes<true, true>(ptr, pixel, bright, dark);
  if (testBright) return cornerLanes<true, false>(ptr, pixel, bright, dark);
  return cornerLanes<false, true>(ptr, pixel, bright, dark);
}

// Lane tables of the 16-pixel circle over 8 bytes at columns -3 .. 4 of each of its 7 rows: rows -3
// .. 0 for vtbl4, rows 1 .. 3 for vtbx3, 255 where the other table holds the entry.
struct CircleTables {
  uint8_t top[16], bottom[16];
};

constexpr CircleTables circleTables() {
  CircleTables t{};
  for (int k = 0; k < 16; ++k) {
    const int dx = kCircle16[k][0], dy = kCircle16[k][1];
    t.top[k] = uint8_t(dy <= 0 ? (dy + 3) * 8 + dx + 3 : 255);
    t.bottom[k] = uint8_t(dy > 0 ? (dy - 1) * 8 + dx + 3 : 255);
  }
  return t;
}

constexpr CircleTables kCircleTables = circleTables();

// The circle of the pixel at p, entry k in lane k, from one load a row instead of one a pixel.
// Columns -3 .. 4 of the rows -3 .. 3 are read.
inline uint8x16_t circle16(const uchar* p, ptrdiff_t step, uint8x16_t top, uint8x16_t bottom) {
  const uchar* c = p - 3;
  uint8x8x4_t up;
  up.val[0] = vld1_u8(c - 3 * step);
  up.val[1] = vld1_u8(c - 2 * step);
  up.val[2] = vld1_u8(c - step);
  up.val[3] = vld1_u8(c);
  uint8x8x3_t down;
  down.val[0] = vld1_u8(c + step);
  down.val[1] = vld1_u8(c + 2 * step);
  down.val[2] = vld1_u8(c + 3 * step);
  const uint8x8_t lo = vtbx3_u8(vtbl4_u8(up, vget_low_u8(top)), down, vget_low_u8(bottom));
  const uint8x8_t hi = vtbx3_u8(vtbl4_u8(up, vget_high_u8(top)), down, vget_high_u8(bottom));
  return vcombine_u8(lo, hi);
}

// The quick test of the block at p: a lane goes on to the run test when two circularly adjacent
// quarter points are both brighter or both darker (one of entries 0 and 8 and one of 4 and 12);
// brighter is p > v + t and darker p < v - t with v +- t saturated, so that no pixel is brighter
// than 255 or darker than 0. lo and hi tell whether any of lanes 0-7 and 8-15 passed.
struct Quick {
  uint8x16_t bright, dark, b, d;
  uint32_t lo, hi;
};

// Entries 0, 4, 8 and 12 lie 3 rows below, 3 columns right, 3 rows above and 3 columns left.
inline Quick quickTest(const uchar* p, uint8x16_t t, ptrdiff_t step3) {
  Quick q;
  const uint8x16_t v = vld1q_u8(p);
  q.bright = vqaddq_u8(v, t);
  q.dark = vqsubq_u8(v, t);
  const uint8x16_t x0 = vld1q_u8(p + step3), x4 = vld1q_u8(p + 3);
  const uint8x16_t x8 = vld1q_u8(p - step3), x12 = vld1q_u8(p - 3);
  q.b = vandq_u8(vcgtq_u8(vmaxq_u8(x0, x8), q.bright), vcgtq_u8(vmaxq_u8(x4, x12), q.bright));
  q.d = vandq_u8(vcltq_u8(vminq_u8(x0, x8), q.dark), vcltq_u8(vminq_u8(x4, x12), q.dark));
  const uint8x16_t m = vorrq_u8(q.b, q.d);
  const uint32x2_t halves = vpmax_u32(vreinterpret_u32_u8(vget_low_u8(m)), vreinterpret_u32_u8(vget_high_u8(m)));
  q.lo = vget_lane_u32(halves, 0);
  q.hi = vget_lane_u32(halves, 1);
  return q;
}

// The columns from p + skip to cols - 4 as the block ending at cols - 4, its first skip lanes left
// out. Column cols - 4 has column cols among the bytes circle16 reads, so this block's scores are
// cornerScore's.
__attribute__((noinline)) void lastBlock(const uchar* row, const uchar* p, int skip, const int* pixel, int threshold,
                                         bool nonmax, int* cornerpos, int& ncorners, uchar* curr) {
  const Quick q = quickTest(p, vdupq_n_u8(uchar(threshold)), pixel[0]);
  if ((q.lo | q.hi) == 0) return;
  unsigned lanes = cornerLanes(p, pixel, q.bright, q.dark, anyLane(q.b), anyLane(q.d)) & (0xFFFFu << skip);
  const int j = int(p - row);
  while (lanes) {
    const int lane = __builtin_ctz(lanes);
    lanes &= lanes - 1;
    cornerpos[ncorners++] = j + lane;
    if (nonmax) curr[j + lane] = uchar(cornerScore<16>(p + lane, pixel, threshold));
  }
}

// Columns 3 .. cols - 4 of one row in blocks of 16, the last block ending at column cols - 4;
// returns cols - 3, or 3 when the row is too short for a block and is left to the scalar test.
// When lanes 0-7 all fail the quick test, the next block starts 8 columns on. Before the last
// block a corner's column j is at most cols - 5, so its circle's rows are read within the image;
// the threshold is 0 or more, so the score is max(threshold, best arc) - 1 without the saturation
// case of cornerScore.
__attribute__((noinline)) int fastRow16(const uchar* row, int cols, const int* pixel, ptrdiff_t step,
                                        int threshold, bool nonmax, int* cornerpos, int& ncorners,
                                        uchar* curr) {
  const uint8x16_t t = vdupq_n_u8(uchar(threshold));
  if (cols - 19 <= 3) return 3;
  // Blocks start below this column; the last block starts at it.
  const uchar* const end = row + (cols - 19);
  const uchar* ptr = row + 3;
  for (; ptr < end; ptr += 16) {
    const Quick q = quickTest(ptr, t, 3 * step);
    if ((q.lo | q.hi) == 0) continue;
    if (q.lo == 0) {
      ptr -= 8;
      continue;
    }
    unsigned lanes = cornerLanes(ptr, pixel, q.bright, q.dark, anyLane(q.b), anyLane(q.d));
    const int j = int(ptr - row);
    while (lanes) {
      const int lane = __builtin_ctz(lanes);
      lanes &= lanes - 1;
      cornerpos[ncorners++] = j + lane;
      if (nonmax) {
        const uint8x16_t top = vld1q_u8(kCircleTables.top), bottom = vld1q_u8(kCircleTables.bottom);
        const int best = fast::bestArc16(circle16(ptr + lane, step, top, bottom), ptr[lane]);
        curr[j + lane] = uchar(std::max(threshold, best) - 1);
      }
    }
  }
  lastBlock(row, end, int(ptr - end), pixel, threshold, nonmax, cornerpos, ncorners, curr);
  return cols - 3;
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
    // The slot's scores are zero but at the corners of the row it held before.
    if (nonmaxSuppression)
      for (int k = 0, n = cornerpos[-1]; k < n; ++k) curr[cornerpos[k]] = 0;
    int ncorners = 0;

    if (i < rows - 3) {
      int j = 3;
      if (patternSize == 16)
        j = fastRow16(row, cols, pixel, ptrdiff_t(img.step), threshold, nonmaxSuppression, cornerpos, ncorners, curr);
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
      // One pointer a row keeps the three rows in registers.
      const uchar *p = prev + j, *a = pprev + j, *c = curr + j;
      const int s = p[0];
      if (!nonmaxSuppression ||
          (s > p[1] && s > p[-1] && s > a[-1] && s > a[0] && s > a[1] && s > c[-1] && s > c[0] && s > c[1]))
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
  // A new matrix for the grey image: the caller's header may be a view that cannot be re-created.
  Mat grey;
  if (image.type() == CV_8UC1)
    grey = image;
  else
    cvtColor(image, grey, COLOR_BGR2GRAY, 0);
  if (type == TYPE_5_8)
    FAST_t<8>(grey, keypoints, threshold, nonmaxSuppression);
  else if (type == TYPE_7_12)
    FAST_t<12>(grey, keypoints, threshold, nonmaxSuppression);
  else
    FAST_t<16>(grey, keypoints, threshold, nonmaxSuppression);
  KeyPointsFilter::runByPixelsMask(keypoints, mask.getMat());
}

}  // namespace qor
