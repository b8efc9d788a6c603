// Internal to the Jacobi methods: the rotation of two rows, inlined into their sweeps.
#pragma once

#include "platform/neon_exact.h"

namespace qor {

// a' = c a + s b, b' = c b - s a on four lanes of each row (ARMv7 lane arithmetic: each product
// rounded and flushed, then the sum).
struct LaneRotation {
  float32x4_t c, s;
  LaneRotation(float c_, float s_) : c(vdupq_n_f32(c_)), s(vdupq_n_f32(s_)) {}
  void operator()(float32x4_t& a, float32x4_t& b) const {
    const float32x4_t a0 = a;
    a = neon_exact::mlaq(neon_exact::mulq(c, a0), s, b);
    b = neon_exact::mlsq(neon_exact::mulq(c, b), s, a0);
  }
};

// x' = c x + s y, y' = c y - s x; four floats at a time in vector lanes (ARMv7 lane arithmetic),
// the rest in plain IEEE arithmetic.
inline void rotateRows(float* x, float* y, int n, float c, float s) {
  const LaneRotation r(c, s);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    float32x4_t a = vld1q_f32(x + k), b = vld1q_f32(y + k);
    r(a, b);
    vst1q_f32(x + k, a);
    vst1q_f32(y + k, b);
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

// Rows of L elements held in registers while one row meets the others; the float form rotates
// whole vectors (L a multiple of 4), as rotateRows does.
template <typename T, int L>
struct HeldRow;

template <int L>
struct HeldRow<float, L> {
  static_assert(L % 4 == 0, "whole vectors");
  typedef LaneRotation Rotation;
  float32x4_t v[L / 4];
  explicit HeldRow(const float* p) {
    for (int q = 0; q < L / 4; ++q) v[q] = vld1q_f32(p + 4 * q);
  }
  void store(float* p) const {
    for (int q = 0; q < L / 4; ++q) vst1q_f32(p + 4 * q, v[q]);
  }
  void rotate(HeldRow& y, const Rotation& r) {
    for (int q = 0; q < L / 4; ++q) r(v[q], y.v[q]);
  }
};

template <int L>
struct HeldRow<double, L> {
  struct Rotation {
    double c, s;
    Rotation(double c_, double s_) : c(c_), s(s_) {}
  };
  double v[L];
  explicit HeldRow(const double* p) {
    for (int k = 0; k < L; ++k) v[k] = p[k];
  }
  void store(double* p) const {
    for (int k = 0; k < L; ++k) p[k] = v[k];
  }
  void rotate(HeldRow& y, const Rotation& r) {
    for (int k = 0; k < L; ++k) {
      const double a = v[k], b = y.v[k];
      v[k] = r.c * a + r.s * b;
      y.v[k] = r.c * b - r.s * a;
    }
  }
};

}  // namespace qor
