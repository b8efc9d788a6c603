// The process-wide tables of the colour conversions, for the converters and for tests that pin
// them. Each set is built once, on first use, safely when several threads reach it at once, and
// only read afterwards.
#pragma once

#include "quv/base/types.hpp"

namespace qor {

// grey = (b[B] + g[G] + r[R]) >> 14: 1868·i, 9617·i and 4899·i + 8192 (the rounding half).
struct GrayCoeffTab {
  int b[256], g[256], r[256];
};
const GrayCoeffTab& grayCoeffTab();

// sat[i] = round(255·4096 / i), hue[i] = round(180·4096 / 6 / i), half away from zero; entry 0 is 0.
struct HsvDivTabs {
  int sat[256], hue[256];
};
const HsvDivTabs& hsvDivTabs();

enum { LAB_GAMMA_PIECES = 1024, LAB_CBRT_SIZE = 3072 };

struct LabTabs {
  // Cubic pieces (a, b, c, d) of the sRGB decoding curve, piece i over [i, i + 1] / 1024.
  float gammaSpline[LAB_GAMMA_PIECES * 4];
  // Decoded 8-bit levels scaled to 0..2040.
  ushort gammaTab_b[256];
  // The Lab function of i / 2040, scaled by 32768.
  ushort cbrtTab_b[LAB_CBRT_SIZE];
};
const LabTabs& labTabs();

// A natural cubic spline through the n + 1 samples f: 4n floats (a, b, c, d) per piece into tab.
void splineBuild(const float* f, int n, float* tab);
// The spline at x (piece int(x) clamped to 0..n-1, t = x - piece).
float splineInterpolate(float x, const float* tab, int n);

}  // namespace qor
