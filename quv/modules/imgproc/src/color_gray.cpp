// Colour to grey: (1868·B + 9617·G + 4899·R + 8192) >> 14.
#include "color_cvt.hpp"
#include "color_simd.hpp"
#include "quv/imgproc/color_tables.hpp"

namespace qor {

namespace {

// The weights sum to 16384 = 1 << 14, so a pixel with equal channels keeps its value: 255 gives
// (255·16384 + 8192) >> 14 = 255.
enum { GRAY_B = 1868, GRAY_G = 9617, GRAY_R = 4899, GRAY_HALF = 1 << 13 };

constexpr GrayCoeffTab buildGrayCoeffTab() {
  GrayCoeffTab t{};
  for (int i = 0; i < 256; ++i) {
    t.b[i] = GRAY_B * i;
    t.g[i] = GRAY_G * i;
    // The rounding half sits in one table only: a pixel adds one entry from each of the three and
    // must be rounded once.
    t.r[i] = GRAY_R * i + GRAY_HALF;
  }
  return t;
}

constexpr GrayCoeffTab kGrayCoeffTab = buildGrayCoeffTab();

// The weights of channels 0-2 split as 256·hi + lo. The lo parts sum to 256, so lo·S fits 16 bits,
// and (256·hi·S + lo·S + 8192) >> 14 = (hi·S + (lo·S >> 8) + 32) >> 6 exactly.
struct GrayWeights {
  uint8x8_t hi0, hi1, hi2, lo0, lo1, lo2;
};

// The weights split into hi 7, 37, 19 and lo 76, 145, 35. White gives hi = 63·255 = 16065 and lo =
// 65280, then (16065 + 255 + 32) >> 6 = 255.
inline uint8x8_t grayHalf(uint8x8_t x0, uint8x8_t x1, uint8x8_t x2, const GrayWeights& w) {
  uint16x8_t hi = vmull_u8(x0, w.hi0);
  hi = vmlal_u8(hi, x1, w.hi1);
  hi = vmlal_u8(hi, x2, w.hi2);
  uint16x8_t lo = vmull_u8(x0, w.lo0);
  lo = vmlal_u8(lo, x1, w.lo1);
  lo = vmlal_u8(lo, x2, w.lo2);
  return vrshrn_n_u16(vsraq_n_u16(hi, lo, 8), 6);
}

template <int scn>
void grayRow(const uchar* src, uchar* dst, int n, const int* const* tab, int w0, int w2) {
  const GrayWeights w = {vdup_n_u8(uchar(w0 >> 8)),     vdup_n_u8(uchar(GRAY_G >> 8)),
                         vdup_n_u8(uchar(w2 >> 8)),     vdup_n_u8(uchar(w0 & 255)),
                         vdup_n_u8(uchar(GRAY_G & 255)), vdup_n_u8(uchar(w2 & 255))};
  int i = 0;
  for (; i + 8 <= n; i += 8, src += 8 * scn) {
    const uint8x8x3_t p = loadPixels8<scn>(src);
    vst1_u8(dst + i, grayHalf(p.val[0], p.val[1], p.val[2], w));
  }
  // The last 0 to 7 pixels go through the tables, with the same result as the vector step.
  for (; i < n; ++i, src += scn) dst[i] = uchar((tab[0][src[0]] + tab[1][src[1]] + tab[2][src[2]]) >> 14);
}

}  // namespace

const GrayCoeffTab& grayCoeffTab() { return kGrayCoeffTab; }

RGB2Gray::RGB2Gray(int _scn, int _blueIdx) : scn(_scn), blueIdx(_blueIdx) {
  // This order must agree with w0 and w2 in operator(), or the tail would weigh red and blue
  // differently from the vector step.
  tab[0] = blueIdx == 0 ? kGrayCoeffTab.b : kGrayCoeffTab.r;
  tab[1] = kGrayCoeffTab.g;
  tab[2] = blueIdx == 0 ? kGrayCoeffTab.r : kGrayCoeffTab.b;
}

void RGB2Gray::operator()(const uchar* src, uchar* dst, int n) const {
  const int w0 = blueIdx == 0 ? GRAY_B : GRAY_R;
  const int w2 = blueIdx == 0 ? GRAY_R : GRAY_B;
  if (scn == 3)
    grayRow<3>(src, dst, n, tab, w0, w2);
  else
    grayRow<4>(src, dst, n, tab, w0, w2);
}

}  // namespace qor
