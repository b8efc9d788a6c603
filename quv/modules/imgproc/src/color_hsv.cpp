// Colour to HSV: hue 0..179, saturation and value 0..255, from two division tables.
#include <algorithm>

#include "color_cvt.hpp"
#include "color_simd.hpp"
#include "quv/imgproc/color_tables.hpp"

namespace qor {

namespace {

enum { HSV_SHIFT = 12, HUE_RANGE = 180 };
constexpr int kSatScale = 255 << HSV_SHIFT;             // 1044480
constexpr int kHueScale = (HUE_RANGE << HSV_SHIFT) / 6;  // 122880

// round(n / i) half away from zero, in integers: no quotient here is a tie, so it equals the
// rounding of the double quotient.
constexpr int roundedQuotient(int n, int i) { return (2 * n + i) / (2 * i); }

constexpr HsvDivTabs buildHsvDivTabs() {
  HsvDivTabs t{};
  for (int i = 1; i < 256; ++i) {
    t.sat[i] = roundedQuotient(kSatScale, i);
    t.hue[i] = roundedQuotient(kHueScale, i);
  }
  return t;
}

constexpr HsvDivTabs kHsvDivTabs = buildHsvDivTabs();

// 1 / x of four lanes to about 22 bits: the estimate and two Newton steps. Lanes of 0 count as 1
// (every caller multiplies their result by 0).
inline float32x4_t reciprocal(uint32x4_t x, float32x4_t& xf) {
  xf = vcvtq_f32_u32(vmaxq_u32(x, vdupq_n_u32(1)));
  float32x4_t r = vrecpeq_f32(xf);
  r = vmulq_f32(r, vrecpsq_f32(xf, r));
  return vmulq_f32(r, vrecpsq_f32(xf, r));
}

// The saturation table entry round(1044480 / x) of each lane, x in 0..255. n·(1/x) is within 0.5
// of n / x, so its truncation is the rounded quotient or one below, and the remainder tells which.
inline int32x4_t satDivisor(uint32x4_t x) {
  float32x4_t xf;
  const float32x4_t r = reciprocal(x, xf);
  const int32x4_t n = vdupq_n_s32(kSatScale);
  const int32x4_t q = vcvtq_s32_f32(vmulq_f32(r, vcvtq_f32_s32(n)));
  const int32x4_t xi = vcvtq_s32_f32(xf);
  const int32x4_t rem = vmlsq_s32(n, q, xi);
  return vsubq_s32(q, vreinterpretq_s32_u32(vcgtq_s32(vaddq_s32(rem, rem), xi)));
}

// The hue table entry round(122880 / x) of each lane, x in 0..255: no quotient lies within
// 1 / 510 of a half, about 17 times the error of n·(1/x), so adding 0.5 and truncating rounds it.
inline int32x4_t hueDivisor(uint32x4_t x) {
  float32x4_t xf;
  const float32x4_t r = reciprocal(x, xf);
  return vcvtq_s32_f32(vmlaq_f32(vdupq_n_f32(0.5f), r, vdupq_n_f32(float(kHueScale))));
}

// Hue before the wrap and saturation of four lanes, narrowed: (h·hue[diff] + 2048) >> 12 and
// (diff·sat[v] + 2048) >> 12.
inline int16x4_t hueLanes(int16x4_t h, uint16x4_t diff) {
  return vrshrn_n_s32(vmulq_s32(vmovl_s16(h), hueDivisor(vmovl_u16(diff))), HSV_SHIFT);
}
inline uint16x4_t satLanes(uint16x4_t diff, uint16x4_t v) {
  const int32x4_t d = vreinterpretq_s32_u32(vmovl_u16(diff));
  return vreinterpret_u16_s16(vrshrn_n_s32(vmulq_s32(d, satDivisor(vmovl_u16(v))), HSV_SHIFT));
}

// Eight pixels per step.
template <int scn, int blueIdx>
void hsvRow(const uchar* src, uchar* dst, int n) {
  const int16x8_t range = vdupq_n_s16(HUE_RANGE);
  int i = 0;
  for (; i + 8 <= n; i += 8, src += 8 * scn, dst += 24) {
    // The loaded register triple is reused for the store, which keeps GCC from staging it in memory.
    uint8x8x3_t p = loadPixels8<scn>(src);
    const uint8x8_t b = p.val[blueIdx], g = p.val[1], r = p.val[blueIdx ^ 2];
    const uint8x8_t v = vmax_u8(vmax_u8(b, g), r);
    const uint8x8_t diff = vsub_u8(v, vmin_u8(vmin_u8(b, g), r));
    const uint8x8_t isR = vceq_u8(v, r);
    const uint8x8_t isG = vbic_u8(vceq_u8(v, g), isR);
    // The numerators as 16-bit two's complement: g - b; b - r + 2·diff; r - g + 4·diff.
    const uint16x8_t fromR = vsubl_u8(g, b);
    const uint16x8_t fromG = vaddq_u16(vsubl_u8(b, r), vshll_n_u8(diff, 1));
    const uint16x8_t fromB = vaddq_u16(vsubl_u8(r, g), vshll_n_u8(diff, 2));
    const uint16x8_t maskR = vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(isR)));
    const uint16x8_t maskG = vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(isG)));
    const int16x8_t h = vreinterpretq_s16_u16(vbslq_u16(maskR, fromR, vbslq_u16(maskG, fromG, fromB)));
    const uint16x8_t d16 = vmovl_u8(diff), v16 = vmovl_u8(v);
    const uint16x8_t sq = vcombine_u16(satLanes(vget_low_u16(d16), vget_low_u16(v16)),
                                       satLanes(vget_high_u16(d16), vget_high_u16(v16)));
    const uint8x8_t sat8 = vqmovn_u16(sq);
    int16x8_t hq = vcombine_s16(hueLanes(vget_low_s16(h), vget_low_u16(d16)),
                                hueLanes(vget_high_s16(h), vget_high_u16(d16)));
    hq = vaddq_s16(hq, vandq_s16(vshrq_n_s16(hq, 15), range));
    p.val[0] = vqmovun_s16(hq);
    p.val[1] = sat8;
    p.val[2] = v;
    vst3_u8(dst, p);
  }
  const HsvDivTabs& t = kHsvDivTabs;
  for (; i < n; ++i, src += scn, dst += 3) {
    const int b = src[blueIdx], g = src[1], r = src[blueIdx ^ 2];
    const int v = std::max(std::max(b, g), r);
    const int diff = v - std::min(std::min(b, g), r);
    int h = v == r ? g - b : v == g ? b - r + 2 * diff : r - g + 4 * diff;
    h = (h * t.hue[diff] + (1 << (HSV_SHIFT - 1))) >> HSV_SHIFT;
    if (h < 0) h += HUE_RANGE;
    const int s = (diff * t.sat[v] + (1 << (HSV_SHIFT - 1))) >> HSV_SHIFT;
    dst[0] = uchar(std::min(std::max(h, 0), 255));
    dst[1] = uchar(s);
    dst[2] = uchar(v);
  }
}

}  // namespace

const HsvDivTabs& hsvDivTabs() { return kHsvDivTabs; }

void RGB2HSV_b::operator()(const uchar* src, uchar* dst, int n) const {
  if (scn == 3)
    blueIdx == 0 ? hsvRow<3, 0>(src, dst, n) : hsvRow<3, 2>(src, dst, n);
  else
    blueIdx == 0 ? hsvRow<4, 0>(src, dst, n) : hsvRow<4, 2>(src, dst, n);
}

}  // namespace qor
