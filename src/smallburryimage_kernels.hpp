// Row kernels of the small blurred images and the lane arithmetic of the edge agreement; the
// tests reach the lanes here to prove the division-free agreement exact.
#pragma once

#include <climits>
#include <cstdint>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/error.hpp"
#include "quv/core/mat.hpp"

namespace kst {
namespace sbi {

// Byte sum and square sum of a matrix (cols x channels bytes a row), modulo 2^32.
struct ByteSums {
  uint32_t sum = 0;
  uint32_t sqSum = 0;
};
ByteSums byteSums(const qor::Mat& m, bool squares);

// Two matrices of one element count and type as rows of bytes (cols x channels a row): one row
// when both are continuous, else their own rows, which needs one shape.
struct RowPairs {
  const uint8_t* a;
  const uint8_t* b;
  size_t stepA, stepB;
  int rows, bytes;
};

inline RowPairs rowPairs(const qor::Mat& img1, const qor::Mat& img2) {
  const int64_t bytes = int64_t(img1.total()) * img1.channels();
  if (img1.isContinuous() && img2.isContinuous() && bytes <= INT_MAX)
    return RowPairs{img1.data, img2.data, 0, 0, bytes > 0 ? 1 : 0, int(bytes)};
  QOR_Invariant(img1.size() == img2.size());
  return RowPairs{img1.data, img2.data, img1.step, img2.step, img1.rows, img1.cols * img1.channels()};
}

// The summed agreement of n two-byte derivative pixels of a and b, modulo 2^32.
uint32_t edgeAgreementRow(const uint8_t* a, const uint8_t* b, int n);

// Every float lane below is normal (inputs at least 1, results above 2^-16) and never a NaN, where
// SIMDe's IEEE lanes and ARMv7's flushing ones give the same bits, so the plain forms serve; the
// reciprocal estimate, the conversions and the integer products take the exact ones.

// One Newton step towards 1/sqrt(p): x (3 - p x x) / 2.
inline float32x4_t rsqrtStep(float32x4_t p, float32x4_t x) {
#if QOR_NATIVE_NEON
  return vmulq_f32(x, vrsqrtsq_f32(vmulq_f32(p, x), x));
#else
  const float32x4_t r = vsubq_f32(vdupq_n_f32(3.f), vmulq_f32(vmulq_f32(p, x), x));
  return vmulq_f32(x, vmulq_f32(r, vdupq_n_f32(0.5f)));
#endif
}

// One Newton step towards 1/s: x (2 - s x).
inline float32x4_t recipStep(float32x4_t s, float32x4_t x) {
#if QOR_NATIVE_NEON
  return vmulq_f32(x, vrecpsq_f32(s, x));
#else
  return vmulq_f32(x, vsubq_f32(vdupq_n_f32(2.f), vmulq_f32(s, x)));
#endif
}

// 1/sqrt(p): the integer estimate 0x5F3759DF - (bits >> 1), then two Newton steps. Multiplying p
// by 4 halves every intermediate exactly, so the error over [1, 4) is the error everywhere.
inline float32x4_t rsqrtLanes(float32x4_t p) {
  const uint32x4_t bits = vreinterpretq_u32_f32(p);
  float32x4_t x = vreinterpretq_f32_u32(vsubq_u32(vdupq_n_u32(0x5F3759DFu), vshrq_n_u32(bits, 1)));
  x = rsqrtStep(p, x);
  return rsqrtStep(p, x);
}

// 1/s: VRECPE, then two Newton steps.
inline float32x4_t recipLanes(float32x4_t s) {
  float32x4_t x = qor::neon_exact::recpeq(s);
  x = recipStep(s, x);
  return recipStep(s, x);
}

// floor(sqrt(p)) for 256 <= p <= 2^30. With |p r^2 - 1| <= 2^-16 + 2^-22 for r = rsqrtLanes(p)
// the estimate p r lies within sqrt(p) (2^-16 + 2^-22 + 2^-23) < 1 of the root, so its
// truncation is the floor or one off it, which one step each way corrects.
inline uint32x4_t isqrtLanes(uint32x4_t p) {
  const float32x4_t pf = vcvtq_f32_u32(p);
  uint32x4_t s = vreinterpretq_u32_s32(qor::neon_exact::cvtq_s32_f32(vmulq_f32(pf, rsqrtLanes(pf))));
  s = vaddq_u32(s, vcgtq_u32(qor::neon_exact::mulq_u32(s, s), p));
  const uint32x4_t t = vaddq_u32(s, vdupq_n_u32(1));
  return vsubq_u32(s, vcleq_u32(qor::neon_exact::mulq_u32(t, t), p));
}

// floor(n 2^16 / s) for n <= s and 16 <= s <= 32768. n 2^16 is exact in a float, and with
// |s r - 1| <= 2^-20 for r = recipLanes(s) the estimate lies within 2^16 (2^-20 + 2^-24) < 1 of
// the quotient, so one step each way corrects its truncation.
inline uint32x4_t fixedQuotientLanes(uint32x4_t n, uint32x4_t s) {
  const uint32x4_t num = vshlq_n_u32(n, 16);
  const float32x4_t est = vmulq_f32(vcvtq_f32_u32(num), recipLanes(vcvtq_f32_u32(s)));
  uint32x4_t q = vreinterpretq_u32_s32(qor::neon_exact::cvtq_s32_f32(est));
  uint32x4_t prod = qor::neon_exact::mulq_u32(q, s);
  const uint32x4_t over = vcgtq_u32(prod, num);
  q = vaddq_u32(q, over);
  prod = vsubq_u32(prod, vandq_u32(over, s));
  return vsubq_u32(q, vcgeq_u32(vsubq_u32(num, prod), s));
}

// The agreement of eight pixel pairs, (dx, dy) de-interleaved, summed pairwise into four lanes.
// A gradient is flat when its squared length is below 16: both flat give 65536, one flat 0,
// neither |g1 . g2| 2^16 / isqrt(|g1|^2 |g2|^2) truncated.
inline uint32x4_t agreement8(uint8x8x2_t a, uint8x8x2_t b) {
  const uint8x8_t bias = vdup_n_u8(128);
  const int16x8_t ax = vreinterpretq_s16_u16(vsubl_u8(a.val[0], bias));
  const int16x8_t ay = vreinterpretq_s16_u16(vsubl_u8(a.val[1], bias));
  const int16x8_t bx = vreinterpretq_s16_u16(vsubl_u8(b.val[0], bias));
  const int16x8_t by = vreinterpretq_s16_u16(vsubl_u8(b.val[1], bias));
  // Squares are at most 2^14 and their sums at most 2^15, so the sums are taken unsigned.
  const uint16x8_t ra = vaddq_u16(vreinterpretq_u16_s16(vmulq_s16(ax, ax)), vreinterpretq_u16_s16(vmulq_s16(ay, ay)));
  const uint16x8_t rb = vaddq_u16(vreinterpretq_u16_s16(vmulq_s16(bx, bx)), vreinterpretq_u16_s16(vmulq_s16(by, by)));
  const uint16x8_t fa = vcltq_u16(ra, vdupq_n_u16(16)), fb = vcltq_u16(rb, vdupq_n_u16(16));
  const int16x8_t anyFlat = vreinterpretq_s16_u16(vorrq_u16(fa, fb));
  const int16x8_t bothFlat = vreinterpretq_s16_u16(vandq_u16(fa, fb));
  const uint32x4_t one = vdupq_n_u32(65536), minP = vdupq_n_u32(256);

  const int32x4_t dotLo = vmlal_s16(vmull_s16(vget_low_s16(ax), vget_low_s16(bx)), vget_low_s16(ay), vget_low_s16(by));
  const int32x4_t dotHi =
      vmlal_s16(vmull_s16(vget_high_s16(ax), vget_high_s16(bx)), vget_high_s16(ay), vget_high_s16(by));
  // Lanes with a flat gradient are replaced below; raising their product keeps them in range.
  const uint32x4_t pLo = vmaxq_u32(qor::neon_exact::mull_u16(vget_low_u16(ra), vget_low_u16(rb)), minP);
  const uint32x4_t pHi = vmaxq_u32(qor::neon_exact::mull_u16(vget_high_u16(ra), vget_high_u16(rb)), minP);
  uint32x4_t lo = fixedQuotientLanes(vreinterpretq_u32_s32(vabsq_s32(dotLo)), isqrtLanes(pLo));
  uint32x4_t hi = fixedQuotientLanes(vreinterpretq_u32_s32(vabsq_s32(dotHi)), isqrtLanes(pHi));
  lo = vbslq_u32(vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(anyFlat))),
                 vandq_u32(vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(bothFlat))), one), lo);
  hi = vbslq_u32(vreinterpretq_u32_s32(vmovl_s16(vget_high_s16(anyFlat))),
                 vandq_u32(vreinterpretq_u32_s32(vmovl_s16(vget_high_s16(bothFlat))), one), hi);
  return vaddq_u32(lo, hi);
}

}  // namespace sbi
}  // namespace kst
