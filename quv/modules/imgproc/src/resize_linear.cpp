// Bilinear resize in 11-bit fixed point: column taps and weights once per call, source rows and
// weight once per destination row, and one row kernel per channel type. Every channel value is
// interpolated on its own in its own type; 8-bit rows run on NEON.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/parallel.hpp"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "quv/imgproc/resize_private.hpp"

namespace qor {

namespace {

enum { kWeightBits = 11, kWeightOne = 1 << kWeightBits };

inline int floorToInt(double v) { return roundHalfAway(std::floor(v)); }

// a + (((b - a) * w) >> 11), the shift rounding towards minus infinity. The result lies between a
// and b, so it keeps T; 32-bit values form the product in 64 bits.
template <typename T>
inline T lerp(T a, T b, int w) {
  typedef typename std::conditional<(sizeof(T) < 4), int, int64_t>::type WT;
  return T(WT(a) + ((WT(b) - WT(a)) * w >> kWeightBits));
}

// The taps of one call. Value j of a destination row is channel j % cn of column j / cn.
struct LinearColumns {
  int cn;
  int width;            // values per destination row
  int right;            // values from a left tap to its right tap: cn, or 0 for a one-column source
  const int* ofs;       // per column: value index of the left tap in a source row
  const short* alpha;   // per column: weight of the right tap, 0..2048
  // 8-bit rows: blocks of 8 destination values, each gathered from one window of a source row.
  int blocks;           // blocks per row; 0 when the rows take the scalar loop
  int window;           // window bytes: 16 or 32
  const int* base;      // per block: first byte of its window
  const short* weights; // per block: the 8 alphas
  const uchar* taps;    // per block: 8 left-tap then 8 right-tap bytes inside the window
};

// Values [j, width) of one row.
template <typename T>
void linearValues(const T* S0, const T* S1, T* D, int j, const LinearColumns& c, int beta) {
  const int cn = c.cn, right = c.right, width = c.width;
  const int* ofs = c.ofs;
  const short* alpha = c.alpha;
  int dx = j / cn, ch = j - dx * cn;
  for (; j < width; ++j) {
    const int o = ofs[dx] + ch, a = alpha[dx];
    const T t0 = lerp(S0[o], S0[o + right], a), t1 = lerp(S1[o], S1[o + right], a);
    D[j] = lerp(t0, t1, beta);
    if (++ch == cn) {
      ch = 0;
      ++dx;
    }
  }
}

template <typename T>
struct Lanes8;
template <>
struct Lanes8<uchar> {
  static int16x8_t diff(uint8x8_t b, uint8x8_t a) { return vreinterpretq_s16_u16(vsubl_u8(b, a)); }
  static int16x8_t addTo(int16x8_t h, uint8x8_t a) {
    return vreinterpretq_s16_u16(vaddw_u8(vreinterpretq_u16_s16(h), a));
  }
  static uint8x8_t narrow(int16x8_t v) { return vmovn_u16(vreinterpretq_u16_s16(v)); }
};
template <>
struct Lanes8<schar> {
  static int16x8_t diff(uint8x8_t b, uint8x8_t a) { return vsubl_s8(vreinterpret_s8_u8(b), vreinterpret_s8_u8(a)); }
  static int16x8_t addTo(int16x8_t h, uint8x8_t a) { return vaddw_s8(h, vreinterpret_s8_u8(a)); }
  static uint8x8_t narrow(int16x8_t v) { return vreinterpret_u8_s8(vmovn_s16(v)); }
};

// floor(d * w / 2048) for |d| <= 255 and 0 <= w <= 2048: the doubling high half of (16 d) * w,
// which neither rounds nor saturates there.
inline int16x8_t weighted(int16x8_t d, int16x8_t w) { return neon_exact::qdmulhq_s16(vshlq_n_s16(d, 4), w); }

// A window of a source row as a lookup table. The loads de-interleave the window (by 2 or by 4),
// which puts it in the registers of the table as it is loaded; byte i of the window is entry
// lane(i) of the table.
template <int WINDOW>
struct Window;
template <>
struct Window<16> {
  explicit Window(const uchar* p) : t(vld2_u8(p)) {}
  static int lane(int i) { return (i & 1) * 8 + (i >> 1); }
  uint8x8_t operator()(uint8x8_t idx) const { return vtbl2_u8(t, idx); }
  uint8x8x2_t t;
};
template <>
struct Window<32> {
  explicit Window(const uchar* p) : t(vld4_u8(p)) {}
  static int lane(int i) { return (i & 3) * 8 + (i >> 2); }
  uint8x8_t operator()(uint8x8_t idx) const { return vtbl4_u8(t, idx); }
  uint8x8x4_t t;
};

// The blocks of one 8-bit row: both source rows gathered by table lookups, each interpolated
// horizontally, then the two results vertically.
template <typename T, int WINDOW>
void linearBlocks(const uchar* S0, const uchar* S1, uchar* D, const LinearColumns& c, int beta) {
  const int blocks = c.blocks;
  const int* base = c.base;
  const short* weights = c.weights;
  const uchar* taps = c.taps;
  const int16x8_t vbeta = vdupq_n_s16(short(beta));
  for (int b = 0; b < blocks; ++b) {
    const Window<WINDOW> w0(S0 + base[b]), w1(S1 + base[b]);
    const uint8x16_t t = vld1q_u8(taps + 16 * b);
    const uint8x8_t ia = vget_low_u8(t), ib = vget_high_u8(t);
    const int16x8_t alpha = vld1q_s16(weights + 8 * b);
    const uint8x8_t a0 = w0(ia), a1 = w1(ia);
    const int16x8_t t0 = Lanes8<T>::addTo(weighted(Lanes8<T>::diff(w0(ib), a0), alpha), a0);
    const int16x8_t t1 = Lanes8<T>::addTo(weighted(Lanes8<T>::diff(w1(ib), a1), alpha), a1);
    vst1_u8(D + 8 * b, Lanes8<T>::narrow(vaddq_s16(t0, weighted(vsubq_s16(t1, t0), vbeta))));
  }
}

template <typename T>
void linearRows(const Mat& src, Mat& dst, const LinearColumns& c, double ofsy, double scale_y, const Range& r) {
  for (int dy = r.start; dy < r.end; ++dy) {
    const double fy = std::min(ofsy + dy * scale_y, double(src.rows - 1));
    const int sy = std::max(std::min(floorToInt(fy), src.rows - 2), 0);
    const int beta = short(roundHalfAway((fy - sy) * kWeightOne));
    const T* S0 = src.ptr<T>(sy);
    const T* S1 = src.rows > 1 ? src.ptr<T>(sy + 1) : S0;
    T* D = dst.ptr<T>(dy);
    int done = 0;
    if constexpr (sizeof(T) == 1) {
      const uchar* s0 = reinterpret_cast<const uchar*>(S0);
      const uchar* s1 = reinterpret_cast<const uchar*>(S1);
      uchar* d = reinterpret_cast<uchar*>(D);
      if (c.blocks > 0 && c.window == 16) linearBlocks<T, 16>(s0, s1, d, c, beta);
      if (c.blocks > 0 && c.window == 32) linearBlocks<T, 32>(s0, s1, d, c, beta);
      done = 8 * c.blocks;
    }
    linearValues(S0, S1, D, done, c, beta);
  }
}

typedef void (*LinearRowsFunc)(const Mat&, Mat&, const LinearColumns&, double, double, const Range&);

// Kernels exist for elements of 1, 2, 3, 4, 6 and 8 bytes.
LinearRowsFunc linearRowsFunc(size_t esz, int depth) {
  if (esz == 0 || esz > 8 || esz == 5 || esz == 7) return nullptr;
  switch (depth) {
    case CV_8U: return linearRows<uchar>;
    case CV_8S: return linearRows<schar>;
    case CV_16U: return linearRows<ushort>;
    case CV_16S: return linearRows<short>;
    case CV_32S: return linearRows<int>;
    default: return nullptr;
  }
}

// Places every block of 8 values in a window of WINDOW bytes that lies inside the source row;
// false when the row is shorter than a window or a block's taps span more.
template <int WINDOW>
bool planBlocks(LinearColumns& c, int rowValues, int* base, short* weights, uchar* taps) {
  const int window = WINDOW;
  if (rowValues < window) return false;
  for (int b = 0; b < c.blocks; ++b) {
    int ta[8], lo = INT_MAX, hi = 0;
    for (int k = 0; k < 8; ++k) {
      const int j = 8 * b + k, dx = j / c.cn;
      ta[k] = c.ofs[dx] + (j - dx * c.cn);
      lo = std::min(lo, ta[k]);
      hi = std::max(hi, ta[k] + c.right);
      weights[8 * b + k] = c.alpha[dx];
    }
    const int start = std::min(lo, rowValues - window);
    if (hi - start >= window) return false;
    base[b] = start;
    for (int k = 0; k < 8; ++k) {
      taps[16 * b + k] = uchar(Window<WINDOW>::lane(ta[k] - start));
      taps[16 * b + 8 + k] = uchar(Window<WINDOW>::lane(ta[k] + c.right - start));
    }
  }
  c.window = window;
  c.base = base;
  c.weights = weights;
  c.taps = taps;
  return true;
}

}  // namespace

void resizeLinear(const Mat& src, Mat& dst, double inv_scale_x, double inv_scale_y, Point2d ofs) {
  const LinearRowsFunc func = linearRowsFunc(src.elemSize(), src.depth());
  QOR_Assert(func != 0);
  const int cn = src.channels(), dcols = dst.cols;
  const double scale_x = 1 / inv_scale_x, scale_y = 1 / inv_scale_y;

  LinearColumns c = {};
  c.cn = cn;
  c.width = dcols * cn;
  c.right = src.cols > 1 ? cn : 0;
  c.blocks = src.elemSize1() == 1 ? c.width / 8 : 0;
  // ints, then shorts, then bytes: the column taps, the block windows, the weights, the block taps.
  const size_t cols = size_t(dcols), blocks = size_t(c.blocks);
  AlignedScratch<uchar, 12288> scratch(cols * 4 + blocks * 4 + cols * 2 + blocks * 16 + blocks * 16);
  int* xofs = reinterpret_cast<int*>(scratch.data());
  int* base = xofs + cols;
  short* alpha = reinterpret_cast<short*>(base + blocks);
  short* weights = alpha + cols;
  uchar* taps = reinterpret_cast<uchar*>(weights + 8 * blocks);

  for (int dx = 0; dx < dcols; ++dx) {
    const double fx = std::min(ofs.x + dx * scale_x, double(src.cols - 1));
    const int sx = std::max(std::min(floorToInt(fx), src.cols - 2), 0);
    xofs[dx] = sx * cn;
    alpha[dx] = short(roundHalfAway((fx - sx) * kWeightOne));
  }
  c.ofs = xofs;
  c.alpha = alpha;
  if (c.blocks > 0) {
    const int rowValues = src.cols * cn;
    if (!planBlocks<16>(c, rowValues, base, weights, taps) && !planBlocks<32>(c, rowValues, base, weights, taps))
      c.blocks = 0;
  }

  parallel_for(
      Range(0, dst.rows), [&](const Range& r) { func(src, dst, c, ofs.y, scale_y, r); },
      double((unsigned(dst.rows) * unsigned(dst.cols)) >> 16));
}

}  // namespace qor
