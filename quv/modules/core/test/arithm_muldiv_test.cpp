/*
 * Checks the multiply, divide and reciprocal row kernels, taken from mulTab, divTab and recipTab
 * by depth, against reference rows computed here one value or one group of four at a time. Each
 * test hands the kernel a pointer to the double scale and compares the output with a reference or
 * with worked examples. For float multiply and for every quotient, the result depends on where a
 * value falls in the row. The references therefore split the width into groups of four and
 * leftover single values, and the row widths in the examples are part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/neon_exact.h"
#include "quv/base/saturate.hpp"
#include "quv/core/arithm_kernels.hpp"
#include "row_kernel_check.hpp"

namespace {

using namespace rowcheck;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- multiply ----

// The integer factor: the scale truncated to 32 bits with saturation (unsigned for 8U and 16U), then
// its low bits read as T.
template <typename T>
int64_t refFactor(double s) {
  // Signedness picks the clamp range: a negative scale becomes 0 for uchar and ushort but keeps
  // its sign for schar, short and int.
  const bool isUnsigned = !std::numeric_limits<T>::is_signed;
  uint32_t bits;
  // NaN has to be caught first: it fails every comparison below and would reach a float-to-integer
  // cast that is undefined for it.
  if (std::isnan(s))
    bits = 0;
  else if (isUnsigned)
    bits = s < 0 ? 0u : s >= 4294967296.0 ? 4294967295u : uint32_t(std::trunc(s));
  else
    bits = uint32_t(s < -2147483648.0 ? INT32_MIN : s >= 2147483648.0 ? INT32_MAX : int32_t(std::trunc(s)));
  const int nbits = sizeof(T) * 8;
  // Keeps the low bits of the clamped scale, so 300 becomes 300 - 256 = 44 for 8-bit types. The
  // 32-bit case is separate because shifting 1u by 32 is undefined.
  int64_t k = nbits == 32 ? int64_t(bits) : int64_t(bits & ((1u << nbits) - 1));
  // Reads the kept bits as two's complement. For schar, 200 is at least 128 and becomes 200 - 256
  // = -56, so 1 * 2 at scale 200 gives -112.
  if (!isUnsigned && k >= (int64_t(1) << (nbits - 1))) k -= int64_t(1) << nbits;
  return k;
}

// Multiplies by the factor from refFactor. 32-bit results wrap modulo 2^32, while narrower ones
// are clamped to the range of T.
template <typename T>
T refMul(int64_t k, T a, T b) {
  if constexpr (sizeof(T) == 4) {
    // Unsigned arithmetic makes the wrap well defined where a signed product could overflow.
    // 2147483647 * 2 leaves the bits 0xFFFFFFFE, which read back as -2.
    return T(uint32_t(uint64_t(k) * uint64_t(int64_t(a)) * uint64_t(int64_t(b))));
  } else {
    // The product is exact, since three 16-bit factors stay below 2^48, and it is clamped once at
    // the end: 3 * 1000 * 1000 = 3000000 gives 32767 for short.
    const int64_t p = k * a * b;
    const int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    return T(p < lo ? lo : p > hi ? hi : p);
  }
}

// One scale and one pair of operands, repeated over a whole row. Doubles hold the values of every
// depth used here exactly, so one table serves all of them.
struct MulCase {
  int depth;
  double scale, a, b, want;
};

// Pins the factor rule with literal results that do not go through refFactor or refMul. For 8U,
// scale 2.9 truncates to 2 and 10 * 10 gives 200, while scale 0.5 truncates to 0 and clears the
// row.
TEST(MulKernels, IntegerFactorExamples) {
  const MulCase cases[] = {
      {CV_8U, 1, 16, 16, 255},
      {CV_8U, 1, 15, 17, 255},
      {CV_8U, 1, 3, 5, 15},
      {CV_8U, 0.5, 200, 200, 0},
      {CV_8U, 2.9, 10, 10, 200},
      {CV_8U, 300, 1, 1, 44},
      {CV_8U, 300, 2, 3, 255},
      {CV_8U, 256, 5, 5, 0},
      {CV_8U, -1, 5, 5, 0},
      {CV_8U, kNaN, 5, 5, 0},
      {CV_8U, 1e10, 1, 1, 255},
      {CV_8S, 200, 1, 2, -112},
      {CV_8S, -1, -128, 1, 127},
      {CV_8S, 300, 1, 1, 44},
      {CV_8S, 1e10, 1, 1, -1},
      {CV_16U, 1, 65535, 65535, 65535},
      {CV_16U, 1, 200, 300, 60000},
      {CV_16U, 65537, 200, 300, 60000},
      {CV_16U, 2, 200, 300, 65535},
      {CV_16U, -1, 7, 7, 0},
      {CV_16U, 65536, 7, 7, 0},
      {CV_16S, 3, 1000, 1000, 32767},
      {CV_16S, 1, -32768, -32768, 32767},
      {CV_16S, 65536, 5, 5, 0},
      {CV_16S, -3, 100, 100, -30000},
      {CV_32S, 1, 65536, 65536, 0},
      {CV_32S, 1, 2147483647, 2, -2},
      {CV_32S, 2.5, 3, 4, 24},
      {CV_32S, -1, -2147483648.0, 1, -2147483648.0},
      {CV_32S, 1e10, 1, 2, -2},
      {CV_32S, -1e10, 1, 1, -2147483648.0},
  };
  // 37 values cover the 16-value vector steps, the steps of four and the single values.
  for (const MulCase& c : cases) {
    std::vector<double> r =
        runDepth(qor::mulTab, c.depth, &c.scale, std::vector<double>(37, c.a), std::vector<double>(37, c.b));
    // Every position must hold the same value, because an integer product does not depend on
    // whether a vector step or a single step made it.
    for (int x = 0; x < 37; x++)
      ASSERT_EQ(r[x], c.want) << "depth " << c.depth << " scale " << c.scale << " " << c.a << " * " << c.b << " at "
                              << x;
  }
}

template <typename T>
void checkIntegerMul(double scale) {
  // The factor depends only on the scale and T, so it is derived once and captured by value for
  // all the rows the reference computes.
  const int64_t k = refFactor<T>(scale);
  checkKernel<T, T>(
      qor::mulTab[depthOf<T>()], &scale,
      [k](const T* a, const T* b, int w, T* out) {
        for (int x = 0; x < w; x++) out[x] = refMul<T>(k, a[x], b[x]);
      },
      "mul scale " + std::to_string(scale));
}

TEST(MulKernels, IntegerDepthsMatchReference) {
  // The scales separate the types: 65537 acts as 1 in 8 and 16 bits but stays 65537 for int, and
  // 200 fits uchar but turns into -56 for schar. -3.7 truncates toward zero to -3, and both 1e10
  // values pass the 32-bit limits.
  for (double scale : {1.0, 2.9, 300.0, 200.0, -1.0, 0.5, 65537.0, -3.7, 1e10, -1e10, kNaN}) {
    checkIntegerMul<uchar>(scale);
    checkIntegerMul<schar>(scale);
    checkIntegerMul<ushort>(scale);
    checkIntegerMul<short>(scale);
    checkIntegerMul<int>(scale);
  }
}

// 32F: while four values remain, NEON lanes give s_f * (a * b) in single precision; the last
// (width mod 4) values are ((a * b) * scale) in double, rounded once to single.
void refMul32f(const float* a, const float* b, int w, float* out, double scale) {
  // Number of leading values handled in lanes: a width of 7 gives 4, and a width below 4 gives 0.
  const int vec = w - w % 4;
  for (int x = 0; x < w; x++) {
    if (scale == 1.0)
      out[x] = x < vec ? qor::neon_exact::mul(a[x], b[x]) : a[x] * b[x];
    else
      out[x] = x < vec ? qor::neon_exact::mul(float(scale), qor::neon_exact::mul(a[x], b[x]))
                       : float(double(a[x]) * double(b[x]) * scale);
  }
}

TEST(MulKernels, FloatDepthsMatchReference) {
  // NaN never equals 1.0, so it takes the scaled branch. The scales 1e-30 and 1e30 are still
  // normal single-precision numbers and push products towards underflow and overflow.
  for (double scale : {1.0, 0.1, -3.0, 1e-30, 1e30, kNaN}) {
    checkKernel<float, float>(
        qor::mulTab[CV_32F], &scale,
        [scale](const float* a, const float* b, int w, float* out) { refMul32f(a, b, w, out, scale); },
        "mul32f scale " + std::to_string(scale));
    checkKernel<double, double>(
        qor::mulTab[CV_64F], &scale,
        [scale](const double* a, const double* b, int w, double* out) {
          // The operands are multiplied before the scale is applied. Another grouping can round
          // differently or overflow at another point.
          for (int x = 0; x < w; x++) out[x] = scale == 1.0 ? a[x] * b[x] : (a[x] * b[x]) * scale;
        },
        "mul64f scale " + std::to_string(scale));
  }
}

// Shows the two roundings on 3 * 7 * 0.1. In lanes the scale is first rounded to a float slightly
// above 0.1, which gives 2.10000014f, while the double product 2.1 rounds to 2.09999990f. Width 8
// is all lanes, and width 7 has four lane values and three single ones.
TEST(MulKernels, Float32StretchesRoundDifferently) {
  const double tenth = 0.1, one = 1.0;
  std::vector<float> r8 = run<float>(qor::mulTab[CV_32F], &tenth, std::vector<float>(8, 3), std::vector<float>(8, 7));
  for (int x = 0; x < 8; x++) EXPECT_EQ(r8[x], 2.10000014f) << x;
  std::vector<float> r7 = run<float>(qor::mulTab[CV_32F], &tenth, std::vector<float>(7, 3), std::vector<float>(7, 7));
  for (int x = 0; x < 7; x++) EXPECT_EQ(r7[x], x < 4 ? 2.10000014f : 2.09999990f) << x;
  // At scale 1 both stretches give exactly 21, so the difference above comes from the scale alone.
  std::vector<float> u7 = run<float>(qor::mulTab[CV_32F], &one, std::vector<float>(7, 3), std::vector<float>(7, 7));
  for (int x = 0; x < 7; x++) EXPECT_EQ(u7[x], 21.0f) << x;
}

// Both builds follow ARMv7: the NEON stretch flushes subnormal inputs and results to zero, the
// single values of the row keep them.
TEST(MulKernels, Float32VectorStretchFlushesSubnormals) {
  const double one = 1.0, two = 2.0;
  // tiny is a normal number whose square, about 1e-40, is subnormal, so it tests flushing of a
  // result. sub is subnormal itself and tests flushing of an input.
  const float tiny = 1e-20f, sub = 1e-40f;
  std::vector<float> p =
      run<float>(qor::mulTab[CV_32F], &one, std::vector<float>(5, tiny), std::vector<float>(5, -tiny));
  // Flushing keeps the sign, so tiny * -tiny becomes -0. Since -0 == 0 holds, the sign needs its
  // own check.
  for (int x = 0; x < 4; x++) EXPECT_TRUE(p[x] == 0 && std::signbit(p[x])) << x;
  EXPECT_EQ(p[4], -tiny * tiny);
  // Guards the line above: if ordinary float arithmetic flushed too, both sides there would be
  // zero and still compare equal.
  EXPECT_NE(p[4], 0.0f);
  std::vector<float> s = run<float>(qor::mulTab[CV_32F], &two, std::vector<float>(5, sub), std::vector<float>(5, 1));
  for (int x = 0; x < 4; x++) EXPECT_TRUE(s[x] == 0 && !std::signbit(s[x])) << x;
  EXPECT_EQ(s[4], float(double(sub) * 2));
}

// ---- divide and reciprocal ----

// Per-value rule: 0 for a zero divisor, else the double quotient finished by depth.
template <typename T, bool Recip>
double refQuotient(T a, T b, double scale) {
  return Recip ? scale / double(b) : double(a) * scale / double(b);
}

// Groups of four without a zero divisor share one division, in exactly this expression tree.
template <typename T, bool Recip>
void refQuotientRow(const T* a, const T* b, int w, T* out, double scale) {
  // Walks whole groups of four first, then the remaining single values. The same operands can
  // round differently in the two parts.
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    // One zero divisor would make the shared product zero and ruin the whole group, so each value
    // then gets its own division and a zero divisor yields +0.
    if (b[x] == 0 || b[x + 1] == 0 || b[x + 2] == 0 || b[x + 3] == 0) {
      for (int i = x; i < x + 4; i++)
        out[i] = b[i] == 0 ? T(0) : qor::saturate_cast<T>(refQuotient<T, Recip>(Recip ? T(0) : a[i], b[i], scale));
      continue;
    }
    const double b0 = b[x], b1 = b[x + 1], b2 = b[x + 2], b3 = b[x + 3];
    // One division serves four values, as r01 is scale / (b0 * b1) and r23 is scale / (b2 * b3).
    // With divisors 1, 2, 4, 5 and scale 1, P = 20, Q = 2, q = 0.025, r01 = 0.5 and r23 = 0.05,
    // giving reciprocals 1, 0.5, 0.25 and 0.2. Regrouping these products would change the rounding
    // and break the exact comparison.
    const double P = b3 * b2, Q = b1 * b0, q = scale / (P * Q), r01 = q * P, r23 = q * Q;
    double t[4];
    if (Recip) {
      t[0] = r01 * b1, t[1] = r01 * b0, t[2] = r23 * b3, t[3] = r23 * b2;
    } else {
      // The neighbour's divisor is multiplied by the dividend before the shared factor. With b2
      // infinite, q is 0, r01 is 0 * infinity = NaN and r23 is 0, so only the third value comes
      // out as 0 and the others are NaN.
      t[0] = (b1 * double(a[x])) * r01, t[1] = (b0 * double(a[x + 1])) * r01;
      t[2] = (b3 * double(a[x + 2])) * r23, t[3] = (b2 * double(a[x + 3])) * r23;
    }
    for (int i = 0; i < 4; i++) out[x + i] = qor::saturate_cast<T>(t[i]);
  }
  for (; x < w; x++) {
    // A floating-point divide returns the divisor itself here, so -0 stays -0. Integer divides and
    // all reciprocals return +0.
    if (b[x] == 0)
      out[x] = !Recip && std::is_floating_point<T>::value ? b[x] : T(0);
    else
      out[x] = qor::saturate_cast<T>(refQuotient<T, Recip>(Recip ? T(0) : a[x], b[x], scale));
  }
}

// Runs the divide and the reciprocal with the same generators. The reference differs only in its
// Recip argument, which makes it ignore a.
template <typename T>
void checkQuotients(double scale) {
  auto genA = [](std::mt19937& rng) { return anyValue<T>(rng); };
  auto genB = [](std::mt19937& rng) { return divisor<T>(rng); };
  const int depth = depthOf<T>();
  checkKernel<T, T>(
      qor::divTab[depth], &scale, genA, genB,
      [scale](const T* a, const T* b, int w, T* out) { refQuotientRow<T, false>(a, b, w, out, scale); },
      "div depth " + std::to_string(depth) + " scale " + std::to_string(scale));
  checkKernel<T, T>(
      qor::recipTab[depth], &scale, genA, genB,
      [scale](const T* a, const T* b, int w, T* out) { refQuotientRow<T, true>(a, b, w, out, scale); },
      "recip depth " + std::to_string(depth) + " scale " + std::to_string(scale));
}

TEST(DivKernels, EveryDepthMatchesGroupAndValueRules) {
  // A negative scale reaches the lower clamp of the unsigned types, and 1e10 exceeds even the int
  // range for small divisors.
  for (double scale : {1.0, 0.5, 10.0, 1000.0, -7.25, 1e10}) {
    checkQuotients<uchar>(scale);
    checkQuotients<schar>(scale);
    checkQuotients<ushort>(scale);
    checkQuotients<short>(scale);
    checkQuotients<int>(scale);
    checkQuotients<float>(scale);
    checkQuotients<double>(scale);
  }
}

// A whole row with one expected value per position, since a quotient can depend on its neighbours
// and on the row's width.
struct RowCase {
  const qor::BinaryFunc* tab;
  int depth;
  double scale;
  std::vector<double> a, b, want;
};

TEST(DivKernels, Examples) {
  const std::vector<double> ones(4, 1);
  const RowCase cases[] = {
      // 60 / 8 is 7.499999999999999 inside a group and exactly 7.5 as a single value.
      {qor::divTab, CV_8U, 1, {140, 60, 221, 46}, {49, 8, 128, 164}, {3, 7, 2, 0}},
      {qor::divTab, CV_8U, 1, {60, 221, 46}, {8, 128, 164}, {8, 2, 0}},
      {qor::divTab, CV_8U, 1, {5, 5, 5, 5}, {0, 2, 3, 4}, {0, 3, 2, 1}},
      {qor::divTab, CV_8S, 1, {-5}, {2}, {-3}},
      {qor::divTab, CV_8S, 1, {100, 100, 100, 100, 100}, {0, 1, 1, 1, 0}, {0, 100, 100, 100, 0}},
      {qor::divTab, CV_16U, 1000, {100}, {1}, {65535}},
      {qor::divTab, CV_32S, 1e10, std::vector<double>(5, 1), std::vector<double>(5, 1),
       std::vector<double>(5, 2147483647)},
      {qor::recipTab, CV_8U, 10, {0, 0, 0, 0}, {28, 4, 1, 38}, {0, 2, 10, 0}},
      {qor::recipTab, CV_8U, 10, {0}, {4}, {3}},
      {qor::recipTab, CV_8U, 300, {0}, {1}, {255}},
      {qor::recipTab, CV_8U, 1, {0, 0, 0, 0, 0}, {0, 1, 2, 3, 0}, {0, 1, 1, 0, 0}},
      // A NaN or infinite divisor spoils its group; an overflowing P * Q zeroes it.
      {qor::divTab, CV_64F, 1, ones, {1, 2, kNaN, 4}, {kNaN, kNaN, kNaN, kNaN}},
      {qor::divTab, CV_64F, 1, ones, {1, 2, kInf, 4}, {kNaN, kNaN, 0, kNaN}},
      {qor::divTab, CV_64F, 1, std::vector<double>(4, 1e100), std::vector<double>(4, 1e100), {0, 0, 0, 0}},
      {qor::divTab, CV_64F, 1, std::vector<double>(3, 1e100), std::vector<double>(3, 1e100), {1, 1, 1}},
      {qor::divTab, CV_32F, 1, {1}, {kNaN}, {kNaN}},
      {qor::recipTab, CV_64F, 1, {0, 0, 0, 0}, {1, 2, kInf, 4}, {kNaN, kNaN, 0, kNaN}},
  };
  for (const RowCase& c : cases) {
    std::vector<double> r = runDepth(c.tab, c.depth, &c.scale, c.a, c.b);
    // Must stop the test on a mismatch, because the loop below indexes want by the size of r.
    ASSERT_EQ(r.size(), c.want.size());
    // Several rows expect NaN, which plain equality would reject, so the values go through same().
    for (size_t x = 0; x < r.size(); x++)
      EXPECT_TRUE(same(r[x], c.want[x])) << (c.tab == qor::divTab ? "div" : "recip") << " depth " << c.depth << " at "
                                         << x << ": got " << r[x] << ", want " << c.want[x];
  }
}

// Only the single values of the floating divide copy a zero divisor; every other zero is +0.
TEST(DivKernels, SignOfZeroResults) {
  const double one = 1;
  // Five values make one group and one single value, with a -0 divisor in each.
  const std::vector<float> a(5, 1), b = {-0.0f, 1, 2, 4, -0.0f};
  std::vector<float> d = run<float>(qor::divTab[CV_32F], &one, a, b);
  EXPECT_TRUE(d[0] == 0 && !std::signbit(d[0]));
  EXPECT_TRUE(d[4] == 0 && std::signbit(d[4]));
  std::vector<double> d64 = run<double>(qor::divTab[CV_64F], &one, {1.0}, {-0.0});
  EXPECT_TRUE(d64[0] == 0 && std::signbit(d64[0]));
  std::vector<float> r = run<float>(qor::recipTab[CV_32F], &one, a, b);
  EXPECT_TRUE(r[0] == 0 && !std::signbit(r[0]));
  EXPECT_TRUE(r[4] == 0 && !std::signbit(r[4]));
}

// The reciprocal reads only src2: a null src1 must not be touched.
template <typename T>
void checkRecipIgnoresSrc1() {
  const double scale = 12;
  // Six divisors cover one group and two single values. With scale 12 the group is exact: P = 12,
  // Q = 2, q = 0.5, r01 = 6 and r23 = 1 give 12, 6, 4 and 3.
  const std::vector<T> b = {T(1), T(2), T(3), T(4), T(5), T(6)};
  std::vector<T> d(b.size());
  // Steps of 0 are enough because the size is a single row.
  qor::recipTab[depthOf<T>()](nullptr, 0, reinterpret_cast<const uchar*>(b.data()), 0,
                              reinterpret_cast<uchar*>(d.data()), 0, qor::Size(int(b.size()), 1),
                              const_cast<double*>(&scale));
  // T(12.0 / 5) truncates 2.4 to 2 for integers, which agrees with rounding it, and stays 2.4 for
  // double.
  EXPECT_EQ(d, (std::vector<T>{T(12), T(6), T(4), T(3), T(12.0 / 5), T(2)})) << depthOf<T>();
}

TEST(DivKernels, ReciprocalReadsOnlySrc2) {
  checkRecipIgnoresSrc1<uchar>();
  checkRecipIgnoresSrc1<short>();
  checkRecipIgnoresSrc1<int>();
  checkRecipIgnoresSrc1<double>();
}

TEST(MulDivKernels, EmptySizesTouchNothing) {
  const double scale = 2;
  checkEmptySizes(qor::mulTab, &scale, "mul");
  checkEmptySizes(qor::divTab, &scale, "div");
  checkEmptySizes(qor::recipTab, &scale, "recip");
}

}  // namespace
