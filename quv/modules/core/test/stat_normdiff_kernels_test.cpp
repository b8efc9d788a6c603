/*
 * Calls the difference kernels directly on raw arrays, without any matrix around them. Members
 * ties each element type to its depth and its three kernels, Slot derives the accumulator type
 * from a kernel's signature, and reference restates the rule that checkAgainstReference compares
 * with on random data. A kernel adds to, or takes the maximum with, what its slot already holds,
 * so each test sets the slot before the call. The remaining tests cover the dispatch table,
 * extreme values, rounding, summation order, subnormals, NaN and masks.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "norm_kernel_check.hpp"
#include "quv/core/stat_kernels.hpp"
#include "stat_test_data.hpp"

using normcheck::forEachType;
using normcheck::kInf;
using normcheck::kL1;
using normcheck::kL2Sqr;
using normcheck::sameBits;
using normcheck::SlotOf;
using qor::schar;
using qor::uchar;
using qor::ushort;
using stattest::bitsOf;

namespace {

// Declared without a body, so a type lacking a specialization fails to compile. The tuple order
// must stay Inf, L1, L2Sqr, because the kind constants index it through std::get.
template <typename T>
struct Members;
template <>
struct Members<uchar> {
  static constexpr int depth = CV_8U;
  static constexpr auto kernels =
      std::make_tuple(qor::normDiffInf_8u, qor::normDiffL1_8u, qor::normDiffL2Sqr_8u);
};
template <>
struct Members<schar> {
  static constexpr int depth = CV_8S;
  static constexpr auto kernels =
      std::make_tuple(qor::normDiffInf_8s, qor::normDiffL1_8s, qor::normDiffL2Sqr_8s);
};
template <>
struct Members<ushort> {
  static constexpr int depth = CV_16U;
  static constexpr auto kernels =
      std::make_tuple(qor::normDiffInf_16u, qor::normDiffL1_16u, qor::normDiffL2Sqr_16u);
};
// The Inf and L1 kernels accumulate in int, but L2Sqr needs double: a single square can reach
// 65535^2 = 4294836225, more than int holds.
template <>
struct Members<short> {
  static constexpr int depth = CV_16S;
  static constexpr auto kernels =
      std::make_tuple(qor::normDiffInf_16s, qor::normDiffL1_16s, qor::normDiffL2Sqr_16s);
};
// Inf accumulates in unsigned, since a difference can be as large as 2^32 - 1, while L1 and L2Sqr
// accumulate in double.
template <>
struct Members<int> {
  static constexpr int depth = CV_32S;
  static constexpr auto kernels =
      std::make_tuple(qor::normDiffInf_32s, qor::normDiffL1_32s, qor::normDiffL2Sqr_32s);
};
// Only Inf keeps a float slot. L1 and L2Sqr add into a double.
template <>
struct Members<float> {
  static constexpr int depth = CV_32F;
  static constexpr auto kernels =
      std::make_tuple(qor::normDiffInf_32f, qor::normDiffL1_32f, qor::normDiffL2Sqr_32f);
};
template <>
struct Members<double> {
  static constexpr int depth = CV_64F;
  static constexpr auto kernels =
      std::make_tuple(qor::normDiffInf_64f, qor::normDiffL1_64f, qor::normDiffL2Sqr_64f);
};

// std::get on the constexpr tuple yields a reference to a const pointer. std::decay_t reduces it
// to the plain function pointer type that SlotOf is given.
template <typename T, int K>
using Slot = typename SlotOf<std::decay_t<decltype(std::get<K>(Members<T>::kernels))>>::type;

// The difference of one pair: exact for integers, in the data's own precision for floats.
template <typename T>
auto difference(T a, T b) {
  // Rounding to T before any widening is part of the rule for floats. Integers go to 64 bits
  // first, where even INT_MAX - INT_MIN = 4294967295 fits.
  if constexpr (std::is_floating_point<T>::value)
    return T(a - b);
  else
    return int64_t(a) - int64_t(b);
}

// The rule of each member, written plainly. Slots given to it are not negative.
template <int K, typename T, typename ST>
ST reference(const T* a, const T* b, const uchar* mask, ST slot, int len, int cn) {
  // Positions of single values rather than elements, so the code below needs no channel loop.
  const std::vector<size_t> idx = normcheck::selected(mask, len, cn);
  if constexpr (K == kInf) {
    // The maximum includes the incoming slot, so a slot already above every difference comes back
    // unchanged.
    ST r = slot;
    for (size_t i : idx) {
      ST m = ST(std::abs(difference(a[i], b[i])));
      // False when m is NaN, so this reference does not model NaN. NanGivesNanInEveryFloatMember
      // covers it separately.
      if (m > r) r = m;
    }
    return r;
  } else if constexpr (std::is_same<ST, int>::value) {
    // Summed in 64 bits and narrowed once at the end. Integer addition is exact, so the order does
    // not matter in this branch.
    int64_t s = 0;
    for (size_t i : idx) {
      int64_t d = difference(a[i], b[i]);
      s += K == kL1 ? std::abs(d) : d * d;
    }
    return ST(int64_t(slot) + s);
  } else {
    auto c = [&](size_t i) {
      // The difference is already rounded to the data's precision. Only the magnitude or the
      // square is taken in double.
      double d = double(difference(a[i], b[i]));
      return K == kL1 ? std::fabs(d) : d * d;
    };
    if (mask) {
      // With a mask, each value goes straight into the slot, one after another. For rounded sums
      // this can give other bits than the grouped order below.
      double r = slot;
      for (size_t i : idx) r += c(i);
      return r;
    }
    const size_t n = idx.size();
    // Without a mask the sum starts at zero and meets the slot only at the end, which matters for
    // rounding as much as the grouping does.
    double s = 0;
    size_t i = 0;
    // Seven values make one group of four, which is summed on its own before joining s, and three
    // single additions in the loop after it.
    for (; i + 4 <= n; i += 4) {
      double t = c(i) + c(i + 1);
      t += c(i + 2);
      t += c(i + 3);
      s += t;
    }
    for (; i < n; ++i) s += c(i);
    return slot + s;
  }
}

template <int K, typename T>
void checkAgainstReference(stattest::Random& rnd, bool tiny) {
  auto kernel = std::get<K>(Members<T>::kernels);
  typedef Slot<T, K> ST;
  for (int len : stattest::widths()) {
    for (int cn : {1, 2, 3, 4}) {
      for (bool masked : {false, true}) {
        const size_t n = size_t(len) * cn;
        // Counts values, not elements. One more than this is allocated to leave room for the
        // shifted start below.
        std::vector<T> a = rnd.values<T>(n + 1, tiny), b = rnd.values<T>(n + 1, tiny);
        // Near pairs for floats, whose differences then round and, with tiny values, fall below the
        // normal range.
        if constexpr (std::is_floating_point<T>::value)
          for (size_t i = 0; i < n + 1; i += 2) b[i] = a[i] * T(1 + 1.0 / 1024);
        std::vector<uchar> mask = rnd.mask(size_t(len) + 1);
        // Odd lengths start one value into the buffer, so kernels also run on data that does not
        // begin at the start of an allocation.
        const T* s1 = a.data() + (len & 1);
        const T* s2 = b.data() + (len & 1);
        const uchar* m = masked ? mask.data() : nullptr;
        // A nonzero start shows that the kernel keeps the slot's old content: a sum must include
        // the 7, and a maximum must not fall below 3.
        const ST start = K == kInf ? ST(3) : ST(7);
        ST slot = start;
        EXPECT_EQ(kernel(s1, s2, m, &slot, len, cn), 0);
        ST want = reference<K>(s1, s2, m, start, len, cn);
        // No tolerance is allowed, so a kernel that adds in another order than the reference fails
        // as soon as the rounding differs.
        EXPECT_TRUE(sameBits(slot, want))
            << "depth " << Members<T>::depth << " kind " << K << " len " << len << " cn " << cn << " masked "
            << masked << ": " << slot << " vs " << want;
      }
    }
  }
}

}  // namespace

TEST(NormDiffKernels, EveryMemberFollowsItsRuleOnRandomData) {
  // One generator feeds all types and kinds in turn, so adding or reordering a call changes the
  // data of those after it.
  stattest::Random rnd(99);
  forEachType([&](auto tag) {
    typedef decltype(tag) T;
    for (bool tiny : {false, true}) {
      // Tiny values concern subnormals, so integer types run only once.
      if (tiny && !std::is_floating_point<T>::value) continue;
      checkAgainstReference<kInf, T>(rnd, tiny);
      checkAgainstReference<kL1, T>(rnd, tiny);
      checkAgainstReference<kL2Sqr, T>(rnd, tiny);
    }
  });
}

TEST(NormDiffKernels, TableEntriesAreTheNamedKernels) {
  stattest::Random rnd(6);
  forEachType([&](auto tag) {
    typedef decltype(tag) T;
    const int depth = Members<T>::depth;
    // 37 elements of three channels, while the mask has one byte per element.
    std::vector<T> a = rnd.values<T>(37 * 3), b = rnd.values<T>(37 * 3);
    std::vector<uchar> mask = rnd.mask(37);
    auto check = [&](auto kernel, int row) {
      for (const uchar* m : {static_cast<const uchar*>(nullptr), static_cast<const uchar*>(mask.data())}) {
        // Both slots start from the same value, so any difference between them comes from the
        // kernel that was reached.
        typename SlotOf<decltype(kernel)>::type direct = 1, viaTable = 1;
        kernel(a.data(), b.data(), m, &direct, 37, 3);
        // The table erases the element type: data and slot are passed as byte pointers, and the
        // column alone decides how they are read.
        qor::normDiffTab[row][depth](reinterpret_cast<const uchar*>(a.data()),
                                     reinterpret_cast<const uchar*>(b.data()), m,
                                     reinterpret_cast<uchar*>(&viaTable), 37, 3);
        EXPECT_TRUE(sameBits(direct, viaTable)) << "row " << row << " depth " << depth;
      }
    };
    check(std::get<kInf>(Members<T>::kernels), 0);
    check(std::get<kL1>(Members<T>::kernels), 1);
    check(std::get<kL2Sqr>(Members<T>::kernels), 2);
  });
  // Column 7 belongs to none of the seven depths above, and its null entry marks it as having no
  // kernel.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(qor::normDiffTab[row][7], nullptr);
}

// Extreme pairs, alone and repeated over a vector stretch, with and without a mask.
TEST(NormDiffKernels, ExtremeDifferencesAreExact) {
  for (int n : {1, 16, 35}) {
    // A mask that selects everything must not change the results, so both passes share the same
    // expectations.
    std::vector<uchar> all(size_t(n), 1);
    for (const uchar* m : {static_cast<const uchar*>(nullptr), static_cast<const uchar*>(all.data())}) {
      SCOPED_TRACE(testing::Message() << "n " << n << (m ? " masked" : ""));
      std::vector<uchar> u0(size_t(n), 0), u255(size_t(n), 255);
      int i = 0;
      qor::normDiffInf_8u(u0.data(), u255.data(), m, &i, n, 1);
      EXPECT_EQ(i, 255);
      i = 0;
      // The operands change sides between calls, so both negative and positive differences are
      // covered.
      qor::normDiffL1_8u(u255.data(), u0.data(), m, &i, n, 1);
      EXPECT_EQ(i, 255 * n);
      i = 0;
      qor::normDiffL2Sqr_8u(u0.data(), u255.data(), m, &i, n, 1);
      EXPECT_EQ(i, 65025 * n);

      std::vector<schar> s127(size_t(n), 127), s128(size_t(n), -128);
      i = 0;
      qor::normDiffInf_8s(s127.data(), s128.data(), m, &i, n, 1);
      EXPECT_EQ(i, 255);
      i = 0;
      qor::normDiffL1_8s(s128.data(), s127.data(), m, &i, n, 1);
      EXPECT_EQ(i, 255 * n);
      i = 0;
      qor::normDiffL2Sqr_8s(s127.data(), s128.data(), m, &i, n, 1);
      EXPECT_EQ(i, 65025 * n);

      std::vector<short> hi(size_t(n), 32767), lo(size_t(n), -32768);
      i = 0;
      qor::normDiffInf_16s(hi.data(), lo.data(), m, &i, n, 1);
      EXPECT_EQ(i, 65535);
      i = 0;
      qor::normDiffL1_16s(lo.data(), hi.data(), m, &i, n, 1);
      EXPECT_EQ(i, 65535 * n);
      double d = 0;
      qor::normDiffL2Sqr_16s(hi.data(), lo.data(), m, &d, n, 1);
      // Every partial sum is an integer far below 2^53, so the comparison can be exact.
      EXPECT_EQ(d, 65535.0 * 65535.0 * n);

      // INT_MAX - (-1) is 2^31 and INT_MAX - INT_MIN is 2^32 - 1: no wrapping.
      std::vector<int> imax(size_t(n), INT_MAX), minus1(size_t(n), -1), imin(size_t(n), INT_MIN);
      d = 0;
      qor::normDiffL1_32s(imax.data(), minus1.data(), m, &d, n, 1);
      EXPECT_EQ(d, 2147483648.0 * n);
      d = 0;
      qor::normDiffL2Sqr_32s(imax.data(), minus1.data(), m, &d, n, 1);
      EXPECT_EQ(d, 4611686018427387904.0 * n);
      unsigned u = 0;
      qor::normDiffInf_32s(imax.data(), minus1.data(), m, &u, n, 1);
      EXPECT_EQ(u, 2147483648u);
      u = 0;
      // The smaller value comes first, so the true difference is -(2^32 - 1), and its magnitude
      // needs all 32 bits of the unsigned slot.
      qor::normDiffInf_32s(imin.data(), imax.data(), m, &u, n, 1);
      EXPECT_EQ(u, 4294967295u);
      d = 0;
      qor::normDiffL1_32s(imax.data(), imin.data(), m, &d, n, 1);
      EXPECT_EQ(d, 4294967295.0 * n);
      d = 0;
      qor::normDiffL2Sqr_32s(imin.data(), imax.data(), m, &d, n, 1);
      // The exact square, 2^64 - 2^33 + 1, needs 64 bits, and double drops the final 1. The
      // rounded square has so few significant bits that adding it n times stays exact.
      EXPECT_EQ(d, 4294967295.0 * 4294967295.0 * n);
    }
  }
}

TEST(NormDiffKernels, FloatDifferenceIsRoundedToSinglePrecision) {
  const float a = 0.1f, b = 0.3f;
  const double single = double(std::fabs(a - b));
  // The pair is of use only if the two precisions disagree; otherwise the checks below could not
  // tell them apart.
  ASSERT_NE(single, std::fabs(double(a) - double(b)));
  const uchar one = 1;
  for (const uchar* m : {static_cast<const uchar*>(nullptr), &one}) {
    double r = 0;
    qor::normDiffL1_32f(&a, &b, m, &r, 1, 1);
    EXPECT_EQ(r, single);
    r = 0;
    qor::normDiffL2Sqr_32f(&a, &b, m, &r, 1, 1);
    // The rounded difference is widened before squaring, so the square itself is not rounded to
    // float.
    EXPECT_EQ(r, single * single);
    float f = 0;
    qor::normDiffInf_32f(&a, &b, m, &f, 1, 1);
    EXPECT_EQ(f, std::fabs(a - b));
  }
}

// (2^27)^2 = 2^54 swallows a following 1 in double: grouping by four keeps the ones.
TEST(NormDiffKernels, DoubleSumsGroupByFour) {
  const float a[] = {134217728.0f, 1, 1, 1, 1, 1, 1, 1};
  const float zero[8] = {};
  const uchar all[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  double r = 0;
  qor::normDiffL2Sqr_32f(a, zero, nullptr, &r, 8, 1);
  // The first group stays at 2^54 and the second contributes 1 + 1 + 1 + 1 = 4, giving 2^54 + 4.
  EXPECT_EQ(r, 18014398509481988.0);
  r = 0;
  qor::normDiffL2Sqr_32f(a, zero, all, &r, 8, 1);
  // The masked path adds one value at a time, so each 1 is lost against 2^54 and the result stays
  // there.
  EXPECT_EQ(r, 18014398509481984.0);
  // The same effect without squaring: 2^53 + 1 falls halfway between two doubles and rounds back
  // to 2^53.
  const double a64[] = {9007199254740992.0, 1, 1, 1, 1, 1, 1, 1};
  const double zero64[8] = {};
  r = 0;
  qor::normDiffL1_64f(a64, zero64, nullptr, &r, 8, 1);
  EXPECT_EQ(r, 9007199254740996.0);
  r = 0;
  qor::normDiffL1_64f(a64, zero64, all, &r, 8, 1);
  EXPECT_EQ(r, 9007199254740992.0);
}

// ARMv7 NEON would flush subnormal inputs and differences to zero.
TEST(NormDiffKernels, SubnormalDifferencesAreKept) {
  const float x = 1.5f * FLT_MIN, y = 1.25f * FLT_MIN;  // x - y = FLT_MIN / 4, subnormal
  const float sub = 3e-39f;
  for (int n : {4, 8, 17}) {
    for (int pos = 0; pos < n; pos += 3) {
      std::vector<float> a(size_t(n), 1.0f), b(size_t(n), 1.0f);
      a[size_t(pos)] = x;
      b[size_t(pos)] = y;
      float m = 0;
      qor::normDiffInf_32f(a.data(), b.data(), nullptr, &m, n, 1);
      // All other pairs are equal, so a flushed difference would leave the maximum at 0.
      EXPECT_EQ(bitsOf(m), bitsOf(x - y)) << n << " " << pos;
      a[size_t(pos)] = sub;
      b[size_t(pos)] = 0.0f;
      m = 0;
      // The subnormal is now an input, passed as the second operand, so 0 - sub is negative and
      // its magnitude must still be sub.
      qor::normDiffInf_32f(b.data(), a.data(), nullptr, &m, n, 1);
      EXPECT_EQ(bitsOf(m), bitsOf(sub)) << n << " " << pos;
    }
  }
}

TEST(NormDiffKernels, NanGivesNanInEveryFloatMember) {
  for (int n : {3, 4, 16, 19}) {
    // A NaN at the front must survive the values that follow it, and one at the end may fall in
    // the remainder after the last full group, as with 19 = 16 + 3.
    for (int pos : {0, n - 1}) {
      std::vector<float> f(size_t(n), 2.0f), g(size_t(n), 1.0f);
      std::vector<double> d(size_t(n), 2.0), e(size_t(n), 1.0);
      // The float data has its NaN in the second operand and the double data in the first, so both
      // sides are covered.
      g[size_t(pos)] = NAN;
      d[size_t(pos)] = NAN;
      std::vector<uchar> all(size_t(n), 1);
      for (const uchar* m : {static_cast<const uchar*>(nullptr), static_cast<const uchar*>(all.data())}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " pos " << pos << (m ? " masked" : ""));
        float fi = 0;
        qor::normDiffInf_32f(f.data(), g.data(), m, &fi, n, 1);
        // A plain m > r maximum would skip the NaN, because comparisons with it are false.
        EXPECT_TRUE(std::isnan(fi));
        double r = 0;
        qor::normDiffInf_64f(d.data(), e.data(), m, &r, n, 1);
        EXPECT_TRUE(std::isnan(r));
        r = 0;
        qor::normDiffL1_32f(f.data(), g.data(), m, &r, n, 1);
        EXPECT_TRUE(std::isnan(r));
        r = 0;
        qor::normDiffL2Sqr_64f(d.data(), e.data(), m, &r, n, 1);
        EXPECT_TRUE(std::isnan(r));
      }
    }
  }
}

TEST(NormDiffKernels, SlotsAreUntouchedWithoutSelectedValues) {
  stattest::Random rnd(4);
  forEachType([&](auto tag) {
    typedef decltype(tag) T;
    const int depth = Members<T>::depth;
    std::vector<T> a = rnd.values<T>(40), b = rnd.values<T>(40);
    const uchar none[10] = {};
    for (int row = 0; row < 3; ++row) {
      // Eight bytes hold the widest slot, a double, and the fill pattern makes a write of zero
      // visible too.
      uchar slot[8], before[8];
      std::memset(slot, 0x5A, sizeof(slot));
      std::memcpy(before, slot, sizeof(slot));
      const uchar* s1 = reinterpret_cast<const uchar*>(a.data());
      const uchar* s2 = reinterpret_cast<const uchar*>(b.data());
      qor::normDiffTab[row][depth](s1, s2, nullptr, slot, 0, 4);
      // A negative length must behave like zero.
      qor::normDiffTab[row][depth](s1, s2, nullptr, slot, -3, 1);
      // Here there are 10 elements of four channels to read, but the mask selects none. Even
      // adding a zero sum would be a write, and on this pattern it must leave the bytes alone.
      qor::normDiffTab[row][depth](s1, s2, none, slot, 10, 4);
      EXPECT_EQ(std::memcmp(slot, before, sizeof(slot)), 0) << "row " << row << " depth " << depth;
    }
  });
}

TEST(NormDiffKernels, MaskSelectsWholeElementsAndSlotsAccumulate) {
  // Two elements of three channels; only the second counts.
  const uchar a[] = {0, 0, 0, 10, 20, 30}, b[] = {255, 255, 255, 13, 16, 30};
  const uchar mask[] = {0, 1};
  // The second element's differences are 3, 4 and 0, so the maximum rises from 1 to 4. The
  // excluded element differs by 255 and would stand out at once.
  int i = 1;
  qor::normDiffInf_8u(a, b, mask, &i, 2, 3);
  EXPECT_EQ(i, 4);
  // A slot above the maximum of 4 must come back as it was.
  i = 100;
  qor::normDiffInf_8u(a, b, mask, &i, 2, 3);
  EXPECT_EQ(i, 100);
  i = 1000;
  qor::normDiffL1_8u(a, b, mask, &i, 2, 3);
  // 1000 + 3 + 4 + 0.
  EXPECT_EQ(i, 1007);
  i = 1000;
  qor::normDiffL2Sqr_8u(a, b, mask, &i, 2, 3);
  // 1000 + 9 + 16 + 0.
  EXPECT_EQ(i, 1025);
}
