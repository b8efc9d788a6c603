// Vector building blocks shared by the Hamming, norm and batch-distance kernels.
//
// ARMv7 NEON float arithmetic flushes subnormal inputs and results to zero and returns the default
// NaN, while the scalar unit and x86 keep IEEE results. Every float vector step here is taken only
// where it cannot meet such values (see ExactLanes), so results are the IEEE ones in every build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/neon.h"
#include "quv/base/types.hpp"
#include "quv/base/bits.hpp"
#include "quv/core/stat_kernels.hpp"

namespace qor {
namespace stat {

// Magnitudes as unsigned integers. Integer magnitudes are exact: |-2^31| is 2^31 and an integer
// difference up to 2^32 - 1 fits. Float magnitudes are bit patterns with the sign cleared, which
// order as the numbers do and rank NaN above infinity.
template <typename T>
inline uint32_t magOf(T v) {
  return v < 0 ? 0u - uint32_t(v) : uint32_t(v);
}
inline uint32_t magOf(float v) { return bitsOf(v) & 0x7FFFFFFFu; }
inline uint64_t magOf(double v) { return bitsOf(v) & 0x7FFFFFFFFFFFFFFFull; }

template <typename T>
inline uint32_t magOfDiff(T a, T b) {
  return a > b ? uint32_t(a) - uint32_t(b) : uint32_t(b) - uint32_t(a);
}
inline uint32_t magOfDiff(float a, float b) { return magOf(a - b); }
inline uint64_t magOfDiff(double a, double b) { return magOf(a - b); }

// Smallest magnitudes (as bit patterns) for which NEON gives IEEE results:
// a difference of two such values is 0 or at least 2^-126 (both are multiples of 2^-126)...
constexpr uint32_t kExactDiff = 0x0C000000u;  // 2^-103
// ...a square is 0 or at least 2^-126...
constexpr uint32_t kExactSquare = 0x20000000u;  // 2^-63
// ...and the square of a difference is 0 or at least 2^-126 (differences are multiples of 2^-63).
constexpr uint32_t kExactDiffSquare = 0x2B800000u;  // 2^-40

inline uint32_t hmax(uint32x4_t v) {
  uint32x2_t m = vpmax_u32(vget_low_u32(v), vget_high_u32(v));
  return vget_lane_u32(vpmax_u32(m, m), 0);
}
inline uint32_t hmax(uint16x8_t v) {
  uint16x4_t m = vpmax_u16(vget_low_u16(v), vget_high_u16(v));
  m = vpmax_u16(m, m);
  return vget_lane_u16(vpmax_u16(m, m), 0);
}
inline uint32_t hmax(uint8x16_t v) {
  uint8x8_t m = vpmax_u8(vget_low_u8(v), vget_high_u8(v));
  m = vpmax_u8(m, m);
  m = vpmax_u8(m, m);
  return vget_lane_u8(vpmax_u8(m, m), 0);
}
inline uint32_t hmin(uint32x4_t v) {
  uint32x2_t m = vpmin_u32(vget_low_u32(v), vget_high_u32(v));
  return vget_lane_u32(vpmin_u32(m, m), 0);
}
inline uint32_t hsum(uint32x4_t v) {
  uint32x2_t s = vadd_u32(vget_low_u32(v), vget_high_u32(v));
  return vget_lane_u32(vpadd_u32(s, s), 0);
}

// Collects the float inputs of vector steps; ok() tells whether every one is +-0 or a finite
// magnitude of at least minBits, so that the steps cannot meet a subnormal or a NaN.
class ExactLanes {
 public:
  explicit ExactLanes(uint32_t minBits) : minBits_(minBits) {}
  // Twice the bits drops the sign; minus two sends zero to the top, so the lane minima keep the
  // smallest non-zero magnitude and the maxima the largest.
  void add(float32x4_t v) {
    const uint32x4_t twice = vshlq_n_u32(vreinterpretq_u32_f32(v), 1);
    min_ = vminq_u32(min_, vsubq_u32(twice, vdupq_n_u32(2)));
    max_ = vmaxq_u32(max_, twice);
  }
  bool ok() const { return hmin(min_) >= 2 * minBits_ - 2 && hmax(max_) <= 2 * 0x7F7FFFFFu; }

 private:
  uint32_t minBits_;
  uint32x4_t min_ = vdupq_n_u32(0xFFFFFFFFu), max_ = vdupq_n_u32(0);
};

// Vector magnitudes of one element type: a vector of values (one) or of differences (diff), as
// unsigned lanes of the element's width; lanes = 0 marks a type without a vector form.
template <typename T>
struct Mag;

template <>
struct Mag<uchar> {
  typedef uint8x16_t V;
  static constexpr int lanes = 16;
  static V one(const uchar* p) { return vld1q_u8(p); }
  static V diff(const uchar* a, const uchar* b) { return vabdq_u8(vld1q_u8(a), vld1q_u8(b)); }
};
template <>
struct Mag<schar> {
  typedef uint8x16_t V;
  static constexpr int lanes = 16;
  // |-128| wraps to the byte 0x80, which read unsigned is 128.
  static V one(const schar* p) { return vreinterpretq_u8_s8(vabsq_s8(vld1q_s8(p))); }
  static V diff(const schar* a, const schar* b) {
    return vreinterpretq_u8_s8(vabdq_s8(vld1q_s8(a), vld1q_s8(b)));
  }
};
template <>
struct Mag<ushort> {
  typedef uint16x8_t V;
  static constexpr int lanes = 8;
  static V one(const ushort* p) { return vld1q_u16(p); }
  static V diff(const ushort* a, const ushort* b) { return vabdq_u16(vld1q_u16(a), vld1q_u16(b)); }
};
template <>
struct Mag<short> {
  typedef uint16x8_t V;
  static constexpr int lanes = 8;
  static V one(const short* p) { return vreinterpretq_u16_s16(vabsq_s16(vld1q_s16(p))); }
  static V diff(const short* a, const short* b) {
    return vreinterpretq_u16_s16(vabdq_s16(vld1q_s16(a), vld1q_s16(b)));
  }
};
template <>
struct Mag<int> {
  typedef uint32x4_t V;
  static constexpr int lanes = 4;
  // (v ^ s) - s with s the sign mask, in unsigned lanes: |-2^31| is 2^31.
  static V one(const int* p) {
    int32x4_t v = vld1q_s32(p);
    uint32x4_t s = vreinterpretq_u32_s32(vshrq_n_s32(v, 31));
    return vsubq_u32(veorq_u32(vreinterpretq_u32_s32(v), s), s);
  }
  // The absolute difference is exact modulo 2^32, hence exact.
  static V diff(const int* a, const int* b) {
    return vreinterpretq_u32_s32(vabdq_s32(vld1q_s32(a), vld1q_s32(b)));
  }
};
template <>
struct Mag<float> {
  typedef uint32x4_t V;
  static constexpr int lanes = 4;
  static V one(const float* p) {
    return vandq_u32(vreinterpretq_u32_f32(vld1q_f32(p)), vdupq_n_u32(0x7FFFFFFFu));
  }
  static V diff(const float* a, const float* b) {
    float32x4_t va = vld1q_f32(a), vb = vld1q_f32(b);
    ExactLanes exact(kExactDiff);
    exact.add(va);
    exact.add(vb);
    if (exact.ok())
      return vandq_u32(vreinterpretq_u32_f32(vsubq_f32(va, vb)), vdupq_n_u32(0x7FFFFFFFu));
    uint32_t m[4];
    for (int k = 0; k < 4; ++k) m[k] = magOfDiff(a[k], b[k]);
    return vld1q_u32(m);
  }
};
template <>
struct Mag<double> {
  static constexpr int lanes = 0;
};

inline uint8x16_t vmax(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }
inline uint16x8_t vmax(uint16x8_t a, uint16x8_t b) { return vmaxq_u16(a, b); }
inline uint32x4_t vmax(uint32x4_t a, uint32x4_t b) { return vmaxq_u32(a, b); }

// Sums of magnitudes and of squared 8-bit magnitudes into 32-bit lanes, wrapping.
inline uint32x4_t addTo(uint32x4_t acc, uint8x16_t v) { return vpadalq_u16(acc, vpaddlq_u8(v)); }
inline uint32x4_t addTo(uint32x4_t acc, uint16x8_t v) { return vpadalq_u16(acc, v); }
inline uint32x4_t addSquaresTo(uint32x4_t acc, uint8x16_t v) {
  uint8x8_t lo = vget_low_u8(v), hi = vget_high_u8(v);
  acc = vpadalq_u16(acc, vmull_u8(lo, lo));
  return vpadalq_u16(acc, vmull_u8(hi, hi));
}

// The per-value and per-vector magnitudes of a run: of a alone, or of a - b when DIFF.
template <bool DIFF, typename T>
inline auto magAt(const T* a, const T* b, size_t i) {
  if constexpr (DIFF)
    return magOfDiff(a[i], b[i]);
  else
    return magOf(a[i]);
}
template <bool DIFF, typename T>
inline typename Mag<T>::V magVec(const T* a, const T* b, size_t i) {
  if constexpr (DIFF)
    return Mag<T>::diff(a + i, b + i);
  else
    return Mag<T>::one(a + i);
}

// The vector loops below step their pointers and count down, so that the loads step their own
// addresses.

// Largest magnitude of n values (0 when n is 0). For one run, pass b = a.
template <bool DIFF, typename T>
inline auto maxMagnitude(const T* a, const T* b, size_t n) {
  decltype(magAt<DIFF>(a, b, 0)) m = 0;
  size_t i = 0;
  if constexpr (Mag<T>::lanes > 0) {
    constexpr size_t lanes = Mag<T>::lanes;
    if (n >= lanes) {
      typename Mag<T>::V acc = magVec<DIFF>(a, b, 0);
      const T *pa = a + lanes, *pb = b + lanes;
      for (size_t k = n / lanes - 1; k > 0; --k, pa += lanes, pb += lanes) acc = vmax(acc, magVec<DIFF>(pa, pb, 0));
      m = hmax(acc);
      i = n / lanes * lanes;
    }
  }
  for (; i < n; ++i) {
    auto v = magAt<DIFF>(a, b, i);
    if (v > m) m = v;
  }
  return m;
}

// Sum of the magnitudes of n 8- or 16-bit values, modulo 2^32.
template <bool DIFF, typename T>
inline uint32_t sumMagnitudes(const T* a, const T* b, size_t n) {
  constexpr size_t lanes = Mag<T>::lanes;
  uint32x4_t acc = vdupq_n_u32(0);
  const T *pa = a, *pb = b;
  for (size_t k = n / lanes; k > 0; --k, pa += lanes, pb += lanes) acc = addTo(acc, magVec<DIFF>(pa, pb, 0));
  size_t i = n / lanes * lanes;
  uint32_t s = hsum(acc);
  for (; i < n; ++i) s += magAt<DIFF>(a, b, i);
  return s;
}

// Sum of the squared magnitudes of n 8-bit values, modulo 2^32.
template <bool DIFF, typename T>
inline uint32_t sumSquares(const T* a, const T* b, size_t n) {
  uint32x4_t acc = vdupq_n_u32(0);
  const T *pa = a, *pb = b;
  for (size_t k = n / 16; k > 0; --k, pa += 16, pb += 16) acc = addSquaresTo(acc, magVec<DIFF>(pa, pb, 0));
  size_t i = n / 16 * 16;
  uint32_t s = hsum(acc);
  for (; i < n; ++i) {
    uint32_t m = magAt<DIFF>(a, b, i);
    s += m * m;
  }
  return s;
}

// Values of a run taken whole (mask null) or element by element (the cn values of each element
// whose mask byte is not zero): each piece is reduced and combined into the slot r.
template <typename T, typename ST, class Reduce, class Combine>
inline void reduceSelected(const T* a, const T* b, const uchar* mask, ST& r, int len, int cn, Reduce reduce,
                           Combine combine) {
  if (len <= 0) return;
  if (!mask) {
    combine(r, reduce(a, b, size_t(len) * size_t(cn)));
    return;
  }
  for (int e = 0; e < len; ++e) {
    if (!mask[e]) continue;
    size_t at = size_t(e) * size_t(cn);
    combine(r, reduce(a + at, b + at, size_t(cn)));
  }
}

// Raises a maximum slot to a magnitude. Integer slots compare as their own type; float slots
// compare bit patterns as signed integers, which orders magnitudes as numbers with NaN on top.
inline void raise(int& slot, uint32_t m) {
  if (int(m) > slot) slot = int(m);
}
inline void raise(unsigned& slot, uint32_t m) {
  if (m > slot) slot = m;
}
inline void raise(float& slot, uint32_t m) {
  if (int32_t(m) > int32_t(bitsOf(slot))) slot = floatOf(m);
}
inline void raise(double& slot, uint64_t m) {
  if (int64_t(m) > int64_t(bitsOf(slot))) slot = doubleOf(m);
}

// Maximum-norm kernel: slot raised to the largest selected magnitude.
template <bool DIFF, typename T, typename ST>
inline int normInfKernel(const T* a, const T* b, const uchar* mask, ST* result, int len, int cn) {
  ST r = *result;
  reduceSelected(
      a, b, mask, r, len, cn, [](const T* x, const T* y, size_t n) { return maxMagnitude<DIFF>(x, y, n); },
      [](ST& s, auto m) { raise(s, m); });
  *result = r;
  return 0;
}

// L1 and squared-L2 kernels of 8- and 16-bit data with 32-bit slots: exact, wrapping modulo 2^32.
template <bool DIFF, bool SQUARES, typename T>
inline int intSumKernel(const T* a, const T* b, const uchar* mask, int* result, int len, int cn) {
  uint32_t r = uint32_t(*result);
  auto add = [](uint32_t& s, uint32_t v) { s += v; };
  if constexpr (SQUARES)
    reduceSelected(
        a, b, mask, r, len, cn, [](const T* x, const T* y, size_t n) { return sumSquares<DIFF>(x, y, n); },
        add);
  else
    reduceSelected(
        a, b, mask, r, len, cn, [](const T* x, const T* y, size_t n) { return sumMagnitudes<DIFF>(x, y, n); },
        add);
  *result = int(r);
  return 0;
}

// Double sums of the contributions c(i) of n values: each group of four is summed apart as
// t = c(i) + c(i+1), t += c(i+2), t += c(i+3), then added to the sum; the rest one by one.
template <class C>
inline double groupedSum(size_t n, C c) {
  double s = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    double t = c(i) + c(i + 1);
    t += c(i + 2);
    t += c(i + 3);
    s += t;
  }
  for (; i < n; ++i) s += c(i);
  return s;
}

// Double-slot kernel: without a mask the grouped sum of the run is added to the slot once; with a
// mask every selected value is added to the slot directly, in element and channel order.
template <class C>
inline int doubleSumKernel(const uchar* mask, double* result, int len, int cn, C c) {
  if (len <= 0) return 0;
  double r = *result;
  if (!mask) {
    r += groupedSum(size_t(len) * size_t(cn), c);
  } else {
    for (int e = 0; e < len; ++e) {
      if (!mask[e]) continue;
      size_t at = size_t(e) * size_t(cn);
      for (int k = 0; k < cn; ++k) r += c(at + k);
    }
  }
  *result = r;
  return 0;
}

// Set bits of the whole 16-byte blocks of a (of a XOR b when XOR), 16 * (n / 16) bytes.
template <bool XOR>
inline uint32_t popCountBlocks(const uchar* a, const uchar* b, int n) {
  uint32x4_t acc = vdupq_n_u32(0);
  for (int blocks = n / 16; blocks > 0;) {
    // Byte counts of up to 31 blocks stay below 256.
    int k = blocks < 31 ? blocks : 31;
    blocks -= k;
    uint8x16_t c = vdupq_n_u8(0);
    for (; k > 0; --k, a += 16) {
      uint8x16_t v = vld1q_u8(a);
      if constexpr (XOR) {
        v = veorq_u8(v, vld1q_u8(b));
        b += 16;
      }
      c = vaddq_u8(c, vcntq_u8(v));
    }
    acc = vpadalq_u16(acc, vpaddlq_u8(c));
  }
  return hsum(acc);
}

// Table counts of the bytes of a (of a XOR b when XOR), four bytes per step.
template <bool XOR>
inline int tableCount(const std::array<uchar, 256>& tab, const uchar* a, const uchar* b, int n) {
  auto at = [&](int i) -> int {
    if constexpr (XOR)
      return tab[a[i] ^ b[i]];
    else
      return tab[a[i]];
  };
  int s = 0, i = 0;
  for (; i + 4 <= n; i += 4) s += at(i) + at(i + 1) + at(i + 2) + at(i + 3);
  for (; i < n; ++i) s += at(i);
  return s;
}

inline int hamming(const uchar* a, const uchar* b, int n) {
  if (n <= 0) return 0;
  int i = n & ~15;
  int s = int(popCountBlocks<true>(a, b, n));
  return s + tableCount<true>(popCountTable, a + i, b + i, n - i);
}

// Table entries of the norm kernels: the named kernel F of one run (or of two) behind the
// table's erased pointer types.
template <typename T, typename ST>
struct TableEntry {
  template <int (*F)(const T*, const uchar*, ST*, int, int)>
  static int call(const uchar* src, const uchar* mask, uchar* result, int len, int cn) {
    return F(reinterpret_cast<const T*>(src), mask, reinterpret_cast<ST*>(result), len, cn);
  }
  template <int (*F)(const T*, const T*, const uchar*, ST*, int, int)>
  static int call(const uchar* src1, const uchar* src2, const uchar* mask, uchar* result, int len, int cn) {
    return F(reinterpret_cast<const T*>(src1), reinterpret_cast<const T*>(src2), mask,
             reinterpret_cast<ST*>(result), len, cn);
  }
};

}  // namespace stat
}  // namespace qor
