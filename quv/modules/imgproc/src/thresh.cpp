// threshold: the trivial 8-bit cases, the rule errors and Otsu's threshold on the calling thread,
// then the rows in stripes.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/parallel.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/mat.hpp"
#include "quv/imgproc/thresh.hpp"

namespace qor {

namespace {

// floor and truncation into int, saturated, NaN giving 0.
int floorToInt(double v) {
  // This test has to come first: NaN fails both range checks below, and converting it to int is
  // undefined.
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return int(std::floor(v));
}
// Rounds toward zero, so -2.7 becomes -2 where floorToInt gives -3. ThresholdRunner uses it for
// 32-bit integer images.
int truncToInt(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return int(v);
}

// vbicq computes a & ~b, so the second operand is the one inverted. The callers in applyRule rely
// on that order.
inline uint8x16_t andNot(uint8x16_t a, uint8x16_t b) { return vbicq_u8(a, b); }
inline uint32x4_t andNot(uint32x4_t a, uint32x4_t b) { return vbicq_u32(a, b); }
inline uint8x16_t bitAnd(uint8x16_t a, uint8x16_t b) { return vandq_u8(a, b); }
inline uint32x4_t bitAnd(uint32x4_t a, uint32x4_t b) { return vandq_u32(a, b); }
inline uint8x16_t select(uint8x16_t m, uint8x16_t a, uint8x16_t b) { return vbslq_u8(m, a, b); }
inline uint32x4_t select(uint32x4_t m, uint32x4_t a, uint32x4_t b) { return vbslq_u32(m, a, b); }

// The rule on lanes of bits: gt is all ones where s > t.
template <int rule, typename V>
inline V applyRule(V s, V gt, V t, V m) {
  // rule is a template constant, so no lane pays for the switch. The default stands for
  // THRESH_TOZERO_INV, since threshold refuses larger rules before any row runs.
  switch (rule) {
    case THRESH_BINARY: return bitAnd(gt, m);
    case THRESH_BINARY_INV: return andNot(m, gt);
    case THRESH_TRUNC: return select(gt, t, s);
    case THRESH_TOZERO: return bitAnd(s, gt);
    default: return andNot(s, gt);
  }
}

template <int rule, typename T>
inline T applyRule(T s, T t, T m) {
  // A NaN s compares as not above, so THRESH_TRUNC and THRESH_TOZERO_INV keep it and THRESH_TOZERO
  // gives 0. The vector form must agree, because one row uses both.
  const bool gt = s > t;
  switch (rule) {
    case THRESH_BINARY: return gt ? m : T(0);
    case THRESH_BINARY_INV: return gt ? T(0) : m;
    case THRESH_TRUNC: return gt ? t : s;
    case THRESH_TOZERO: return gt ? s : T(0);
    default: return gt ? T(0) : s;
  }
}

// 16 values per step; the tail through the 256-entry table of the rule.
template <int rule>
void thresh8uRow(const uchar* s, uchar* d, int n, uchar t, uchar m, const uchar* tab) {
  const uint8x16_t tv = vdupq_n_u8(t), mv = vdupq_n_u8(m);
  int i = 0;
  // n counts channel values, not pixels. With n = 35 two steps write 0 to 31 and the table does 32
  // to 34. Each block is loaded before it is stored, so s and d may be the same row.
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t v = vld1q_u8(s + i);
    vst1q_u8(d + i, applyRule<rule>(v, vcgtq_u8(v, tv), tv, mv));
  }
  for (; i < n; ++i) d[i] = tab[s[i]];
}

// What thresh32Row needs from a lane type: the element type T, and greater(), which takes raw bits
// and returns all ones in each lane above the threshold.
struct Lanes32s {
  typedef int T;
  explicit Lanes32s(int t) : tkey(vdupq_n_s32(t)) {}
  uint32x4_t greater(uint32x4_t v) const { return vcgtq_s32(vreinterpretq_s32_u32(v), tkey); }
  int32x4_t tkey;
};

struct Lanes32f {
  typedef float T;
  // No value is above a NaN threshold: its key is the largest (a NaN with the sign bit would get
  // the smallest).
  explicit Lanes32f(float t) {
    uint32_t b;
    std::memcpy(&b, &t, sizeof b);
    tkey = t != t ? vdupq_n_s32(INT32_MAX)
                  : neon_exact::floatOrderKey(vreinterpretq_f32_u32(vdupq_n_u32(b)));
  }
  uint32x4_t greater(uint32x4_t v) const {
    // With the sign bit cleared, infinity is exactly 0x7F800000 and every NaN is larger, such as
    // 0x7FC00000. Those lanes are removed from the mask so that a NaN pixel is never above, as in
    // the scalar tail.
    const uint32x4_t nan =
        vcgtq_s32(vreinterpretq_s32_u32(vandq_u32(v, vdupq_n_u32(0x7FFFFFFFu))), vdupq_n_s32(0x7F800000));
    return vbicq_u32(vcgtq_s32(neon_exact::floatOrderKey(vreinterpretq_f32_u32(v)), tkey), nan);
  }
  int32x4_t tkey;
};

// 4 values per step on their bits, then one at a time.
template <int rule, typename Lanes>
void thresh32Row(const typename Lanes::T* s, typename Lanes::T* d, int n, typename Lanes::T t,
                 typename Lanes::T m) {
  typedef typename Lanes::T T;
  const Lanes lanes(t);
  // Threshold and maximum are carried as bit patterns, because the vector rule only masks and
  // selects bits; the same code then serves int and float without converting a value.
  uint32_t tb, mb;
  std::memcpy(&tb, &t, 4);
  std::memcpy(&mb, &m, 4);
  const uint32x4_t tv = vdupq_n_u32(tb), mv = vdupq_n_u32(mb);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32x4_t v = vld1q_u32(reinterpret_cast<const uint32_t*>(s + i));
    vst1q_u32(reinterpret_cast<uint32_t*>(d + i), applyRule<rule>(v, lanes.greater(v), tv, mv));
  }
  for (; i < n; ++i) d[i] = applyRule<rule, T>(s[i], t, m);
}

template <typename T>
using RowFunc = void (*)(const T*, T*, int, T, T);

// Turns the run-time rule into one instantiation, picked once per call of thresh_ instead of once
// per value.
template <typename Lanes>
RowFunc<typename Lanes::T> thresh32Func(int rule) {
  switch (rule) {
    case THRESH_BINARY: return thresh32Row<THRESH_BINARY, Lanes>;
    case THRESH_BINARY_INV: return thresh32Row<THRESH_BINARY_INV, Lanes>;
    case THRESH_TRUNC: return thresh32Row<THRESH_TRUNC, Lanes>;
    case THRESH_TOZERO: return thresh32Row<THRESH_TOZERO, Lanes>;
    default: return thresh32Row<THRESH_TOZERO_INV, Lanes>;
  }
}

template <int rule>
void thresh8uRows(const Mat& src, Mat& dst, int rows, int n, uchar t, uchar m) {
  // The table is filled by the scalar applyRule with the same t and m, so the tail of a row agrees
  // with its vector part. It is built once and shared by all rows of the call.
  uchar tab[256];
  for (int i = 0; i < 256; ++i) tab[i] = applyRule<rule, uchar>(uchar(i), t, m);
  for (int y = 0; y < rows; ++y) thresh8uRow<rule>(src.ptr(y), dst.ptr(y), n, t, m, tab);
}

void thresh_8u(const Mat& src, Mat& dst, int rows, int n, uchar t, uchar m, int rule) {
  switch (rule) {
    case THRESH_BINARY: return thresh8uRows<THRESH_BINARY>(src, dst, rows, n, t, m);
    case THRESH_BINARY_INV: return thresh8uRows<THRESH_BINARY_INV>(src, dst, rows, n, t, m);
    case THRESH_TRUNC: return thresh8uRows<THRESH_TRUNC>(src, dst, rows, n, t, m);
    case THRESH_TOZERO: return thresh8uRows<THRESH_TOZERO>(src, dst, rows, n, t, m);
    default: return thresh8uRows<THRESH_TOZERO_INV>(src, dst, rows, n, t, m);
  }
}

template <typename Lanes>
void thresh_(const Mat& src, Mat& dst, int rows, int n, typename Lanes::T t, typename Lanes::T m, int rule) {
  typedef typename Lanes::T T;
  const RowFunc<T> f = thresh32Func<Lanes>(rule);
  for (int y = 0; y < rows; ++y) f(src.ptr<T>(y), dst.ptr<T>(y), n, t, m);
}

// The parallel body: its own headers of both images, the threshold and maximum value (already
// whole numbers in 0..254 and 0..255 for 8-bit images) and the rule.
struct ThresholdRunner {
  void operator()(const Range& r) const {
    const Mat s = src.rowRange(r);
    Mat d = dst.rowRange(r);
    int rows = s.rows, n = s.cols * s.channels();
    // Without gaps in either image the stripe is handled as one long row, leaving at most one
    // tail. 100 rows of 640 three-channel pixels become a single row of 192000 values. Both must
    // be continuous, as one length serves both.
    if (s.isContinuous() && d.isContinuous()) {
      n *= rows;
      rows = 1;
    }
    switch (s.depth()) {
      case CV_8U: thresh_8u(s, d, rows, n, uchar(thresh), uchar(maxval), rule); break;
      case CV_32S: thresh_<Lanes32s>(s, d, rows, n, truncToInt(thresh), truncToInt(maxval), rule); break;
      case CV_32F: thresh_<Lanes32f>(s, d, rows, n, float(thresh), float(maxval), rule); break;
      default: break;
    }
  }
  Mat src, dst;
  double thresh, maxval;
  int rule;
};

// Otsu's threshold of an 8-bit one-channel image: the level that maximises the between-class
// variance, the lowest of equal ones; 0 for an image of one value or of no elements.
double otsuThreshold8u(const Mat& src) {
  int rows = src.rows, cols = src.cols;
  if (src.isContinuous()) {
    cols *= rows;
    rows = 1;
  }
  int h[256] = {0};
  for (int y = 0; y < rows; ++y) {
    const uchar* p = src.ptr(y);
    for (int x = 0; x < cols; ++x) h[p[x]]++;
  }
  // An empty image has to leave here, before the division by its element count.
  if (src.empty()) return 0;
  // The product is taken in double, so a large image cannot overflow int.
  const double scale = 1. / (double(src.rows) * src.cols);
  double mu = 0;
  for (int i = 0; i < 256; ++i) mu += i * double(h[i]);
  mu *= scale;
  double mu1 = 0, q1 = 0, best = 0, result = 0;
  for (int i = 0; i < 256; ++i) {
    const double p = h[i] * scale;
    // mu1 is the mean of the levels up to i and q1 their share of the pixels. Multiplying by the
    // old q1 restores the weighted sum, to which level i is added before dividing by the new q1.
    mu1 *= q1;
    q1 += p;
    const double q2 = 1. - q1;
    // Skips levels that leave one class practically empty, since q1 and q2 are divisors below. An
    // image of one value is skipped at every level and keeps the result 0.
    if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1. - FLT_EPSILON) continue;
    mu1 = (mu1 + i * p) / q1;
    const double mu2 = (mu - q1 * mu1) / q2;
    const double d = mu1 - mu2;
    const double sigma = q1 * q2 * (d * d);
    // The strict comparison keeps the first of equal levels. For the pixels 10, 10, 200, 200 every
    // level from 10 to 199 gives 0.25 * 190 * 190 = 9025, and 10 is returned.
    if (sigma > best) {
      best = sigma;
      result = i;
    }
  }
  return result;
}

}  // namespace

// Returns the threshold applied: Otsu's level if asked for, the rounded-down value for 8-bit
// images, otherwise the caller's own.
double threshold(InArr _src, OutArr _dst, double thresh, double maxval, int type) {
  Mat src = _src.getMat();
  const int rule = type & 7;
  if (type & THRESH_OTSU) {
    // Checked before the destination is created, so a refused type leaves it as it was.
    QOR_Assert(src.type() == CV_8UC1);
    thresh = otsuThreshold8u(src);
  }
  _dst.create(src.size(), src.type());
  Mat dst = _dst.getMat();
  const int depth = src.depth();

  if (depth == CV_8U) {
    // For whole pixel values, s > t and s > floor(t) are the same test: 127.6 and 127 both put 128
    // above and 127 below. Rounding down matters for -0.5, which becomes -1 and keeps pixel 0
    // above.
    const int it = floorToInt(thresh);
    thresh = it;
    const int im = clampToDepth<uchar>(rule == THRESH_TRUNC ? it : roundHalfAway(maxval));
    // 255 belongs here too, as no 8-bit value exceeds it. Below 0 every element is above the
    // threshold, over 254 none is.
    if (it < 0 || it > 254) {
      // Every element compares the same way.
      int fill = -1;
      // fill stays -1 where the result equals the source: THRESH_TRUNC at 300 changes nothing and
      // THRESH_TOZERO at -1 keeps everything, so both end in the copy.
      if (rule == THRESH_BINARY) fill = it > 254 ? 0 : im;
      if (rule == THRESH_BINARY_INV) fill = it > 254 ? im : 0;
      if ((rule == THRESH_TRUNC || rule == THRESH_TOZERO_INV) && it < 0) fill = 0;
      if (rule == THRESH_TOZERO && it > 254) fill = 0;
      if (src.empty()) return thresh;
      if (fill >= 0)
        dst.setTo(Scalar::all(fill));
      else
        src.copyTo(dst);
      return thresh;
    }
    maxval = im;
  } else if (depth != CV_32S && depth != CV_32F) {
    QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  }
  // Must precede the runner, whose switches would treat any other rule as THRESH_TOZERO_INV.
  if (rule > THRESH_TOZERO_INV) QOR_Error(ERR_BAD_ARGUMENT, "Unknown threshold type");
  if (src.empty()) return thresh;

  const ThresholdRunner runner = {src, dst, thresh, maxval, rule};
  // The last argument grows by one for every 65536 pixels, so 640 x 480 gives about 4.7.
  parallel_for(Range(0, dst.rows), runner, double(dst.total()) / 65536.);
  return thresh;
}

}  // namespace qor
