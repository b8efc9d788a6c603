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

// The table entry round(n / x) of each lane, x in 0..255 (lane value 0 gives some number, which
// the callers multiply by 0). The float quotient after two Newton steps is within 0.5 of n / x,
// so its truncation is the rounded quotient or one below it, and the remainder tells which.
struct LaneDivider {
  explicit LaneDivider(int n_) : nf(vdupq_n_f32(float(n_))), n(vdupq_n_s32(n_)), one(vdupq_n_u32(1)) {}
  int32x4_t operator()(uint32x4_t x) const {
    x = vmaxq_u32(x, one);
    const float32x4_t xf = vcvtq_f32_u32(x);
    float32x4_t r = vrecpeq_f32(xf);
    r = vmulq_f32(r, vrecpsq_f32(xf, r));
    r = vmulq_f32(r, vrecpsq_f32(xf, r));
    const int32x4_t q = vcvtq_s32_f32(vmulq_f32(r, nf));
    const int32x4_t xi = vreinterpretq_s32_u32(x);
    const int32x4_t rem = vmlsq_s32(n, q, xi);
    return vsubq_s32(q, vreinterpretq_s32_u32(vcgtq_s32(vaddq_s32(rem, rem), xi)));
  }
  float32x4_t nf;
  int32x4_t n;
  uint32x4_t one;
};

struct HsvLanes {
  HsvLanes() : sat(kSatScale), hue(kHueScale), range(vdupq_n_s32(HUE_RANGE)) {}
  LaneDivider sat, hue;
  int32x4_t range;
};

// Hue of four lanes from the numerator h and diff: (h·hue[diff] + 2048) >> 12, plus 180 below 0.
inline int32x4_t hueLanes(int16x4_t h, uint16x4_t diff, const HsvLanes& k) {
  const int32x4_t q = vrshrq_n_s32(vmulq_s32(vmovl_s16(h), k.hue(vmovl_u16(diff))), HSV_SHIFT);
  return vaddq_s32(q, vandq_s32(vshrq_n_s32(q, 31), k.range));
}

// Saturation of four lanes: (diff·sat[v] + 2048) >> 12.
inline uint16x4_t satLanes(uint16x4_t diff, uint16x4_t v, const HsvLanes& k) {
  const int32x4_t d = vreinterpretq_s32_u32(vmovl_u16(diff));
  return vmovn_u32(vreinterpretq_u32_s32(vrshrq_n_s32(vmulq_s32(d, k.sat(vmovl_u16(v))), HSV_SHIFT)));
}

// Eight pixels of b, g, r, v, diff and the masks "v is r" and "v is g, not r".
inline void hsvHalf(uint8x8_t b, uint8x8_t g, uint8x8_t r, uint8x8_t v, uint8x8_t diff, uint8x8_t isR,
                    uint8x8_t isG, const HsvLanes& k, uint8x8_t& hOut, uint8x8_t& sOut) {
  // The numerators as 16-bit two's complement: g - b; b - r + 2·diff; r - g + 4·diff.
  const uint16x8_t fromR = vsubl_u8(g, b);
  const uint16x8_t fromG = vaddq_u16(vsubl_u8(b, r), vshll_n_u8(diff, 1));
  const uint16x8_t fromB = vaddq_u16(vsubl_u8(r, g), vshll_n_u8(diff, 2));
  const uint16x8_t maskR = vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(isR)));
  const uint16x8_t maskG = vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(isG)));
  const int16x8_t h = vreinterpretq_s16_u16(vbslq_u16(maskR, fromR, vbslq_u16(maskG, fromG, fromB)));
  const uint16x8_t d16 = vmovl_u8(diff), v16 = vmovl_u8(v);
  const int32x4_t h0 = hueLanes(vget_low_s16(h), vget_low_u16(d16), k);
  const int32x4_t h1 = hueLanes(vget_high_s16(h), vget_high_u16(d16), k);
  hOut = vqmovun_s16(vcombine_s16(vmovn_s32(h0), vmovn_s32(h1)));
  const uint16x4_t s0 = satLanes(vget_low_u16(d16), vget_low_u16(v16), k);
  const uint16x4_t s1 = satLanes(vget_high_u16(d16), vget_high_u16(v16), k);
  sOut = vqmovn_u16(vcombine_u16(s0, s1));
}

template <int scn, int blueIdx>
void hsvRow(const uchar* src, uchar* dst, int n) {
  const HsvLanes k;
  int i = 0;
  for (; i + 16 <= n; i += 16, src += 16 * scn, dst += 48) {
    const Planes3 p = loadPlanes3<scn>(src);
    const uint8x16_t b = blueIdx == 0 ? p.c0 : p.c2, g = p.c1, r = blueIdx == 0 ? p.c2 : p.c0;
    const uint8x16_t v = vmaxq_u8(vmaxq_u8(b, g), r);
    const uint8x16_t diff = vsubq_u8(v, vminq_u8(vminq_u8(b, g), r));
    const uint8x16_t isR = vceqq_u8(v, r);
    const uint8x16_t isG = vbicq_u8(vceqq_u8(v, g), isR);
    uint8x8_t h0, s0, h1, s1;
    hsvHalf(vget_low_u8(b), vget_low_u8(g), vget_low_u8(r), vget_low_u8(v), vget_low_u8(diff), vget_low_u8(isR),
            vget_low_u8(isG), k, h0, s0);
    hsvHalf(vget_high_u8(b), vget_high_u8(g), vget_high_u8(r), vget_high_u8(v), vget_high_u8(diff),
            vget_high_u8(isR), vget_high_u8(isG), k, h1, s1);
    const uint8x16x3_t o = {{vcombine_u8(h0, h1), vcombine_u8(s0, s1), v}};
    vst3q_u8(dst, o);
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
