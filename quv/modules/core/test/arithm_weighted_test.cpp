/*
 * Checks the addWeighted row kernels, which compute a * alpha + b * beta + gamma, against scalar
 * references and worked examples. Each test packs the weights into an array of three doubles in
 * the order alpha, beta, gamma and passes its address to the kernel. The working precision depends
 * on the depth: float for 8 and 16 bits, double for 32S and 64F. 32F uses both, with lanes for
 * groups of four and double for the leftover values, so its tests also depend on the row width.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/neon_exact.h"
#include "quv/base/saturate.hpp"
#include "quv/core/arithm_kernels.hpp"
#include "row_kernel_check.hpp"

namespace {

using namespace rowcheck;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One set of weights and one pair of operands, repeated over a row, with a single result expected
// at every position.
struct WeightCase {
  int depth;
  double alpha, beta, gamma, a, b, want;
};

TEST(AddWeightedKernels, Examples) {
  const WeightCase cases[] = {
      {CV_8U, 0.5, 0.5, 0, 1, 2, 2},  // 1.5 goes away from zero
      {CV_8U, 0.5, 0.5, 0, 0, 1, 1},
      {CV_8U, 0.7, 0.3, 0, 1, 36, 12},  // exactly 11.5 in single precision, 11.499999999999998 in double
      {CV_8U, 1, 1, 10, 250, 10, 255},
      {CV_8U, -1, 0, 0, 5, 0, 0},
      {CV_8S, 0.5, 0.5, 0, -1, -2, -2},
      {CV_16U, 1000, 1000, 0, 100, 100, 65535},
      {CV_16S, 0.5, 0.5, 0, -3, -4, -4},
      {CV_16S, 1, 1, -1e5, 0, 0, -32768},
      {CV_32S, 1, 1, 0, 2147483647, 1, 2147483647},
      {CV_32S, 0.5, 0, 0, 3, 0, 2},
      {CV_32S, 0.5, 0, 0, -3, 0, -2},
      {CV_32F, 1, 1, 1, 1, 1, 3},
      {CV_64F, 1, 1, 0, 1e308, 1e308, kInf},
      {CV_8U, kNaN, 1, 0, 5, 5, 0},
      {CV_8S, kNaN, 1, 0, 5, 5, 0},
      {CV_16U, kNaN, 1, 0, 5, 5, 0},
      {CV_16S, kNaN, 1, 0, 5, 5, 0},
      {CV_32S, kNaN, 1, 0, 5, 5, 0},
      {CV_32F, kNaN, 1, 0, 5, 5, kNaN},
  };
  for (const WeightCase& c : cases) {
    const double w[3] = {c.alpha, c.beta, c.gamma};
    // For 32F, width 3 has only single values, while 37 has nine groups of four and one single
    // value. The examples must give the same result in both.
    for (int width : {3, 37}) {
      std::vector<double> r =
          runDepth(qor::addWeightedTab, c.depth, w, std::vector<double>(width, c.a), std::vector<double>(width, c.b));
      // The table expects NaN for 32F, where plain equality would fail. With the same NaN weight
      // the integer depths must give 0.
      for (int x = 0; x < width; x++)
        ASSERT_TRUE(same(r[x], c.want)) << "depth " << c.depth << " weights " << c.alpha << " " << c.beta << " "
                                        << c.gamma << " at " << x << ": got " << r[x];
    }
  }
}

// s = (b * beta + a * alpha), then + gamma unless gamma is zero, every step rounded to W.
template <typename T, typename W>
T refWeighted(T a, T b, const double* w) {
  // The weights are rounded to W before use, so gamma is tested for zero after rounding: 1e-50
  // becomes 0 when W is float and is skipped, but it is added when W is double.
  const W alpha = W(w[0]), beta = W(w[1]), gamma = W(w[2]);
  W s = W(b) * beta + W(a) * alpha;
  if (gamma != 0) s = s + gamma;
  // The only rounding to T happens here, with halves away from zero and clamping: 0.5 * -1 + 0.5 *
  // -2 = -1.5 gives -2 for schar.
  return qor::saturate_cast<T>(s);
}

// 32F: single-precision NEON lanes with the rounded weights while four values remain, the double
// rule on the last (width mod 4) values.
void refWeighted32f(const float* a, const float* b, int width, float* out, const double* w) {
  const int vec = width - width % 4;
  for (int x = 0; x < width; x++) {
    if (x < vec) {
      // Both products and the sum are separate single-precision steps, each with its own rounding
      // and flush to zero. Fusing them would change the last bit of some results.
      float s = qor::neon_exact::add(qor::neon_exact::mul(a[x], float(w[0])), qor::neon_exact::mul(b[x], float(w[1])));
      // The test looks at the double gamma, not the rounded one. 1e-50 therefore still triggers an
      // addition of +0, which turns a sum of -0 into +0.
      out[x] = w[2] != 0 ? qor::neon_exact::add(s, float(w[2])) : s;
    } else {
      out[x] = refWeighted<float, double>(a[x], b[x], w);
    }
  }
}

// W is the working precision of the depth. 32F does not go through here, because no single W
// describes both parts of its row.
template <typename T, typename W>
void checkWeighted(const double* w, const std::string& what) {
  checkKernel<T, T>(
      qor::addWeightedTab[depthOf<T>()], w,
      [w](const T* a, const T* b, int width, T* out) {
        for (int x = 0; x < width; x++) out[x] = refWeighted<T, W>(a[x], b[x], w);
      },
      what);
}

TEST(AddWeightedKernels, EveryDepthMatchesReference) {
  // Among these, 1000 with 1000 drives narrow types into their clamps, and 3e38 with 3e38
  // overflows single precision on operands as small as 1 and 1 while double stays finite. 1 with
  // -1 cancels equal operands and leaves only gamma.
  const double weights[][3] = {{0.5, 0.5, 0},   {0.7, 0.3, 0},       {1, 1, 10},    {-1.3, 2.7, 0.25},
                               {1000, 1000, 0}, {0.1, 0.2, 1e-50},   {kNaN, 1, 0},  {1, 1, -0.0},
                               {3e38, 3e38, 0}, {1e-3, -2e-3, -0.5}, {1e-20, 1, 0}, {1, -1, 1e-30},
                               // Single-precision weights below 2^-103 (normal and subnormal) and at it.
                               {1e-35, 1, 0.5}, {0.25, 1e-40, 0}, {0x1p-103, -0x1p-103, 0x1p-103}};
  for (const auto& w : weights) {
    const std::string what =
        "weights " + std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]);
    checkWeighted<uchar, float>(w, what);
    checkWeighted<schar, float>(w, what);
    checkWeighted<ushort, float>(w, what);
    checkWeighted<short, float>(w, what);
    checkWeighted<int, double>(w, what);
    checkWeighted<double, double>(w, what);
    checkKernel<float, float>(
        qor::addWeightedTab[CV_32F], w,
        [&w](const float* a, const float* b, int width, float* out) { refWeighted32f(a, b, width, out, w); }, what);
  }
}

// 0.1 * 1 + 0.2 * 3 comes to 0.70000005f in lanes and 0.69999999f through double. Width 8 shows
// lanes only, and width 7 switches after the fourth value.
TEST(AddWeightedKernels, Float32StretchesRoundDifferently) {
  const double w[3] = {0.1, 0.2, 0};
  std::vector<float> r8 =
      run<float>(qor::addWeightedTab[CV_32F], w, std::vector<float>(8, 1), std::vector<float>(8, 3));
  for (int x = 0; x < 8; x++) EXPECT_EQ(r8[x], 0.70000005f) << x;
  std::vector<float> r7 =
      run<float>(qor::addWeightedTab[CV_32F], w, std::vector<float>(7, 1), std::vector<float>(7, 3));
  for (int x = 0; x < 7; x++) EXPECT_EQ(r7[x], x < 4 ? 0.70000005f : 0.69999999f) << x;
}

// A zero gamma is never added, in both 32F stretches too, so a sum of -0 stays -0; a non-zero gamma
// is added everywhere, even one that rounds to 0 in single precision.
TEST(AddWeightedKernels, ZeroGammaIsNeverAdded) {
  // Seven values cover both parts of the row. The sum -0 + -0 is -0, and adding +0 to it would
  // give +0, so the sign bit reveals whether gamma was added.
  const std::vector<float> nz(7, -0.0f);
  for (double gamma : {0.0, -0.0}) {
    const double w[3] = {1, 1, gamma};
    for (float v : run<float>(qor::addWeightedTab[CV_32F], w, nz, nz)) EXPECT_TRUE(v == 0 && std::signbit(v));
    for (double v : run<double>(qor::addWeightedTab[CV_64F], w, {-0.0}, {-0.0})) EXPECT_TRUE(v == 0 && std::signbit(v));
  }
  // 1e-50 is non-zero as a double but too small for a float. The 32F results therefore become +0
  // in both parts of the row, while 64F keeps 1e-50 itself.
  const double tiny[3] = {1, 1, 1e-50};
  for (float v : run<float>(qor::addWeightedTab[CV_32F], tiny, nz, nz)) EXPECT_TRUE(v == 0 && !std::signbit(v));
  EXPECT_EQ(run<double>(qor::addWeightedTab[CV_64F], tiny, {-0.0}, {-0.0})[0], 1e-50);
}

// Both builds follow ARMv7: the NEON stretch flushes subnormal inputs, products and sums to zero,
// the single values of the row keep them.
TEST(AddWeightedKernels, Float32VectorStretchFlushesSubnormals) {
  // The smallest normal float. 1.5 * m and m are both normal, but their difference 0.5 * m is
  // subnormal, so the last two cases flush a sum and not an input or a product.
  const float m = std::numeric_limits<float>::min();
  struct Case {
    double alpha, beta, gamma;
    float a, b, tail;
  } cases[] = {
      {1e-20, 0, 0, 1e-20f, 1, float(double(1e-20f) * 1e-20)},  // a product
      {1, 0, 0, 1e-40f, 0, 1e-40f},                             // an input
      {1, -1, 0, 1.5f * m, m, 0.5f * m},                        // the first sum
      {1, 0, -double(m), 1.5f * m, 0, 0.5f * m},                // the sum with gamma
  };
  for (const Case& c : cases) {
    const double w[3] = {c.alpha, c.beta, c.gamma};
    // Five values give four lanes, which must read zero, and one single value, which must equal
    // the subnormal in tail.
    std::vector<float> r =
        run<float>(qor::addWeightedTab[CV_32F], w, std::vector<float>(5, c.a), std::vector<float>(5, c.b));
    for (int x = 0; x < 4; x++) EXPECT_TRUE(same(r[x], 0.0f)) << c.a << " at " << x << ": " << r[x];
    EXPECT_EQ(r[4], c.tail) << c.a;
    // Rules out a tail that is itself zero, which would let the comparison above pass without
    // showing that subnormals are kept.
    EXPECT_NE(r[4], 0.0f) << c.a;
  }
}

TEST(AddWeightedKernels, EmptySizesTouchNothing) {
  const double w[3] = {1, 2, 3};
  checkEmptySizes(qor::addWeightedTab, w, "addWeighted");
}

}  // namespace
