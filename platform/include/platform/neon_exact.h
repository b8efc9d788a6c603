// NEON arithmetic as ARMv7 lanes compute it, bit for bit and without undefined behaviour, in any build.
//
// ARMv7 Advanced SIMD ignores the FPSCR: it always flushes to zero and returns the default NaN.
// A subnormal input counts as a zero of its sign, a result whose exact value lies below the
// smallest normal (tiny before rounding) becomes a zero of its sign, and every NaN result is
// 0x7FC00000. SIMDe computes plain IEEE lanes instead, so off ARM the vector forms below correct
// them to these rules; on ARM they are the instructions themselves.
#ifndef PLATFORM_NEON_EXACT_H
#define PLATFORM_NEON_EXACT_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/neon.h"

namespace qor {
namespace neon_exact {

inline float defaultNaN() {
  const uint32_t bits = 0x7FC00000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A subnormal value becomes a zero of its sign; every other value, NaN included, is kept.
inline float flush(float x) { return std::fabs(x) < FLT_MIN ? std::copysign(0.0f, x) : x; }

inline float mul(float a, float b) {
  // The product of two floats is exact in double, so the tininess test sees the unrounded value
  // and the conversion to float is the only rounding.
  const double p = double(flush(a)) * double(flush(b));
  if (std::isnan(p)) return defaultNaN();
  if (std::fabs(p) < double(FLT_MIN)) return float(std::copysign(0.0, p));
  return float(p);
}

inline float add(float a, float b) {
  // A sum of two normal floats that is tiny is exactly representable, so IEEE addition returns
  // it unrounded and flushing the result is the same as testing the exact sum.
  const float s = flush(a) + flush(b);
  if (std::isnan(s)) return defaultNaN();
  return flush(s);
}

// Integer lane products keep the low bits of the product. roundq_s32 is the library's rounding of
// a float into an integer (half away from zero, saturated to 32 bits, NaN gives 0) on each lane.
// cvtq_s32_f32 is VCVT.S32.F32: truncated toward zero, saturated to 32 bits, NaN gives 0;
// cvtq_n_s32_f32<N> is VCVT.S32.F32 with N fraction bits: x * 2^N truncated toward zero, saturated
// to 32 bits, NaN gives 0.
#if QOR_NATIVE_NEON
inline float32x4_t mulq(float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); }
inline float32x4_t addq(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
inline uint16x8_t mull_u8(uint8x8_t a, uint8x8_t b) { return vmull_u8(a, b); }
inline uint32x4_t mull_u16(uint16x4_t a, uint16x4_t b) { return vmull_u16(a, b); }
inline uint32x4_t mulq_u32(uint32x4_t a, uint32x4_t b) { return vmulq_u32(a, b); }
inline int16x8_t qdmulhq_s16(int16x8_t a, int16x8_t b) { return vqdmulhq_s16(a, b); }
inline int32x4_t qdmulhq_s32(int32x4_t a, int32x4_t b) { return vqdmulhq_s32(a, b); }
// The conversion truncates, saturates and gives 0 for NaN. Below 2^31, frac = s - trunc(s) is exact
// and trunc(2 * frac) is the step of the rounding (-1, 0 or 1); the saturating add keeps the limits.
// No float compares: GCC splits them into scalar ones on ARM to keep their IEEE exceptions.
inline int32x4_t roundq_s32(float32x4_t s) {
  const int32x4_t t = vcvtq_s32_f32(s);
  const float32x4_t frac = vsubq_f32(s, vcvtq_f32_s32(t));
  return vqaddq_s32(t, vcvtq_s32_f32(vaddq_f32(frac, frac)));
}
inline int32x4_t cvtq_s32_f32(float32x4_t s) { return vcvtq_s32_f32(s); }
template <int N>
inline int32x4_t cvtq_n_s32_f32(float32x4_t s) {
  return vcvtq_n_s32_f32(s, N);
}
#else
// Off ARM the lanes are IEEE lanes corrected to ARMv7's: inputs and results flushed, NaNs made the
// default NaN, all with bit operations. Magnitudes are below 2^31, so signed compares serve.
inline int32x4_t magnitudeq(float32x4_t x) {
  return vreinterpretq_s32_u32(vandq_u32(vreinterpretq_u32_f32(x), vdupq_n_u32(0x7FFFFFFFu)));
}

// Lanes below FLT_MIN in magnitude become zeros of their sign.
inline float32x4_t flushq(float32x4_t x) {
  const uint32x4_t tiny = vcltq_s32(magnitudeq(x), vdupq_n_s32(0x00800000));
  return vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(x), vandq_u32(tiny, vdupq_n_u32(0x7FFFFFFFu))));
}

inline float32x4_t defaultNaNq(float32x4_t x) {
  const uint32x4_t nan = vcgtq_s32(magnitudeq(x), vdupq_n_s32(0x7F800000));
  return vbslq_f32(nan, vdupq_n_f32(defaultNaN()), x);
}

// Kept out of line so that the common path keeps its vectors in registers.
__attribute__((noinline, cold)) inline float32x4_t mulqByLane(float32x4_t a, float32x4_t b) {
  float x[4], y[4];
  vst1q_f32(x, a);
  vst1q_f32(y, b);
  for (int i = 0; i < 4; i++) x[i] = mul(x[i], y[i]);
  return vld1q_f32(x);
}

inline float32x4_t mulq(float32x4_t a, float32x4_t b) {
  const float32x4_t p = vmulq_f32(flushq(a), flushq(b));
  // A lane that rounded to FLT_MIN in magnitude may have been tiny before rounding; only the exact
  // routine can tell, and such lanes are rare.
  const uint64x2_t edge = vreinterpretq_u64_u32(vceqq_s32(magnitudeq(p), vdupq_n_s32(0x00800000)));
  if ((vgetq_lane_u64(edge, 0) | vgetq_lane_u64(edge, 1)) != 0) return mulqByLane(a, b);
  return defaultNaNq(flushq(p));
}

// The sum of two flushed lanes is tiny only when it is exact, so flushing the IEEE sum is exact.
inline float32x4_t addq(float32x4_t a, float32x4_t b) { return defaultNaNq(flushq(vaddq_f32(flushq(a), flushq(b)))); }

// SIMDe forms integer lane products through signed lanes, whose overflow is undefined, so off ARM
// they are computed on unsigned compiler vectors of element type E.
template <typename V, typename E, typename In>
inline V unsignedProduct(In a, In b) {
  typedef E Lanes __attribute__((vector_size(16)));
  static_assert(sizeof(Lanes) == sizeof(V) && sizeof(In) == sizeof(V), "16-byte lanes");
  Lanes x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  x *= y;
  V r;
  std::memcpy(&r, &x, sizeof r);
  return r;
}
inline uint16x8_t mull_u8(uint8x8_t a, uint8x8_t b) {
  return unsignedProduct<uint16x8_t, uint16_t>(vmovl_u8(a), vmovl_u8(b));
}
inline uint32x4_t mull_u16(uint16x4_t a, uint16x4_t b) {
  return unsignedProduct<uint32x4_t, uint32_t>(vmovl_u16(a), vmovl_u16(b));
}
inline uint32x4_t mulq_u32(uint32x4_t a, uint32x4_t b) { return unsignedProduct<uint32x4_t, uint32_t>(a, b); }

// The saturated high half of 2 a b: SIMDe doubles by shifting negative products left, which is
// undefined; a b >> 15 is the same value, saturated by the narrowing.
inline int16x8_t qdmulhq_s16(int16x8_t a, int16x8_t b) {
  return vcombine_s16(vqshrn_n_s32(vmull_s16(vget_low_s16(a), vget_low_s16(b)), 15),
                      vqshrn_n_s32(vmull_s16(vget_high_s16(a), vget_high_s16(b)), 15));
}
// The same for 32-bit lanes, whose SIMDe form shifts negative 64-bit products left.
inline int32x4_t qdmulhq_s32(int32x4_t a, int32x4_t b) {
  return vcombine_s32(vqshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), 31),
                      vqshrn_n_s64(vmull_s32(vget_high_s32(a), vget_high_s32(b)), 31));
}

// SIMDe's conversion emulates ARM's saturation with extra steps in every lane; here the compiler's
// vectors truncate the lanes in range (others and NaN as 0) and the limits are set afterwards.
inline int32x4_t roundq_s32(float32x4_t s) {
  typedef float F __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));
  F x;
  std::memcpy(&x, &s, sizeof x);
  const F in = ((x >= -2147483648.0f) & (x < 2147483648.0f)) ? x : F{};
  const I t = __builtin_convertvector(in, I);
  const F frac = in - __builtin_convertvector(t, F);
  I r = t + __builtin_convertvector(frac + frac, I);
  r = x >= 2147483648.0f ? I{} + INT32_MAX : r;
  r = x < -2147483648.0f ? I{} + INT32_MIN : r;
  int32x4_t v;
  std::memcpy(&v, &r, sizeof v);
  return v;
}

// VCVT.S32.F32: truncated toward zero, saturated to 32 bits, NaN gives 0.
inline int32x4_t cvtq_s32_f32(float32x4_t s) {
  typedef float F __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));
  F x;
  std::memcpy(&x, &s, sizeof x);
  const F in = ((x >= -2147483648.0f) & (x < 2147483648.0f)) ? x : F{};
  I r = __builtin_convertvector(in, I);
  r = x >= 2147483648.0f ? I{} + INT32_MAX : r;
  r = x < -2147483648.0f ? I{} + INT32_MIN : r;
  int32x4_t v;
  std::memcpy(&v, &r, sizeof v);
  return v;
}

// Scaling by 2^N is exact (an overflow to infinity saturates all the same).
template <int N>
inline int32x4_t cvtq_n_s32_f32(float32x4_t s) {
  return cvtq_s32_f32(vmulq_f32(s, vdupq_n_f32(float(1 << N))));
}
#endif

// The library's rounding (half away from zero, NaN gives 0) of lanes saturated to 16 bits. For
// x >= 0, trunc(2x) = 2n + h with h = 1 exactly when the fraction of x is at least one half, so
// (trunc(2x) + 1) >> 1 = n + h; for x < 0 the same holds of -x with (trunc(2x) - 1 + 1) >> 1. The
// halving adds do not overflow, and a saturated trunc(2x) keeps the result beyond 16 bits.
inline uint16x4_t roundq_u16(float32x4_t x) { return vqrshrun_n_s32(cvtq_n_s32_f32<1>(x), 1); }
inline int16x4_t roundq_s16(float32x4_t x) {
  const int32x4_t t = cvtq_n_s32_f32<1>(x);
  return vqmovn_s32(vrhaddq_s32(t, vshrq_n_s32(t, 31)));
}

}  // namespace neon_exact
}  // namespace qor

// Reciprocal estimate (VRECPE.F32) and lane subtraction.
//
// The estimate is the one the architecture defines: the operand's fraction selects one of 256
// slots of [0.5, 1), whose midpoint's reciprocal is rounded to a multiple of 1/256 in [1, 2); the
// exponent is mirrored. Advanced SIMD flushes: a zero or subnormal operand gives an infinity, an
// operand of magnitude 2^126 or more (whose estimate would be subnormal) or an infinity gives a
// zero, both of the operand's sign; every NaN gives the default NaN. SIMDe uses 1/x instead.
namespace qor {
namespace neon_exact {

inline float recpe(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  const uint32_t sign = u & 0x80000000u, exponent = (u >> 23) & 0xFFu, fraction = u & 0x7FFFFFu;
  uint32_t r;
  if (exponent == 0xFFu) {
    r = fraction != 0 ? 0x7FC00000u : sign;
  } else if (exponent == 0) {
    r = sign | 0x7F800000u;
  } else if (exponent >= 253) {
    r = sign;
  } else {
    // The operand scaled into [0.5, 1), then the estimate of its slot as the architecture gives it.
    const double scaled = 0.5 + double(fraction) * (1.0 / 16777216.0);
    const int q = int(scaled * 512.0);
    const double reciprocal = 1.0 / ((double(q) + 0.5) / 512.0);
    const int s = int(256.0 * reciprocal + 0.5);
    r = sign | ((253 - exponent) << 23) | (uint32_t(s - 256) << 15);
  }
  float f;
  std::memcpy(&f, &r, sizeof f);
  return f;
}

inline float sub(float a, float b) { return add(a, -b); }

#if QOR_NATIVE_NEON
inline float32x4_t recpeq(float32x4_t x) { return vrecpeq_f32(x); }
inline float32x4_t subq(float32x4_t a, float32x4_t b) { return vsubq_f32(a, b); }
#else
// The slot's estimate s/256 has s = round(2^18 / (2q + 1)) for slot q of 256..511. The quotient
// is never within 1/2046 of a half-integer (2^19 has no odd factor), so a float division and a
// truncation of s + 0.5 give it exactly.
inline float32x4_t recpeq(float32x4_t x) {
  typedef uint32_t U __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));
  typedef float F __attribute__((vector_size(16)));
  U u;
  std::memcpy(&u, &x, sizeof u);
  const U sign = u & 0x80000000u, exponent = (u >> 23) & 0xFFu;
  const F divisor = __builtin_convertvector(((u >> 14) & 0x1FEu) + 513u, F);
  const U s = U(__builtin_convertvector(262144.0f / divisor + 0.5f, I));
  const U estimate = sign | ((253u - exponent) << 23) | ((s - 256u) << 15);
  const U special = exponent == 0xFFu ? ((u & 0x7FFFFFu) != 0 ? U{} + 0x7FC00000u : sign)
                                       : exponent == 0 ? sign | 0x7F800000u : sign;
  const U r = exponent - 1u < 252u ? estimate : special;
  float32x4_t v;
  std::memcpy(&v, &r, sizeof v);
  return v;
}

inline float32x4_t subq(float32x4_t a, float32x4_t b) { return addq(a, vnegq_f32(b)); }
#endif

// VMLA.F32 and VMLS.F32: acc + a b and acc - a b with the product rounded (and flushed) before the
// sum, as a lane product and a lane sum give them.
#if QOR_NATIVE_NEON
inline float32x4_t mlaq(float32x4_t acc, float32x4_t a, float32x4_t b) { return vmlaq_f32(acc, a, b); }
inline float32x4_t mlsq(float32x4_t acc, float32x4_t a, float32x4_t b) { return vmlsq_f32(acc, a, b); }
#else
inline float32x4_t mlaq(float32x4_t acc, float32x4_t a, float32x4_t b) { return addq(acc, mulq(a, b)); }
inline float32x4_t mlsq(float32x4_t acc, float32x4_t a, float32x4_t b) { return subq(acc, mulq(a, b)); }
#endif

}  // namespace neon_exact
}  // namespace qor

// Float lanes ordered as integers, the same in both builds (NEON float compares flush subnormals).
namespace qor {
namespace neon_exact {

// Floats as signed integers in the order of their values, so that compares of floats are exact
// integer ones (float compares flush subnormals on NEON, and GCC splits them into scalar ones): the
// magnitude, negated for a set sign bit, so -0 and +0 both become 0. For a negative float,
// -magnitude = 2^31 - bits modulo 2^32.
inline int32x4_t floatOrderKey(float32x4_t v) {
  const int32x4_t bits = vreinterpretq_s32_f32(v);
  const uint32x4_t negative = vreinterpretq_u32_s32(vshrq_n_s32(bits, 31));
  return vbslq_s32(negative, vsubq_s32(vdupq_n_s32(INT32_MIN), bits), bits);
}

// Lanes where a or b is a NaN: twice the bits (the sign shifted out) above twice infinity's.
inline uint32x4_t eitherNaN(float32x4_t a, float32x4_t b) {
  const uint32x4_t a2 = vshlq_n_u32(vreinterpretq_u32_f32(a), 1), b2 = vshlq_n_u32(vreinterpretq_u32_f32(b), 1);
  return vcgtq_u32(vmaxq_u32(a2, b2), vdupq_n_u32(0xFF000000u));
}

}  // namespace neon_exact
}  // namespace qor

#endif
