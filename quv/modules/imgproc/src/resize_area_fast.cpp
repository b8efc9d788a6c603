// Integer-factor area resize: the mean of each sx x sy cell, channel by channel, with NEON rows
// for 2 x 2 cells of one and four channels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/neon.h"
#include "quv/base/parallel.hpp"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "quv/imgproc/resize_private.hpp"

namespace qor {

namespace {

// WT holds the sum of a cell, GT the sum of a group of four of its values.
template <typename T>
struct AreaSums {
  typedef float WT;
  typedef int GT;
};
template <>
struct AreaSums<uchar> {
  typedef int WT;
  typedef int GT;
};
template <>
struct AreaSums<float> {
  typedef float WT;
  typedef float GT;
};
template <>
struct AreaSums<double> {
  typedef double WT;
  typedef double GT;
};

// A full cell: the sum times the float scale, in float (in double for double images).
template <typename T, typename WT>
inline T fullCellMean(WT sum, float scale) {
  if constexpr (std::is_same<T, double>::value)
    return sum * double(scale);
  else if constexpr (std::is_same<T, float>::value)
    return sum * scale;
  else
    return saturate_cast<T>(float(sum) * scale);
}

// A cell cut by the source edge: the sum over the count, in float.
template <typename T, typename WT>
inline T edgeCellMean(WT sum, int count) {
  const float mean = float(sum) / float(count);
  if constexpr (std::is_floating_point<T>::value)
    return T(mean);
  else
    return saturate_cast<T>(mean);
}

// The 2 x 2 rule of the row operation: (sum + 2) >> 2 in 32-bit arithmetic.
template <typename T>
void mean2x2Scalar(const T* S, const T* N, T* D, int from, int w, int cn) {
  for (int j = from; j < w; ++j) {
    const int px = j / cn, c = j - px * cn, i = 2 * px * cn + c;
    D[j] = T((int(S[i]) + int(S[i + cn]) + int(N[i]) + int(N[i + cn]) + 2) >> 2);
  }
}

// Horizontal pairs of T summed, then a second row's pairs added: pairwise widening adds.
inline uint16x8_t pairSums(uint8x16_t s, uint8x16_t n) { return vpadalq_u8(vpaddlq_u8(s), n); }
inline uint32x4_t pairSums(uint16x8_t s, uint16x8_t n) { return vpadalq_u16(vpaddlq_u16(s), n); }
inline int32x4_t pairSums(int16x8_t s, int16x8_t n) { return vpadalq_s16(vpaddlq_s16(s), n); }
// Four values of T at a time, two rows and two pixels apart: widening adds.
inline uint16x8_t quadSums(uint8x8_t a, uint8x8_t b, uint8x8_t c, uint8x8_t d) {
  return vaddq_u16(vaddl_u8(a, b), vaddl_u8(c, d));
}
inline uint32x4_t quadSums(uint16x4_t a, uint16x4_t b, uint16x4_t c, uint16x4_t d) {
  return vaddq_u32(vaddl_u16(a, b), vaddl_u16(c, d));
}
inline int32x4_t quadSums(int16x4_t a, int16x4_t b, int16x4_t c, int16x4_t d) {
  return vaddq_s32(vaddl_s16(a, b), vaddl_s16(c, d));
}
// (v + 2) >> 2, narrowed.
inline uint8x8_t quarter(uint16x8_t v) { return vrshrn_n_u16(v, 2); }
inline uint16x4_t quarter(uint32x4_t v) { return vrshrn_n_u32(v, 2); }
inline int16x4_t quarter(int32x4_t v) { return vrshrn_n_s32(v, 2); }

// Vector types of a channel type: its lanes, the lanes twice as wide that keep a horizontal pair
// (one channel) or a pixel (four 8-bit channels) together, and half-width vectors.
template <typename T>
struct AreaLanes;
template <>
struct AreaLanes<uchar> {
  typedef uint8x16_t Q;
  typedef uint8x8_t D;
  static uint16x8x2_t pairs(const uchar* p) { return vld2q_u16(reinterpret_cast<const uint16_t*>(p)); }
  static Q lanes(uint16x8_t v) { return vreinterpretq_u8_u16(v); }
  static uint32x4x2_t pixels(const uchar* p) { return vld2q_u32(reinterpret_cast<const uint32_t*>(p)); }
  static Q pixelLanes(uint32x4_t v) { return vreinterpretq_u8_u32(v); }
  static void storeZip(uchar* d, D e, D o) {
    uint8x8x2_t r;
    r.val[0] = e;
    r.val[1] = o;
    vst2_u8(d, r);
  }
  static void store(uchar* d, D lo, D hi) { vst1q_u8(d, vcombine_u8(lo, hi)); }
};
template <>
struct AreaLanes<ushort> {
  typedef uint16x8_t Q;
  typedef uint16x4_t D;
  static uint32x4x2_t pairs(const ushort* p) { return vld2q_u32(reinterpret_cast<const uint32_t*>(p)); }
  static Q lanes(uint32x4_t v) { return vreinterpretq_u16_u32(v); }
  static Q load(const ushort* p) { return vld1q_u16(p); }
  static D low(Q v) { return vget_low_u16(v); }
  static D high(Q v) { return vget_high_u16(v); }
  static void storeZip(ushort* d, D e, D o) {
    uint16x4x2_t r;
    r.val[0] = e;
    r.val[1] = o;
    vst2_u16(d, r);
  }
  static void store(ushort* d, D v) { vst1_u16(d, v); }
};
template <>
struct AreaLanes<short> {
  typedef int16x8_t Q;
  typedef int16x4_t D;
  static uint32x4x2_t pairs(const short* p) { return vld2q_u32(reinterpret_cast<const uint32_t*>(p)); }
  static Q lanes(uint32x4_t v) { return vreinterpretq_s16_u32(v); }
  static Q load(const short* p) { return vld1q_s16(p); }
  static D low(Q v) { return vget_low_s16(v); }
  static D high(Q v) { return vget_high_s16(v); }
  static void storeZip(short* d, D e, D o) {
    int16x4x2_t r;
    r.val[0] = e;
    r.val[1] = o;
    vst2_s16(d, r);
  }
  static void store(short* d, D v) { vst1_s16(d, v); }
};

// One channel: 16 bytes of pairs give 8 destination values; de-interleaving the pairs of 32 bytes
// separates the even destination values from the odd ones, which the store interleaves again.
template <typename T>
inline void mean2x2Pairs(const T* S, const T* N, T* D) {
  typedef AreaLanes<T> L;
  const auto s = L::pairs(S), n = L::pairs(N);
  L::storeZip(D, quarter(pairSums(L::lanes(s.val[0]), L::lanes(n.val[0]))),
              quarter(pairSums(L::lanes(s.val[1]), L::lanes(n.val[1]))));
}

template <typename T>
int mean2x2OneChannel(const T* S, const T* N, T* D, int w) {
  const int step = 16 / int(sizeof(T));
  int i = 0;
#pragma GCC unroll 2
  for (; i + step <= w; i += step) mean2x2Pairs(S + 2 * i, N + 2 * i, D + i);
  return i;
}

// Four 8-bit channels: de-interleaving 32-bit pixels puts each pixel beside its right neighbour.
int mean2x2FourChannels(const uchar* S, const uchar* N, uchar* D, int w) {
  typedef AreaLanes<uchar> L;
  int i = 0;
  for (; i + 16 <= w; i += 16) {
    const uint32x4x2_t s = L::pixels(S + 2 * i), n = L::pixels(N + 2 * i);
    const uint8x16_t se = L::pixelLanes(s.val[0]), so = L::pixelLanes(s.val[1]);
    const uint8x16_t ne = L::pixelLanes(n.val[0]), no = L::pixelLanes(n.val[1]);
    L::store(D + i, quarter(quadSums(vget_low_u8(se), vget_low_u8(so), vget_low_u8(ne), vget_low_u8(no))),
             quarter(quadSums(vget_high_u8(se), vget_high_u8(so), vget_high_u8(ne), vget_high_u8(no))));
  }
  return i;
}

// Four 16-bit channels: one 16-byte load holds a pixel and its right neighbour.
template <typename T>
int mean2x2FourChannels(const T* S, const T* N, T* D, int w) {
  typedef AreaLanes<T> L;
  int i = 0;
  for (; i + 4 <= w; i += 4) {
    const typename L::Q s = L::load(S + 2 * i), n = L::load(N + 2 * i);
    L::store(D + i, quarter(quadSums(L::low(s), L::high(s), L::low(n), L::high(n))));
  }
  return i;
}

bool overlaps(const void* a, size_t an, const void* b, size_t bn) {
  const uintptr_t pa = uintptr_t(a), pb = uintptr_t(b);
  return pa < pb + bn && pb < pa + an;
}

// The row operation of 2 x 2 cells of one, three and four integer channels: the w leading values
// of a destination row. A destination row that overlaps a source row takes the scalar loop.
template <typename T>
void mean2x2Row(const T* S, const T* N, T* D, int w, int cn, bool apart) {
  int done = 0;
  const size_t db = size_t(w) * sizeof(T);
  if (apart || (!overlaps(D, db, S, 2 * db) && !overlaps(D, db, N, 2 * db))) {
    if (cn == 1) done = mean2x2OneChannel(S, N, D, w);
    if (cn == 4) done = mean2x2FourChannels(S, N, D, w);
  }
  mean2x2Scalar(S, N, D, done, w, cn);
}

// Full cells [j, w) of one row: the sum in cell-table order, groups of four added first.
template <typename T>
void fullCells(const T* S, T* D, int j, int w, const int* ofs, const int* xofs, int area) {
  typedef typename AreaSums<T>::WT WT;
  typedef typename AreaSums<T>::GT GT;
  const float scale = 1.f / float(area);
  for (; j < w; ++j) {
    const T* s = S + xofs[j];
    WT sum = 0;
    int k = 0;
    for (; k + 4 <= area; k += 4)
      sum += WT(GT(s[ofs[k]]) + GT(s[ofs[k + 1]]) + GT(s[ofs[k + 2]]) + GT(s[ofs[k + 3]]));
    for (; k < area; ++k) sum += WT(s[ofs[k]]);
    D[j] = fullCellMean<T>(sum, scale);
  }
}

// Cells [j, W) of the band from source row sy0 that the source edge cuts: the values inside,
// counted.
template <typename T>
void edgeCells(const Mat& src, int sy0, T* D, int j, int W, const int* xofs, int sx, int sy) {
  typedef typename AreaSums<T>::WT WT;
  const int cn = src.channels(), srcValues = src.cols * cn;
  for (; j < W; ++j) {
    const int sx0 = xofs[j];
    WT sum = 0;
    int count = 0;
    for (int y = 0; y < sy && sy0 + y < src.rows; ++y) {
      const T* s = src.ptr<T>(sy0 + y) + sx0;
      for (int x = 0; x < sx && sx0 + int64_t(x) * cn < srcValues; ++x) {
        sum += WT(s[x * cn]);
        ++count;
      }
    }
    D[j] = count > 0 ? edgeCellMean<T>(sum, count) : T(0);
  }
}

template <typename T>
void areaFastRows(const Mat& src, Mat& dst, const int* ofs, const int* xofs, int sx, int sy, const Range& r) {
  const int cn = src.channels(), W = dst.cols * cn, wFull = (src.cols / sx) * cn;
  // Bands below fullBands lie wholly inside the source, band fullBands may be cut by its bottom
  // edge, and bands past lastBand begin below it.
  const int fullBands = src.rows / sy, lastBand = (src.rows - 1) / sy;
  const bool rowOp = std::is_integral<T>::value && sx == 2 && sy == 2 && (cn == 1 || cn == 3 || cn == 4);
  const bool apart = dst.dataend <= src.datastart || src.dataend <= dst.datastart;
  const size_t sstep = src.step / sizeof(T);
  int dy = r.start;
  if constexpr (std::is_integral<T>::value) {
    // The halving of one channel, the frame path: the vector rows and nothing else per row.
    if (rowOp && apart && cn == 1 && wFull > 0) {
      const T* S = src.ptr<T>(2 * dy);
      T* D = dst.ptr<T>(dy);
      const size_t dstep = dst.step / sizeof(T);
      for (const int end = std::min(r.end, fullBands); dy < end; ++dy, S += 2 * sstep, D += dstep) {
        mean2x2Scalar(S, S + sstep, D, mean2x2OneChannel(S, S + sstep, D, wFull), wFull, 1);
        if (wFull < W) edgeCells(src, 2 * dy, D, wFull, W, xofs, sx, sy);
      }
    }
  }
  for (; dy < r.end; ++dy) {
    T* D = dst.ptr<T>(dy);
    if (dy > lastBand) {
      std::memset(D, 0, size_t(W) * sizeof(T));
      continue;
    }
    const T* S = src.ptr<T>(dy * sy);
    const int w = dy < fullBands ? wFull : 0;
    int j = 0;
    if constexpr (std::is_integral<T>::value) {
      if (rowOp && w > 0) {
        mean2x2Row(S, S + sstep, D, w, cn, apart);
        j = w;
      }
    }
    if (j < w) fullCells(S, D, j, w, ofs, xofs, sx * sy);
    if (w < W) edgeCells(src, dy * sy, D, w, W, xofs, sx, sy);
  }
}

typedef void (*AreaFastFunc)(const Mat&, Mat&, const int*, const int*, int, int, const Range&);

const AreaFastFunc kAreaFastTab[8] = {areaFastRows<uchar>, nullptr, areaFastRows<ushort>, areaFastRows<short>,
                                      nullptr,             areaFastRows<float>, areaFastRows<double>, nullptr};

}  // namespace

void resizeAreaFast(const Mat& src, Mat& dst, int iscale_x, int iscale_y) {
  const int cn = src.channels(), area = iscale_x * iscale_y;
  const size_t srcstep = src.step / src.elemSize1();
  AlignedScratch<int, 1032> scratch(size_t(area) + size_t(cn) * size_t(dst.cols));
  const AreaFastFunc func = kAreaFastTab[src.depth()];
  QOR_Assert(func != 0);

  int* ofs = scratch.data();
  int* xofs = ofs + area;
  for (int r = 0, k = 0; r < iscale_y; ++r)
    for (int c = 0; c < iscale_x; ++c) ofs[k++] = int(r * srcstep) + c * cn;
  const int values = dst.cols * cn, cellValues = cn * iscale_x;
  if (cn == 1)
    for (int j = 0; j < values; ++j) xofs[j] = j * cellValues;
  else
    for (int j = 0, first = 0; j < values; first += cellValues)
      for (int k = 0; k < cn; ++k) xofs[j++] = first + k;

  parallel_for(
      Range(0, dst.rows), [&](const Range& r) { func(src, dst, ofs, xofs, iscale_x, iscale_y, r); },
      double(uint32_t(dst.rows) * uint32_t(dst.cols)) / 65536);
}

}  // namespace qor
