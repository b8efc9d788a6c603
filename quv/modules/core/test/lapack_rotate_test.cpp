/*
 * Runs the Givens row kernels in place on seeded random rows and compares each element with a
 * scalar recomputation from copies taken before the call. The float test needs two rules, chosen
 * by an element's position in the row; the double test applies one rule throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/neon_exact.h"
#include "quv/core/lapack_kernels.hpp"
#include "quv/test/kernel_fixtures.hpp"

using qortest::sameValue;

namespace {

// Redraws until the value is neither NaN nor infinite, so the number of draws taken from rng
// varies.
float finiteFloat(qortest::Rng& rng) {
  for (;;) {
    const float v = qortest::randomValue<float>(rng);
    if (std::isfinite(v)) return v;
  }
}

}  // namespace

// x' = c x + s y, y' = c y - s x: in groups of four as ARMv7 lanes compute (subnormal inputs and
// results flushed), the remaining elements in plain IEEE arithmetic; rows end at every position.
TEST(GivensRows, FloatKernelAgainstItsRule) {
  namespace ne = qor::neon_exact;
  qortest::Rng rng(17);
  // With s = 1e-30, a y of 1e-10 gives the product 1e-40, below the smallest normal float: zero in
  // a lane, subnormal in the tail.
  const float rotations[][2] = {{0.8f, 0.6f}, {0.70710677f, -0.70710677f}, {1.f, 1e-30f}, {-0.28f, 0.96f}};
  for (int n : qortest::kernelWidths())
    for (const auto& r : rotations) {
      const float c = r[0], s = r[1];
      // The extra element, 5, is a sentinel that exposes a write past n.
      std::vector<float> x(n + 1, 5.f), y(n + 1, 5.f);
      for (int k = 0; k < n; ++k) {
        x[k] = finiteFloat(rng);
        y[k] = finiteFloat(rng);
      }
      std::vector<float> x0 = x, y0 = y;
      qor::givensRows_32f(x.data(), y.data(), n, c, s);
      // For n = 7 this is 4: elements 0 to 3 follow the lane rule, 4 to 6 the plain one.
      const int vec = n / 4 * 4;
      for (int k = 0; k < n; ++k) {
        const float a = x0[k], b = y0[k];
        const float wx = k < vec ? ne::add(ne::mul(c, a), ne::mul(s, b)) : c * a + s * b;
        const float wy = k < vec ? ne::add(ne::mul(c, b), ne::mul(-s, a)) : c * b - s * a;
        ASSERT_TRUE(sameValue(x[k], wx)) << n << " " << k;
        ASSERT_TRUE(sameValue(y[k], wy)) << n << " " << k;
      }
      ASSERT_EQ(x[n], 5.f);
      ASSERT_EQ(y[n], 5.f);
    }
}

TEST(GivensRows, DoubleKernelAgainstItsRule) {
  qortest::Rng rng(18);
  for (int n : qortest::kernelWidths()) {
    std::vector<double> x(n), y(n);
    for (int k = 0; k < n; ++k) {
      x[k] = qortest::randomValue<double>(rng);
      y[k] = qortest::randomValue<double>(rng);
    }
    std::vector<double> x0 = x, y0 = y;
    const double c = 0.6, s = -0.8;
    qor::givensRows_64f(x.data(), y.data(), n, c, s);
    for (int k = 0; k < n; ++k) {
      ASSERT_TRUE(sameValue(x[k], c * x0[k] + s * y0[k])) << k;
      ASSERT_TRUE(sameValue(y[k], c * y0[k] - s * x0[k])) << k;
    }
  }
}
