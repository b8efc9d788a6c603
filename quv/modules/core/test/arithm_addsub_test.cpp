/*
 * Checks the add, subtract and absolute-difference kernels that three tables hold by depth. Small
 * scalar functions state the expected result for one pair of values, and the typed tests pass
 * them, with the kernel for the type's depth, to shared fixtures that do the comparing. The plain
 * tests instead give operands and results written out by hand, for the edges that random values
 * seldom reach: clamping, wrap-around, subnormals, signed zeros and NaN. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quv/core/arithm_kernels.hpp"
#include "quv/test/kernel_fixtures.hpp"

namespace {

using qortest::KnownCase;

// Plain statements of each rule: 8- and 16-bit results clamp, 32S wraps, floats are IEEE.
template <typename T>
T clampRef(int64_t v) {
  typedef std::numeric_limits<T> L;
  // The bounds are widened to 64 bits before the comparison, so the value is narrowed only once it
  // fits. For 8U, 200 + 100 arrives as 300 and leaves as 255; for 8S, -129 becomes -128.
  return T(std::min<int64_t>(std::max<int64_t>(v, L::min()), L::max()));
}

template <typename T>
T refAdd(T a, T b) {
  // The floating-point test must come first, since float also has four bytes and would otherwise
  // take the wrapping branch. For 32S the sum is formed in 64 bits because int overflow is
  // undefined: INT_MAX + 1 is 2147483648, which the cast through uint32_t turns into INT_MIN.
  if constexpr (std::is_floating_point<T>::value)
    return a + b;
  else if constexpr (sizeof(T) == 4)
    return T(uint32_t(int64_t(a) + int64_t(b)));
  else
    return clampRef<T>(int64_t(a) + int64_t(b));
}

template <typename T>
T refSub(T a, T b) {
  // The signed 64-bit difference keeps results below zero visible to the clamp even for unsigned
  // types: 5 - 6 in 16U is -1 here and clamps to 0.
  if constexpr (std::is_floating_point<T>::value)
    return a - b;
  else if constexpr (sizeof(T) == 4)
    return T(uint32_t(int64_t(a) - int64_t(b)));
  else
    return clampRef<T>(int64_t(a) - int64_t(b));
}

// 32S: the exact distance, reduced modulo 2^32.
template <typename T>
T refAbsdiff(T a, T b) {
  // Widening before the subtraction keeps llabs from overflowing. In 8S the distance between 127
  // and -128 is 255, which clamps to 127. For floats, fabs also clears the sign of a zero or NaN
  // difference.
  if constexpr (std::is_floating_point<T>::value)
    return std::fabs(a - b);
  else if constexpr (sizeof(T) == 4)
    return T(uint32_t(std::llabs(int64_t(a) - int64_t(b))));
  else
    return clampRef<T>(std::llabs(int64_t(a) - int64_t(b)));
}

template <typename T>
class AddSubKernels : public ::testing::Test {};
TYPED_TEST_SUITE(AddSubKernels, qortest::DepthTypes);

TYPED_TEST(AddSubKernels, MatchScalarRuleOnRandomRows) {
  typedef TypeParam T;
  const int d = qortest::depthOf<T>();
  {
    // Each trace lives in its own braces, so a failure carries the name of one operation only.
    SCOPED_TRACE("add");
    qortest::expectMatchesRule<T>(qor::addTab[d], refAdd<T>, 10 + d);
  }
  {
    SCOPED_TRACE("sub");
    qortest::expectMatchesRule<T>(qor::subTab[d], refSub<T>, 20 + d);
  }
  {
    SCOPED_TRACE("absdiff");
    qortest::expectMatchesRule<T>(qor::absdiffTab[d], refAbsdiff<T>, 30 + d);
  }
}

TYPED_TEST(AddSubKernels, CuttingARowChangesNothing) {
  const int d = qortest::depthOf<TypeParam>();
  // No scalar rule is passed here, so this check does not depend on the reference functions above.
  for (const qor::BinaryFunc* tab : {qor::addTab, qor::subTab, qor::absdiffTab})
    qortest::expectSplitInvariant<TypeParam>(tab[d], 40 + d);
}

TYPED_TEST(AddSubKernels, EmptyRowsTouchNothing) {
  const int d = qortest::depthOf<TypeParam>();
  for (const qor::BinaryFunc* tab : {qor::addTab, qor::subTab, qor::absdiffTab})
    qortest::expectEmptyTouchesNothing(tab[d]);
}

// Index 7 lies just past CV_64F. A null entry there lets a caller that looks up by depth test the
// pointer before calling it.
TEST(AddSubKernels, TablesHaveNoEighthKernel) {
  EXPECT_EQ(qor::addTab[7], nullptr);
  EXPECT_EQ(qor::subTab[7], nullptr);
  EXPECT_EQ(qor::absdiffTab[7], nullptr);
}

TEST(AddSubKernels, SaturationAndWrapAtEveryPosition) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each row gives a label, the kernel, its depth, two operands and the expected result. Absdiff
  // appears with its operands in both orders, as a kernel must not depend on which is larger. In
  // 32F, 3e38 + 3e38 exceeds the largest finite value, about 3.4e38, and so gives infinity.
  const KnownCase cases[] = {
      {"add8u 200+100", qor::addTab[CV_8U], CV_8U, 200, 100, 255},
      {"sub8u 10-20", qor::subTab[CV_8U], CV_8U, 10, 20, 0},
      {"sub8u 10-3", qor::subTab[CV_8U], CV_8U, 10, 3, 7},
      {"sub16u 5-6", qor::subTab[CV_16U], CV_16U, 5, 6, 0},
      {"add8s 100+100", qor::addTab[CV_8S], CV_8S, 100, 100, 127},
      {"add8s -100+-100", qor::addTab[CV_8S], CV_8S, -100, -100, -128},
      {"sub8s -128-1", qor::subTab[CV_8S], CV_8S, -128, 1, -128},
      {"sub8s 127-(-128)", qor::subTab[CV_8S], CV_8S, 127, -128, 127},
      {"add16u 60000+10000", qor::addTab[CV_16U], CV_16U, 60000, 10000, 65535},
      {"add16s 30000+10000", qor::addTab[CV_16S], CV_16S, 30000, 10000, 32767},
      {"sub16s -30000-10000", qor::subTab[CV_16S], CV_16S, -30000, 10000, -32768},
      {"absdiff8u 0,255", qor::absdiffTab[CV_8U], CV_8U, 0, 255, 255},
      {"absdiff16u 65535,0", qor::absdiffTab[CV_16U], CV_16U, 65535, 0, 65535},
      {"absdiff8s 127,-128", qor::absdiffTab[CV_8S], CV_8S, 127, -128, 127},
      {"absdiff8s -128,127", qor::absdiffTab[CV_8S], CV_8S, -128, 127, 127},
      {"absdiff8s -3,5", qor::absdiffTab[CV_8S], CV_8S, -3, 5, 8},
      {"absdiff16s 32767,-32768", qor::absdiffTab[CV_16S], CV_16S, 32767, -32768, 32767},
      {"add32s max+1", qor::addTab[CV_32S], CV_32S, INT_MAX, 1, INT_MIN},
      {"sub32s min-1", qor::subTab[CV_32S], CV_32S, INT_MIN, 1, INT_MAX},
      {"absdiff32s -5,7", qor::absdiffTab[CV_32S], CV_32S, -5, 7, 12},
      {"add32f 3e38+3e38", qor::addTab[CV_32F], CV_32F, 3e38, 3e38, inf},
      {"sub64f -1e308-1e308", qor::subTab[CV_64F], CV_64F, -1e308, 1e308, -inf},
      {"absdiff64f 1,NaN", qor::absdiffTab[CV_64F], CV_64F, 1, NAN, NAN},
      {"absdiff32f 1,NaN", qor::absdiffTab[CV_32F], CV_32F, 1, NAN, NAN},
  };
  for (const KnownCase& c : cases) qortest::expectKnownCase(c);
}

// A 32S distance beyond the 32-bit range is reduced modulo 2^32 at every position, so read as
// unsigned it is the true distance.
TEST(AddSubKernels, Absdiff32sOutOfRangeIsDistanceModulo2To32) {
  // For INT_MIN and 1 the distance is 2147483649; less 2^32 that is -2147483647, the signed
  // reading expected here. The widest distance, 4294967295, reads as -1.
  const KnownCase cases[] = {
      {"min,1", qor::absdiffTab[CV_32S], CV_32S, INT_MIN, 1, -2147483647},
      {"1,min", qor::absdiffTab[CV_32S], CV_32S, 1, INT_MIN, -2147483647},
      {"min,0", qor::absdiffTab[CV_32S], CV_32S, INT_MIN, 0, INT_MIN},
      {"max,min", qor::absdiffTab[CV_32S], CV_32S, INT_MAX, INT_MIN, -1},
      {"min,max", qor::absdiffTab[CV_32S], CV_32S, INT_MIN, INT_MAX, -1},
  };
  for (const KnownCase& c : cases) qortest::expectKnownCase(c);
}

// 32F keeps subnormal inputs and results at every position (no flush to zero), and signed zeros
// follow IEEE.
TEST(AddSubKernels, Float32KeepsSubnormalsAndSignedZeros) {
  const double tiny = FLT_TRUE_MIN, fmin = FLT_MIN;
  // These powers make normal operands whose difference lands on either side of the subnormal
  // limit. FLT_EPSILON is 2^-23, so the step above 2^-104 is 2^-127, half of FLT_MIN, while the
  // step above 2^-103 is 2^-126, exactly FLT_MIN.
  const double p103 = std::ldexp(1.0, -103), p104 = std::ldexp(1.0, -104);
  const KnownCase cases[] = {
      {"add normal to subnormal", qor::addTab[CV_32F], CV_32F, 1.5 * fmin, -fmin, 0.5 * fmin},
      {"add subnormal and 0", qor::addTab[CV_32F], CV_32F, tiny, 0, tiny},
      {"add 0 and subnormal", qor::addTab[CV_32F], CV_32F, 0, -tiny, -tiny},
      {"sub subnormals", qor::subTab[CV_32F], CV_32F, tiny, -tiny, 2 * tiny},
      {"sub to subnormal", qor::subTab[CV_32F], CV_32F, p104 * (1 + FLT_EPSILON), p104,
       std::ldexp(1.0, -127)},
      {"sub to smallest normal", qor::subTab[CV_32F], CV_32F, p103 * (1 + FLT_EPSILON), p103, fmin},
      {"absdiff subnormal", qor::absdiffTab[CV_32F], CV_32F, -tiny, 0.25 * fmin, 0.25 * fmin + tiny},
      {"absdiff normal to subnormal", qor::absdiffTab[CV_32F], CV_32F, fmin, 1.25 * fmin, 0.25 * fmin},
      {"add -0 + -0", qor::addTab[CV_32F], CV_32F, -0.0, -0.0, -0.0},
      {"add -0 + +0", qor::addTab[CV_32F], CV_32F, -0.0, 0.0, 0.0},
      {"add 1 + -1", qor::addTab[CV_32F], CV_32F, 1, -1, 0.0},
      {"sub -0 - +0", qor::subTab[CV_32F], CV_32F, -0.0, 0.0, -0.0},
      {"absdiff -0, +0", qor::absdiffTab[CV_32F], CV_32F, -0.0, 0.0, 0.0},
      {"add64f subnormal", qor::addTab[CV_64F], CV_64F, DBL_TRUE_MIN, DBL_TRUE_MIN, 2 * DBL_TRUE_MIN},
  };
  for (const KnownCase& c : cases) qortest::expectKnownCase(c);
}

TEST(AddSubKernels, AbsdiffOfNanClearsTheSign) {
  for (int depth : {CV_32F, CV_64F}) {
    const std::vector<double> r = qortest::runFilled(qor::absdiffTab[depth], depth, -NAN, 1, 47);
    for (size_t x = 0; x < r.size(); ++x) {
      // NaN compares unequal even to itself, so the class and the sign bit are tested separately.
      EXPECT_TRUE(std::isnan(r[x])) << depth << " " << x;
      EXPECT_FALSE(std::signbit(r[x])) << depth << " " << x;
    }
  }
}

}  // namespace
