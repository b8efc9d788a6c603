// NEON arithmetic as ARMv7 lanes compute it, bit for bit and without undefined behaviour, in any build.
//
// ARMv7 Advanced SIMD ignores the FPSCR: it always flushes to zero and returns the default NaN.
// A subnormal input counts as a zero of its sign, a result whose exact value lies below the
// smallest normal (tiny before rounding) becomes a zero of its sign, and every NaN result is
// 0x7FC00000. SIMDe computes plain IEEE lanes instead, so off ARM the vector forms below run these
// routines lane by lane; on ARM they are the instructions themselves.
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

// Integer lane products keep the low bits of the product. SIMDe forms them through signed lanes,
// whose overflow is undefined, so off ARM they are computed here in unsigned arithmetic.
#if QOR_NATIVE_NEON
inline float32x4_t mulq(float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); }
inline float32x4_t addq(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
inline uint16x8_t mull_u8(uint8x8_t a, uint8x8_t b) { return vmull_u8(a, b); }
inline uint32x4_t mull_u16(uint16x4_t a, uint16x4_t b) { return vmull_u16(a, b); }
inline uint32x4_t mulq_u32(uint32x4_t a, uint32x4_t b) { return vmulq_u32(a, b); }
#else
template <typename Op>
inline float32x4_t lanewise(float32x4_t a, float32x4_t b, Op op) {
  float x[4], y[4];
  vst1q_f32(x, a);
  vst1q_f32(y, b);
  for (int i = 0; i < 4; i++) x[i] = op(x[i], y[i]);
  return vld1q_f32(x);
}
inline float32x4_t mulq(float32x4_t a, float32x4_t b) { return lanewise(a, b, mul); }
inline float32x4_t addq(float32x4_t a, float32x4_t b) { return lanewise(a, b, add); }
inline uint16x8_t mull_u8(uint8x8_t a, uint8x8_t b) {
  uint8_t x[8], y[8];
  uint16_t r[8];
  vst1_u8(x, a);
  vst1_u8(y, b);
  for (int i = 0; i < 8; i++) r[i] = uint16_t(unsigned(x[i]) * y[i]);
  return vld1q_u16(r);
}
inline uint32x4_t mull_u16(uint16x4_t a, uint16x4_t b) {
  uint16_t x[4], y[4];
  uint32_t r[4];
  vst1_u16(x, a);
  vst1_u16(y, b);
  for (int i = 0; i < 4; i++) r[i] = uint32_t(x[i]) * y[i];
  return vld1q_u32(r);
}
inline uint32x4_t mulq_u32(uint32x4_t a, uint32x4_t b) {
  uint32_t x[4], y[4];
  vst1q_u32(x, a);
  vst1q_u32(y, b);
  for (int i = 0; i < 4; i++) x[i] *= y[i];
  return vld1q_u32(x);
}
#endif

}  // namespace neon_exact
}  // namespace qor

#endif
