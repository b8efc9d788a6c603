// Row kernels of the scaled product, quotient and reciprocal.
#include <climits>
#include <limits>
#include <cstdint>
#include <type_traits>

#include "arithm_simd.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/arithm_kernels.hpp"

namespace qor {
namespace {

// The integer factor of the integer products: the scale truncated to 32 bits with ARM's saturating
// conversion (unsigned for the unsigned depths), then cut to the low bits of T.
template <typename T>
T mulFactor(double scale) {
  if (std::is_unsigned<T>::value) {
    const uint32_t u = !(scale >= 0) ? 0u : scale >= 4294967296.0 ? 0xFFFFFFFFu : uint32_t(scale);
    return T(u);
  }
  const int32_t i = scale != scale           ? 0
                    : scale <= -2147483648.0 ? INT32_MIN
                    : scale >= 2147483648.0  ? INT32_MAX
                                             : int32_t(scale);
  return T(uint32_t(i));
}

// k * a * b exactly (16-bit products with a factor need 48 bits), clamped to T.
template <typename T>
T mulValue(T k, T a, T b) {
  const int64_t p = int64_t(k) * a * b;
  return clampToDepth<T>(int(p < INT_MIN ? INT_MIN : p > INT_MAX ? INT_MAX : p));
}
// 32S keeps the low 32 bits of the product.
inline int mulValue(int k, int a, int b) { return int(uint32_t(k) * uint32_t(a) * uint32_t(b)); }

// Vector stretches of the integer products; each returns where the scalar part begins.
// 64-bit halves of a vector of an 8- or 16-bit T, their products widened to twice the bits, and the
// saturating narrowing back to T.
template <typename T>
struct MulLanes;
template <>
struct MulLanes<uchar> {
  typedef uint8x8_t H;
  typedef uint16x8_t W;
  static H low(uint8x16_t v) { return vget_low_u8(v); }
  static H high(uint8x16_t v) { return vget_high_u8(v); }
  static uint8x16_t combine(H l, H h) { return vcombine_u8(l, h); }
  static H dup(uchar k) { return vdup_n_u8(k); }
  static W mull(H a, H b) { return neon_exact::mull_u8(a, b); }
  static H narrow(W w) { return vqmovn_u16(w); }
};
template <>
struct MulLanes<ushort> {
  typedef uint16x4_t H;
  typedef uint32x4_t W;
  static H low(uint16x8_t v) { return vget_low_u16(v); }
  static H high(uint16x8_t v) { return vget_high_u16(v); }
  static uint16x8_t combine(H l, H h) { return vcombine_u16(l, h); }
  static H dup(ushort k) { return vdup_n_u16(k); }
  static W mull(H a, H b) { return neon_exact::mull_u16(a, b); }
  static H narrow(W w) { return vqmovn_u32(w); }
};
template <>
struct MulLanes<schar> {
  typedef int8x8_t H;
  typedef int16x8_t W;
  static H low(int8x16_t v) { return vget_low_s8(v); }
  static H high(int8x16_t v) { return vget_high_s8(v); }
  static int8x16_t combine(H l, H h) { return vcombine_s8(l, h); }
  static W dupWide(int k) { return vdupq_n_s16(int16_t(k)); }
  static W mull(H a, H b) { return vmull_s8(a, b); }
  static W clamp(W p, W lo, W hi) { return vmaxq_s16(vminq_s16(p, hi), lo); }
  static W mulWide(W a, W b) { return vmulq_s16(a, b); }
  static H narrow(W w) { return vqmovn_s16(w); }
};
template <>
struct MulLanes<short> {
  typedef int16x4_t H;
  typedef int32x4_t W;
  static H low(int16x8_t v) { return vget_low_s16(v); }
  static H high(int16x8_t v) { return vget_high_s16(v); }
  static int16x8_t combine(H l, H h) { return vcombine_s16(l, h); }
  static W dupWide(int k) { return vdupq_n_s32(k); }
  static W mull(H a, H b) { return vmull_s16(a, b); }
  static W clamp(W p, W lo, W hi) { return vmaxq_s32(vminq_s32(p, hi), lo); }
  static W mulWide(W a, W b) { return vmulq_s32(a, b); }
  static H narrow(W w) { return vqmovn_s32(w); }
};

// clamp(k * a * b) of 8- and 16-bit values, from the exact product a * b in twice the bits.
// Unsigned: clamp(k * a * b) = clamp(k * clamp(a * b)) for any k, and k * clamp(a * b) fits the wide
// lanes. Signed: a * b held in [min - 1, max + 1] keeps the sign and whether it is beyond either
// limit, so k times it clamps alike (k = -1 included), and that product fits the wide lanes too.
template <typename T>
int mulVector(const T* a, const T* b, T* d, int width, T k) {
  typedef MulLanes<T> M;
  typedef Vec<T> V;
  const int n = width / V::lanes;
  if constexpr (std::is_unsigned<T>::value) {
    const typename M::H vk = M::dup(k);
    auto product = [&](typename M::H x, typename M::H y) {
      const typename M::H p = M::narrow(M::mull(x, y));
      return k == 1 ? p : M::narrow(M::mull(p, vk));
    };
    for (int i = n; i > 0; --i, a += V::lanes, b += V::lanes, d += V::lanes) {
      const typename V::type va = V::load(a), vb = V::load(b);
      V::store(d, M::combine(product(M::low(va), M::low(vb)), product(M::high(va), M::high(vb))));
    }
  } else {
    const typename M::W vk = M::dupWide(k), lo = M::dupWide(std::numeric_limits<T>::min() - 1),
                        hi = M::dupWide(std::numeric_limits<T>::max() + 1);
    auto product = [&](typename M::H x, typename M::H y) {
      const typename M::W p = M::mull(x, y);
      return k == 1 ? M::narrow(p) : M::narrow(M::mulWide(M::clamp(p, lo, hi), vk));
    };
    for (int i = n; i > 0; --i, a += V::lanes, b += V::lanes, d += V::lanes) {
      const typename V::type va = V::load(a), vb = V::load(b);
      V::store(d, M::combine(product(M::low(va), M::low(vb)), product(M::high(va), M::high(vb))));
    }
  }
  return n * V::lanes;
}

int mulVector(const int* a, const int* b, int* d, int width, int k) {
  // Unsigned lanes give the low 32 bits of the product without signed overflow.
  const uint32x4_t vk = vdupq_n_u32(uint32_t(k));
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    uint32x4_t p =
        neon_exact::mulq_u32(vreinterpretq_u32_s32(vld1q_s32(a + x)), vreinterpretq_u32_s32(vld1q_s32(b + x)));
    if (k != 1) p = neon_exact::mulq_u32(p, vk);
    vst1q_s32(d + x, vreinterpretq_s32_u32(p));
  }
  return x;
}

template <typename T>
void mulInt(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
            void* usrdata) {
  const T k = mulFactor<T>(*static_cast<const double*>(usrdata));
  forEachRow<T, T>(src1, step1, src2, step2, dst, step, sz, [k](const T* a, const T* b, T* d, int width) {
    byFour(mulVector(a, b, d, width, k), width, [&](int x) { d[x] = mulValue(k, a[x], b[x]); });
  });
}

void mulFloat(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
              void* usrdata) {
  const double scale = *static_cast<const double*>(usrdata);
  const float32x4_t vs = vdupq_n_f32(float(scale));
  const bool unscaled = scale == 1.0;
  auto row = [&](const float* a, const float* b, float* d, int width) {
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      float32x4_t p = neon_exact::mulq(vld1q_f32(a + x), vld1q_f32(b + x));
      if (!unscaled) p = neon_exact::mulq(vs, p);
      vst1q_f32(d + x, p);
    }
    for (; x < width; x++) d[x] = unscaled ? a[x] * b[x] : float(double(a[x]) * double(b[x]) * scale);
  };
  forEachRow<float, float>(src1, step1, src2, step2, dst, step, sz, row);
}

void mulDouble(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
               void* usrdata) {
  const double scale = *static_cast<const double*>(usrdata);
  auto row = [scale](const double* a, const double* b, double* d, int width) {
    if (scale == 1.0)
      byFour(0, width, [&](int x) { d[x] = a[x] * b[x]; });
    else
      byFour(0, width, [&](int x) { d[x] = (a[x] * b[x]) * scale; });
  };
  forEachRow<double, double>(src1, step1, src2, step2, dst, step, sz, row);
}

// Quotient of one value in double: a * scale / b, or scale / b for the reciprocal (a is not read).
template <typename T, bool Recip>
double quotient(const T* a, const T* b, int x, double scale) {
  if constexpr (Recip)
    return scale / double(b[x]);
  else
    return double(a[x]) * scale / double(b[x]);
}

// Rows of quotients in groups of four: a group without a zero divisor shares one division, so its
// values can differ from the per-value rule in the last bits; the rest of the row is per value.
template <typename T, bool Recip>
void quotientRow(const T* a, const T* b, T* d, int width, double scale) {
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    if (b[x] == 0 || b[x + 1] == 0 || b[x + 2] == 0 || b[x + 3] == 0) {
      for (int i = x; i < x + 4; i++) d[i] = b[i] == 0 ? T(0) : saturate_cast<T>(quotient<T, Recip>(a, b, i, scale));
      continue;
    }
    const double b0 = b[x], b1 = b[x + 1], b2 = b[x + 2], b3 = b[x + 3];
    const double P = b3 * b2, Q = b1 * b0;
    const double q = scale / (P * Q);
    const double r01 = q * P, r23 = q * Q;
    double t0, t1, t2, t3;
    if constexpr (Recip) {
      t0 = r01 * b1;
      t1 = r01 * b0;
      t2 = r23 * b3;
      t3 = r23 * b2;
    } else {
      const double a0 = a[x], a1 = a[x + 1], a2 = a[x + 2], a3 = a[x + 3];
      t0 = (b1 * a0) * r01;
      t1 = (b0 * a1) * r01;
      t2 = (b3 * a2) * r23;
      t3 = (b2 * a3) * r23;
    }
    d[x] = saturate_cast<T>(t0);
    d[x + 1] = saturate_cast<T>(t1);
    d[x + 2] = saturate_cast<T>(t2);
    d[x + 3] = saturate_cast<T>(t3);
  }
  // Floating quotients of the rest copy a zero divisor, so -0 gives -0.
  constexpr bool copyZero = !Recip && std::is_floating_point<T>::value;
  for (; x < width; x++)
    d[x] = b[x] == 0 ? (copyZero ? b[x] : T(0)) : saturate_cast<T>(quotient<T, Recip>(a, b, x, scale));
}

template <typename T, bool Recip>
void quotientKernel(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz,
                    void* usrdata) {
  const double scale = *static_cast<const double*>(usrdata);
  forEachRow<T, T>(src1, step1, src2, step2, dst, step, sz,
                   [scale](const T* a, const T* b, T* d, int width) { quotientRow<T, Recip>(a, b, d, width, scale); });
}

}  // namespace

QOR_FORWARD_KERNEL(mul8u, mulInt<uchar>)
QOR_FORWARD_KERNEL(mul8s, mulInt<schar>)
QOR_FORWARD_KERNEL(mul16u, mulInt<ushort>)
QOR_FORWARD_KERNEL(mul16s, mulInt<short>)
QOR_FORWARD_KERNEL(mul32s, mulInt<int>)
QOR_FORWARD_KERNEL(mul32f, mulFloat)
QOR_FORWARD_KERNEL(mul64f, mulDouble)

QOR_FORWARD_KERNEL(div8u, quotientKernel<uchar, false>)
QOR_FORWARD_KERNEL(div8s, quotientKernel<schar, false>)
QOR_FORWARD_KERNEL(div16u, quotientKernel<ushort, false>)
QOR_FORWARD_KERNEL(div16s, quotientKernel<short, false>)
QOR_FORWARD_KERNEL(div32s, quotientKernel<int, false>)
QOR_FORWARD_KERNEL(div32f, quotientKernel<float, false>)
QOR_FORWARD_KERNEL(div64f, quotientKernel<double, false>)

QOR_FORWARD_KERNEL(recip8u, quotientKernel<uchar, true>)
QOR_FORWARD_KERNEL(recip8s, quotientKernel<schar, true>)
QOR_FORWARD_KERNEL(recip16u, quotientKernel<ushort, true>)
QOR_FORWARD_KERNEL(recip16s, quotientKernel<short, true>)
QOR_FORWARD_KERNEL(recip32s, quotientKernel<int, true>)
QOR_FORWARD_KERNEL(recip32f, quotientKernel<float, true>)
QOR_FORWARD_KERNEL(recip64f, quotientKernel<double, true>)

const BinaryFunc mulTab[8] = {mul8u, mul8s, mul16u, mul16s, mul32s, mul32f, mul64f, nullptr};
const BinaryFunc divTab[8] = {div8u, div8s, div16u, div16s, div32s, div32f, div64f, nullptr};
const BinaryFunc recipTab[8] = {recip8u, recip8s, recip16u, recip16s, recip32s, recip32f, recip64f, nullptr};

}  // namespace qor
