// Plane rotations of two rows, the inner loop of both Jacobi methods.
#include "platform/neon_exact.h"
#include "quv/core/lapack_kernels.hpp"

namespace qor {

void givensRows_32f(float* x, float* y, int n, float c, float s) {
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

void givensRows_64f(double* x, double* y, int n, double c, double s) {
  for (int k = 0; k < n; ++k) {
    const double a = x[k], b = y[k];
    x[k] = c * a + s * b;
    y[k] = c * b - s * a;
  }
}

}  // namespace qor
