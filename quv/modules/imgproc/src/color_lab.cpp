// sRGB to CIE L*a*b* (D65): 8-bit in fixed point from two tables, float through the spline of the
// decoding curve and pow.
#include <algorithm>
#include <cmath>

#include "color_cvt.hpp"
#include "platform/neon.h"
#include "quv/base/numeric.hpp"
#include "quv/base/saturate.hpp"
#include "quv/imgproc/color_tables.hpp"

namespace qor {

namespace {

// LAB_SHIFT is the scale of the integer matrix weights (4096), LAB_SHIFT2 that of the f values in
// cbrtTab_b (32768).
enum { LAB_SHIFT = 12, LAB_SHIFT2 = 15 };

// Linear R, G, B to X, Y, Z, and the white point.
const float kRgbToXyz[9] = {0.412453f, 0.357580f, 0.180423f, 0.212671f, 0.715160f,
                            0.072169f, 0.019334f, 0.119193f, 0.950227f};
const float kWhite[3] = {0.950456f, 1.f, 1.088754f};

const float kThirdF = 0.33333334f;

// The sRGB decoding curve of x in [0, 1] above its linear toe, in double, rounded to single.
float decodeAboveToe(float x) { return float(std::pow((double(x) + 0.055) * 0.9478672985781991, 2.4)); }

ushort toU16(float v) { return saturate_cast<ushort>(v); }

void initLabTabs(LabTabs& t) {
  // One value more than there are pieces, because splineBuild reads f[n], the right end of the
  // last piece.
  float g[LAB_GAMMA_PIECES + 1];
  for (int i = 0; i <= LAB_GAMMA_PIECES; ++i) {
    const float x = float(i) * 0.0009765625f;
    g[i] = x <= 0.04045f ? x * 0.07739938f : decodeAboveToe(x);
  }
  splineBuild(g, LAB_GAMMA_PIECES, t.gammaSpline);

  for (int i = 0; i < 256; ++i) {
    const float x = float(i) * 0.003921569f;
    // Linear 1.0 is stored as 2040 = 8·255; 157.89473 is 2040 / 12.92, the linear toe in that
    // scale.
    t.gammaTab_b[i] = toU16(x <= 0.04045f ? x * 157.89473f : decodeAboveToe(x) * 2040.f);
  }
  for (int i = 0; i < LAB_CBRT_SIZE; ++i) {
    // The index counts in 1/2040, the scale of gammaTab_b, so a weighted sum of its entries
    // indexes this table directly. White lands on index 2040, where f = 1 and the entry is 32768.
    const float x = float(i) * 0.0004901961f;
    const float f = x < 0.008856f ? x * 7.787f + 0.13793103f : cubeRoot(x);
    t.cbrtTab_b[i] = toU16(f * 32768.f);
  }
}

// Row k of the matrix over the white point, in single precision, placed so that position 3k + c
// weighs channel c.
template <typename T, typename Round>
void labCoeffs(T* coeffs, int blueIdx, Round round) {
  // blueIdx ^ 2 is the place of red. With blueIdx 0 the X row becomes 0.1898, 0.3762, 0.4340 for
  // B, G, R, which RGB2Lab_b rounds to 778, 1541, 1777, together 4096.
  for (int k = 0; k < 3; ++k) {
    const float* row = kRgbToXyz + 3 * k;
    coeffs[3 * k + (blueIdx ^ 2)] = round(row[0] / kWhite[k]);
    coeffs[3 * k + 1] = round(row[1] / kWhite[k]);
    coeffs[3 * k + blueIdx] = round(row[2] / kWhite[k]);
  }
}

// L, a, b of the three table values f(X), f(Y), f(Z), clamped to 0..255.
inline void labFromF(int fX, int fY, int fZ, uchar* d) {
  // L is stretched from 0..100 to 0..255: 296 is 116·2.55 rounded, and 1320550 is 16·2.55·32768
  // less the rounding half 16384. In a and b, 4210688 is the offset 128·32768 plus that half, so
  // grey, with three equal f values, gives 128. White has fY = 32768 and L = 8378778 >> 15 = 255.
  const int L = (296 * fY - 1320550) >> LAB_SHIFT2;
  const int a = (500 * (fX - fY) + 4210688) >> LAB_SHIFT2;
  const int b = (200 * (fY - fZ) + 4210688) >> LAB_SHIFT2;
  d[0] = clampToDepth<uchar>(L);
  d[1] = clampToDepth<uchar>(a);
  d[2] = clampToDepth<uchar>(b);
}

// Four lanes of (c0·s0 + c1·s1 + c2·s2 + 2048) >> 12.
inline uint16x4_t labIndex(uint16x4_t s0, uint16x4_t s1, uint16x4_t s2, uint16x4_t c0, uint16x4_t c1,
                           uint16x4_t c2) {
  // With weights summing to 4096 and inputs up to 2040 the sum stays near 8.4 million, and the
  // result is again at most 2040, a valid index for cbrtTab_b.
  uint32x4_t acc = vmull_u16(s0, c0);
  acc = vmlal_u16(acc, s1, c1);
  acc = vmlal_u16(acc, s2, c2);
  return vrshrn_n_u32(acc, LAB_SHIFT);
}

// Four lanes of (k·(p - q) + bias) >> 15 (k·p + bias for L with q = 0), saturated to 0..65535.
inline uint16x4_t labTerm(uint16x4_t p, uint16x4_t q, int32x4_t k, int32x4_t bias) {
  // The widening subtraction wraps when p < q, and reading it as signed restores the difference:
  // 4520 - 32768 becomes -28248.
  const int32x4_t d = vreinterpretq_s32_u32(vsubl_u16(p, q));
  return vqmovun_s32(vshrq_n_s32(vmlaq_s32(bias, d, k), LAB_SHIFT2));
}

// The row loop below is written for two halves of 8 pixels, each of two groups of 4, so this value
// can't change alone.
enum { LAB_BLOCK = 16 };

// Blocks of 16 pixels: the table look-ups run as plain scalar loops over small interleaved arrays,
// the arithmetic between and after them on vectors.
template <int scn>
void labRow8u(const uchar* src, uchar* dst, int n, const int* C, const LabTabs& t) {
  uint16x4_t c[9];
  // The cast loses nothing: the matrix entries are all positive and the scaled weights are below
  // 65536.
  for (int j = 0; j < 9; ++j) c[j] = vdup_n_u16(ushort(C[j]));
  const int32x4_t kL = vdupq_n_s32(296), kA = vdupq_n_s32(500), kB = vdupq_n_s32(200);
  const int32x4_t biasL = vdupq_n_s32(-1320550), biasAB = vdupq_n_s32(4210688);
  const uint16x4_t zero = vdup_n_u16(0);
  const ushort* gamma = t.gammaTab_b;
  const ushort* cbrt = t.cbrtTab_b;
  // Channel values of pixel j at 3j, 3j + 1, 3j + 2.
  alignas(16) ushort buf[3 * LAB_BLOCK];
  int i = 0;
  for (; i + LAB_BLOCK <= n; i += LAB_BLOCK, src += LAB_BLOCK * scn, dst += LAB_BLOCK * 3) {
    if (scn == 3) {
#pragma GCC unroll 16
      for (int k = 0; k < 3 * LAB_BLOCK; ++k) buf[k] = gamma[src[k]];
    } else {
      // The fourth channel is skipped, so buf has the same three-value layout for both source
      // formats.
      for (int j = 0; j < LAB_BLOCK; ++j) {
        buf[3 * j] = gamma[src[4 * j]];
        buf[3 * j + 1] = gamma[src[4 * j + 1]];
        buf[3 * j + 2] = gamma[src[4 * j + 2]];
      }
    }
    // buf is reused in place: X, Y, Z indices replace the channel values of the same four pixels,
    // and the next loop replaces them with f(X), f(Y), f(Z).
    for (int j = 0; j < 3 * LAB_BLOCK; j += 12) {
      const uint16x4x3_t s3 = vld3_u16(buf + j);
      uint16x4x3_t x3;
      x3.val[0] = labIndex(s3.val[0], s3.val[1], s3.val[2], c[0], c[1], c[2]);
      x3.val[1] = labIndex(s3.val[0], s3.val[1], s3.val[2], c[3], c[4], c[5]);
      x3.val[2] = labIndex(s3.val[0], s3.val[1], s3.val[2], c[6], c[7], c[8]);
      vst3_u16(buf + j, x3);
    }
#pragma GCC unroll 16
    for (int k = 0; k < 3 * LAB_BLOCK; ++k) buf[k] = cbrt[buf[k]];
    uint16x8_t L[2], A[2], B[2];
    for (int h = 0; h < 2; ++h) {
      uint16x4_t l[2], a[2], b[2];
      for (int q = 0; q < 2; ++q) {
        const uint16x4x3_t f = vld3_u16(buf + 24 * h + 12 * q);
        l[q] = labTerm(f.val[1], zero, kL, biasL);
        a[q] = labTerm(f.val[0], f.val[1], kA, biasAB);
        b[q] = labTerm(f.val[1], f.val[2], kB, biasAB);
      }
      L[h] = vcombine_u16(l[0], l[1]);
      A[h] = vcombine_u16(a[0], a[1]);
      B[h] = vcombine_u16(b[0], b[1]);
    }
    for (int h = 0; h < 2; ++h) {
      uint8x8x3_t o;
      // The second half of the clamp: labTerm has already turned negatives into 0, and this
      // narrowing caps at 255, which matches clampToDepth in labFromF.
      o.val[0] = vqmovn_u16(L[h]), o.val[1] = vqmovn_u16(A[h]), o.val[2] = vqmovn_u16(B[h]);
      vst3_u8(dst + 24 * h, o);
    }
  }
  // The remaining 0 to 15 pixels use the same tables, weights and rounding one at a time, so a
  // pixel's result does not depend on its place in the row.
  for (; i < n; ++i, src += scn, dst += 3) {
    const int s0 = t.gammaTab_b[src[0]], s1 = t.gammaTab_b[src[1]], s2 = t.gammaTab_b[src[2]];
    const int half = 1 << (LAB_SHIFT - 1);
    const int fX = t.cbrtTab_b[(C[0] * s0 + C[1] * s1 + C[2] * s2 + half) >> LAB_SHIFT];
    const int fY = t.cbrtTab_b[(C[3] * s0 + C[4] * s1 + C[5] * s2 + half) >> LAB_SHIFT];
    const int fZ = t.cbrtTab_b[(C[6] * s0 + C[7] * s1 + C[8] * s2 + half) >> LAB_SHIFT];
    labFromF(fX, fY, fZ, dst);
  }
}

// [0, 1], NaN to 0.
inline float clip01(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; }

// Values at or below the threshold, negative ones included, take the straight line, so pow gets a
// positive base.
inline float labF(float v) {
  return v > 0.008856f ? float(std::pow(double(v), 0.3333333432674408)) : v * 7.787f + 0.13793103f;
}

}  // namespace

// Cubic pieces through the n + 1 values f[0..n] at unit spacing; tab takes 4·n floats, constant
// term first. The first loop is the forward elimination of a tridiagonal system and parks its
// factors in slots 0 and 1 of each piece.
void splineBuild(const float* f, int n, float* tab) {
  std::fill(tab, tab + 4 * n, 0.f);
  for (int i = 1; i < n - 1; ++i) {
    const float l = 1.f / (4.f - tab[4 * (i - 1)]);
    const float t = (f[i - 1] + f[i + 1]) - (f[i] + f[i]);
    tab[4 * i] = l;
    tab[4 * i + 1] = (t * 3.f - tab[4 * (i - 1) + 1]) * l;
  }
  float cn = 0.f;
  // Back substitution runs downwards because piece i needs c of piece i + 1, and it must read the
  // parked slots before overwriting them. c is 0 at i = 0 and i = n - 1, so the last piece is a
  // straight line.
  for (int i = n - 1; i >= 0; --i) {
    const float c = tab[4 * i + 1] - cn * tab[4 * i];
    const float b = (f[i + 1] - f[i]) - (c * 2.f + cn) * kThirdF;
    const float d = (cn - c) * kThirdF;
    tab[4 * i] = f[i];
    tab[4 * i + 1] = b;
    tab[4 * i + 2] = c;
    tab[4 * i + 3] = d;
    cn = c;
  }
}

float splineInterpolate(float x, const float* tab, int n) {
  // x is measured in pieces. The last piece also serves x = n, with a local offset of 1 that
  // reaches f[n]; comparing before the cast keeps out-of-range values away from int(x).
  const int ix = x >= float(n - 1) ? n - 1 : x > 0.f ? int(x) : 0;
  x -= float(ix);
  tab += 4 * ix;
  return ((tab[3] * x + tab[2]) * x + tab[1]) * x + tab[0];
}

// Built on the first call, once even if threads race for it, and constant afterwards; converters
// can therefore keep a plain pointer to it.
const LabTabs& labTabs() {
  static const LabTabs tabs = [] {
    LabTabs t;
    initLabTabs(t);
    return t;
  }();
  return tabs;
}

RGB2Lab_b::RGB2Lab_b(int _scn, int blueIdx) : scn(_scn), tabs(&labTabs()) {
  labCoeffs(coeffs, blueIdx, [](float v) { return roundHalfAway(double(v) * (1 << LAB_SHIFT)); });
}

void RGB2Lab_b::operator()(const uchar* src, uchar* dst, int n) const {
  if (scn == 3)
    labRow8u<3>(src, dst, n, coeffs, *tabs);
  else
    labRow8u<4>(src, dst, n, coeffs, *tabs);
}

RGB2Lab_f::RGB2Lab_f(int _scn, int blueIdx) : scn(_scn), tabs(&labTabs()) {
  labCoeffs(coeffs, blueIdx, [](float v) { return v; });
}

void RGB2Lab_f::operator()(const float* src, float* dst, int n) const {
  const float* spline = tabs->gammaSpline;
  const float* C = coeffs;
  for (int i = 0; i < n; ++i, src += scn, dst += 3) {
    float v[3];
    // All three channels are decoded before dst is written, so converting in place works for
    // three-channel rows.
    for (int c = 0; c < 3; ++c) v[c] = splineInterpolate(clip01(src[c]) * float(LAB_GAMMA_PIECES), spline, LAB_GAMMA_PIECES);
    const float X = C[0] * v[0] + C[1] * v[1] + C[2] * v[2];
    const float Y = C[3] * v[0] + C[4] * v[1] + C[5] * v[2];
    const float Z = C[6] * v[0] + C[7] * v[1] + C[8] * v[2];
    const float FX = labF(X), FY = labF(Y), FZ = labF(Z);
    // The two branches meet at the threshold, both giving about 8.0 there; white gives 116 - 16 =
    // 100.
    dst[0] = Y > 0.008856f ? 116.f * FY - 16.f : 903.3f * Y;
    dst[1] = 500.f * (FX - FY);
    dst[2] = 200.f * (FY - FZ);
  }
}

}  // namespace qor
