/*
 * Checks the per-depth max and min kernels directly through their tables, without the drivers that
 * normally call them. The typed tests run once for each element type and compare the kernels with
 * a plain scalar rule on random rows, on cut rows and on empty ones. The remaining tests use
 * hand-picked pairs where a wrong signedness, tie or NaN rule changes the answer.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include "quv/core/arithm_kernels.hpp"
#include "quv/test/kernel_fixtures.hpp"

namespace {

using qortest::KnownCase;

// One ordered comparison for every depth: b when it compares >= a (max) or <= a (min), else a.
template <typename T>
T refMax(T a, T b) {
  // The >= matters on ties: for a = +0 and b = -0 it holds and returns -0, where > would return
  // +0. A NaN makes the comparison false and so returns a.
  return b >= a ? b : a;
}
template <typename T>
T refMin(T a, T b) {
  return b <= a ? b : a;
}

template <typename T>
class MinMaxKernels : public ::testing::Test {};
TYPED_TEST_SUITE(MinMaxKernels, qortest::DepthTypes);

// The result is one of the inputs, so NaNs are compared bit for bit too.
TYPED_TEST(MinMaxKernels, MatchScalarRuleOnRandomRows) {
  typedef TypeParam T;
  const int d = qortest::depthOf<T>();
  {
    SCOPED_TRACE("max");
    qortest::expectMatchesRule<T>(qor::maxTab[d], refMax<T>, 50 + d, qortest::Operands::binary, true);
  }
  {
    SCOPED_TRACE("min");
    qortest::expectMatchesRule<T>(qor::minTab[d], refMin<T>, 60 + d, qortest::Operands::binary, true);
  }
}

// Each result depends only on its own pair of values, so where a row is cut must not matter. A
// different rule for the last values of a row would break this.
TYPED_TEST(MinMaxKernels, CuttingARowChangesNothing) {
  const int d = qortest::depthOf<TypeParam>();
  qortest::expectSplitInvariant<TypeParam>(qor::maxTab[d], 70 + d);
  qortest::expectSplitInvariant<TypeParam>(qor::minTab[d], 80 + d);
}

TYPED_TEST(MinMaxKernels, EmptyRowsTouchNothing) {
  const int d = qortest::depthOf<TypeParam>();
  qortest::expectEmptyTouchesNothing(qor::maxTab[d]);
  qortest::expectEmptyTouchesNothing(qor::minTab[d]);
}

// Slot 7 has to exist and be null, because the drivers look up depth 7 there and report "func !=
// 0" instead of calling it.
TEST(MinMaxKernels, TablesHaveNoEighthKernel) {
  EXPECT_EQ(qor::maxTab[7], nullptr);
  EXPECT_EQ(qor::minTab[7], nullptr);
}

// The pairs straddle the sign bit. Read as unsigned, -56 is 200 and would win the max against 100;
// read as signed, 65535 is -1 and would win the min against 1.
TEST(MinMaxKernels, SignednessPerDepth) {
  const KnownCase cases[] = {
      {"max8u 200,100", qor::maxTab[CV_8U], CV_8U, 200, 100, 200},
      {"max8s -56,100", qor::maxTab[CV_8S], CV_8S, -56, 100, 100},
      {"min8s -128,127", qor::minTab[CV_8S], CV_8S, -128, 127, -128},
      {"min16u 65535,1", qor::minTab[CV_16U], CV_16U, 65535, 1, 1},
      {"min16s -1,1", qor::minTab[CV_16S], CV_16S, -1, 1, -1},
      {"max32s min,max", qor::maxTab[CV_32S], CV_32S, INT_MIN, INT_MAX, INT_MAX},
      {"min32s min,max", qor::minTab[CV_32S], CV_32S, INT_MIN, INT_MAX, INT_MIN},
  };
  for (const KnownCase& c : cases) qortest::expectKnownCase(c);
}

// 32F follows the 64F rule at every position: a NaN in either operand gives src1, equal values
// (+0 and -0 too) give src2, and subnormals are ordered, not flushed.
TEST(MinMaxKernels, FloatNanZerosAndSubnormals) {
  const double inf = std::numeric_limits<double>::infinity();
  // Subnormal only as a float; in the 64F pass the same value is an ordinary double.
  const double tiny = FLT_TRUE_MIN;
  for (int depth : {CV_32F, CV_64F}) {
    SCOPED_TRACE(depth);
    const qor::BinaryFunc mx = qor::maxTab[depth], mn = qor::minTab[depth];
    // If a comparison took subnormals as zero, "max subnormal,0" would become a tie and return
    // src2, 0 instead of tiny. "max +0,-subnormal" would likewise return -tiny instead of +0.
    const KnownCase cases[] = {
        {"max 1,NaN", mx, depth, 1, NAN, 1},
        {"max NaN,1", mx, depth, NAN, 1, NAN},
        {"min 1,NaN", mn, depth, 1, NAN, 1},
        {"min NaN,1", mn, depth, NAN, 1, NAN},
        {"max +0,-0", mx, depth, 0.0, -0.0, -0.0},
        {"max -0,+0", mx, depth, -0.0, 0.0, 0.0},
        {"min +0,-0", mn, depth, 0.0, -0.0, -0.0},
        {"min -0,+0", mn, depth, -0.0, 0.0, 0.0},
        {"max 0,subnormal", mx, depth, 0, tiny, tiny},
        {"max subnormal,0", mx, depth, tiny, 0, tiny},
        {"min -subnormal,0", mn, depth, -tiny, 0, -tiny},
        {"min subnormal,-subnormal", mn, depth, tiny, -tiny, -tiny},
        {"max +0,-subnormal", mx, depth, 0.0, -tiny, 0.0},
        {"max -inf,inf", mx, depth, -inf, inf, inf},
        {"min -inf,inf", mn, depth, -inf, inf, -inf},
        {"max -2,-3", mx, depth, -2, -3, -2},
        {"min -2,-3", mn, depth, -2, -3, -3},
    };
    for (const KnownCase& c : cases) qortest::expectKnownCase(c);
  }
}

}  // namespace
