// Internal to the Jacobi methods: the rotation of two rows, inlined into their sweeps.
#pragma once

#include "platform/neon_exact.h"

namespace qor {

// x' = c x + s y, y' = c y - s x; four floats at a time in vector lanes (ARMv7 lane arithmetic),
// the rest in plain IEEE arithmetic.
inline void rotateRows(float* x, float* y, int n, float c, float s) {
  const float32x4_t vc = vdupq_n_f32(c), vs = vdupq_n_f32(s), vns = vdupq_n_f32(-s);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const float32x4_t a = vld1q_f32(x + k), b = vld1q_f32(y + k);
    vst1q_f32(x + k, neon_exact::addq(neon_exact::mulq(vc, a), neon_exact::mulq(vs, b)));
    vst1q_f32(y + k, neon_exact::addq(neon_exact::mulq(vc, b), neon_exact::mulq(vns, a)));
  }
  for (; k < n; ++k) {
    const float a = x[k], b = y[k];
    x[k] = c * a + s * b;
    y[k] = c * b - s * a;
  }
}

inline void rotateRows(double* x, double* y, int n, double c, double s) {
  for (int k = 0; k < n; ++k) {
    const double a = x[k], b = y[k];
    x[k] = c * a + s * b;
    y[k] = c * b - s * a;
  }
}

}  // namespace qor
