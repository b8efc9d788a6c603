/*
 * Tests the norm kernels (largest magnitude, sum of magnitudes, sum of squares) for seven element
 * types, bit for bit where rounding matters. Members ties each type to its depth and its three
 * kernels, and reference recomputes a result in plain scalar code with the same grouping and
 * precision the kernels must follow. A kernel updates a slot owned by the caller rather than
 * returning the norm, so the tests choose starting slots that reveal a lost or repeated update.
 * Random data goes through the reference, while hand-made inputs pin down rounding order, extreme
 * integers, subnormals, NaN and masks.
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

// Left undefined for other types, so a type without a specialization fails to compile. The tuple
// order is a rule: kInf, kL1 and kL2Sqr are used as indices into it, so each specialization must
// list its kernels in that order.
template <typename T>
struct Members;
template <>
struct Members<uchar> {
  static constexpr int depth = CV_8U;
  static constexpr auto kernels = std::make_tuple(qor::normInf_8u, qor::normL1_8u, qor::normL2Sqr_8u);
};
template <>
struct Members<schar> {
  static constexpr int depth = CV_8S;
  static constexpr auto kernels = std::make_tuple(qor::normInf_8s, qor::normL1_8s, qor::normL2Sqr_8s);
};
template <>
struct Members<ushort> {
  static constexpr int depth = CV_16U;
  static constexpr auto kernels = std::make_tuple(qor::normInf_16u, qor::normL1_16u, qor::normL2Sqr_16u);
};
template <>
struct Members<short> {
  static constexpr int depth = CV_16S;
  static constexpr auto kernels = std::make_tuple(qor::normInf_16s, qor::normL1_16s, qor::normL2Sqr_16s);
};
template <>
struct Members<int> {
  static constexpr int depth = CV_32S;
  static constexpr auto kernels = std::make_tuple(qor::normInf_32s, qor::normL1_32s, qor::normL2Sqr_32s);
};
template <>
struct Members<float> {
  static constexpr int depth = CV_32F;
  static constexpr auto kernels = std::make_tuple(qor::normInf_32f, qor::normL1_32f, qor::normL2Sqr_32f);
};
template <>
struct Members<double> {
  static constexpr int depth = CV_64F;
  static constexpr auto kernels = std::make_tuple(qor::normInf_64f, qor::normL1_64f, qor::normL2Sqr_64f);
};

// The slot type is taken from the kernel's own signature, so it follows the kernel if that
// changes. decay_t strips the const and the reference that std::get yields on a constexpr tuple.
template <typename T, int K>
using Slot = typename SlotOf<std::decay_t<decltype(std::get<K>(Members<T>::kernels))>>::type;

// Converting to double before taking the absolute value matters for INT_MIN, whose magnitude
// 2147483648 does not fit in an int.
template <typename T>
double magnitude(T v) {
  return std::fabs(double(v));
}

// The rule of each member, written plainly. Slots given to it are not negative.
template <int K, typename T, typename ST>
ST reference(const T* src, const uchar* mask, ST slot, int len, int cn) {
  // The mask has one entry per element while the indices refer to single channel values, so a
  // selected element contributes cn of them.
  const std::vector<size_t> idx = normcheck::selected(mask, len, cn);
  if constexpr (K == kInf) {
    ST r = slot;
    for (size_t i : idx) {
      ST m;
      if constexpr (std::is_same<T, float>::value)
        m = std::fabs(src[i]);
      else
        m = ST(magnitude(src[i]));
      // A NaN fails this comparison and would be passed over, so this rule suits only data without
      // NaN. The NaN test uses isnan instead.
      if (m > r) r = m;
    }
    return r;
  } else if constexpr (std::is_same<ST, int>::value) {
    // Integer slots are summed in 64 bits and narrowed once at the end. Integer addition is exact,
    // so no grouping has to be imitated here.
    int64_t s = 0;
    for (size_t i : idx) s += K == kL1 ? int64_t(magnitude(src[i])) : int64_t(src[i]) * int64_t(src[i]);
    return ST(int64_t(slot) + s);
  } else {
    auto c = [&](size_t i) {
      if constexpr (K == kL1)
        return std::is_same<T, float>::value ? double(std::fabs(float(src[i]))) : magnitude(src[i]);
      else
        return double(src[i]) * double(src[i]);
    };
    // Under a mask each value is added straight to the slot. Rounding then depends on the slot's
    // starting value, so this cannot be merged with the grouped path below.
    if (mask) {
      double r = slot;
      for (size_t i : idx) r += c(i);
      return r;
    }
    // Without a mask, values are summed in fours, the group totals go into s, and s meets the slot
    // once. Groups run over the flat list of values, ignoring element borders. The additions must
    // stay in this order, because regrouping can change the last bits.
    const size_t n = idx.size();
    double s = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      if constexpr (K == kL2Sqr && std::is_same<T, float>::value) {
        // Squares and partial sums stay in float, and only the finished group is widened. Making t
        // a double would give different bits, as with 4097, whose square is not a float.
        float t = src[i] * src[i] + src[i + 1] * src[i + 1];
        t += src[i + 2] * src[i + 2];
        t += src[i + 3] * src[i + 3];
        s += t;
      } else {
        double t = c(i) + c(i + 1);
        t += c(i + 2);
        t += c(i + 3);
        s += t;
      }
    }
    // The last one to three values are converted to double before squaring, so equal floats can
    // contribute different amounts in a group and in the tail.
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
        // One spare value in front so that odd runs start off the vector alignment.
        std::vector<T> data = rnd.values<T>(n + 1, tiny);
        std::vector<uchar> mask = rnd.mask(size_t(len) + 1);
        // Odd lengths start at the second value and even ones at the first. The spare value
        // allocated above keeps the shifted run within the buffer.
        const T* src = data.data() + (len & 1);
        const uchar* m = masked ? mask.data() : nullptr;
        // Non-zero starts show whether the kernel takes the old slot into account: overwriting the
        // slot would lose the 7 from a sum.
        const ST start = K == kInf ? ST(3) : ST(7);
        ST slot = start;
        EXPECT_EQ(kernel(src, m, &slot, len, cn), 0);
        ST want = reference<K>(src, m, start, len, cn);
        EXPECT_TRUE(sameBits(slot, want))
            << "depth " << Members<T>::depth << " kind " << K << " len " << len << " cn " << cn << " masked "
            << masked << ": " << slot << " vs " << want;
      }
    }
  }
}

}  // namespace

TEST(NormKernels, EveryMemberFollowsItsRuleOnRandomData) {
  stattest::Random rnd(2024);
  forEachType([&](auto tag) {
    typedef decltype(tag) T;
    for (bool tiny : {false, true}) {
      // Integer types run once; the tiny data is only for float and double.
      if (tiny && !std::is_floating_point<T>::value) continue;
      checkAgainstReference<kInf, T>(rnd, tiny);
      checkAgainstReference<kL1, T>(rnd, tiny);
      checkAgainstReference<kL2Sqr, T>(rnd, tiny);
    }
  });
}

TEST(NormKernels, TableEntriesAreTheNamedKernels) {
  stattest::Random rnd(5);
  forEachType([&](auto tag) {
    typedef decltype(tag) T;
    const int depth = Members<T>::depth;
    // 37 * 3 = 111 values make 27 groups of four and a tail of three, so both parts of an unmasked
    // sum are used.
    std::vector<T> data = rnd.values<T>(37 * 3);
    std::vector<uchar> mask = rnd.mask(37);
    auto check = [&](auto kernel, int row) {
      for (const uchar* m : {static_cast<const uchar*>(nullptr), static_cast<const uchar*>(mask.data())}) {
        // Both slots start equal and have the kernel's own slot type. That size matters, because
        // the table call sees only a byte pointer and cannot check it.
        typename SlotOf<decltype(kernel)>::type direct = 1, viaTable = 1;
        kernel(data.data(), m, &direct, 37, 3);
        qor::normTab[row][depth](reinterpret_cast<const uchar*>(data.data()), m,
                                 reinterpret_cast<uchar*>(&viaTable), 37, 3);
        EXPECT_TRUE(sameBits(direct, viaTable)) << "row " << row << " depth " << depth;
      }
    };
    check(std::get<kInf>(Members<T>::kernels), 0);
    check(std::get<kL1>(Members<T>::kernels), 1);
    check(std::get<kL2Sqr>(Members<T>::kernels), 2);
  });
  // Column 7 is null in all three rows, so code that picks a kernel by depth has to be ready for a
  // null entry.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(qor::normTab[row][7], nullptr);
}

TEST(NormKernels, MostNegativeValuesCountTheirTrueMagnitude) {
  for (int n : {1, 16, 35}) {
    // Each value is the minimum of its type, and its magnitude is one more than the type can hold.
    // Taking the absolute value in the same width would wrap back to a negative number, so the
    // kernels must widen or go unsigned.
    std::vector<schar> s8(size_t(n), schar(-128));
    std::vector<short> s16(size_t(n), short(-32768));
    std::vector<int> s32(size_t(n), INT_MIN);
    // An all-ones mask selects the same values, so one set of expected results serves the masked
    // and unmasked paths.
    std::vector<uchar> all(size_t(n), 1);
    for (const uchar* m : {static_cast<const uchar*>(nullptr), static_cast<const uchar*>(all.data())}) {
      SCOPED_TRACE(testing::Message() << "n " << n << (m ? " masked" : ""));
      int i = 0;
      qor::normInf_8s(s8.data(), m, &i, n, 1);
      EXPECT_EQ(i, 128);
      i = 0;
      qor::normL1_8s(s8.data(), m, &i, n, 1);
      EXPECT_EQ(i, 128 * n);
      i = 0;
      qor::normL2Sqr_8s(s8.data(), m, &i, n, 1);
      EXPECT_EQ(i, 16384 * n);
      i = 0;
      qor::normInf_16s(s16.data(), m, &i, n, 1);
      EXPECT_EQ(i, 32768);
      i = 0;
      qor::normL1_16s(s16.data(), m, &i, n, 1);
      EXPECT_EQ(i, 32768 * n);
      // The slot is unsigned because 2147483648 is one above INT_MAX.
      unsigned u = 0;
      qor::normInf_32s(s32.data(), m, &u, n, 1);
      EXPECT_EQ(u, 2147483648u);
      double d = 0;
      qor::normL1_32s(s32.data(), m, &d, n, 1);
      EXPECT_EQ(d, 2147483648.0 * n);
      d = 0;
      qor::normL2Sqr_32s(s32.data(), m, &d, n, 1);
      // Each square is 2^62. Sums of up to 35 of them are exact in double, so an exact comparison
      // holds however the values are grouped.
      EXPECT_EQ(d, 4611686018427387904.0 * n);
    }
  }
}

// Values chosen so that the grouping decides the result: a plain left-to-right sum rounds the ones
// away against 2^53.
TEST(NormKernels, DoubleSumsGroupByFourAndAddToTheSlotOnce) {
  // The first value is 2^53, above which doubles are 2 apart, so adding a single 1 rounds back to
  // 2^53. The first group therefore stays at 2^53, the second sums to 4, and together they give
  // 9007199254740996. The conversion to float below is exact, since 2^53 is a power of two.
  std::vector<double> v = {9007199254740992.0, 1, 1, 1, 1, 1, 1, 1};
  std::vector<float> vf(v.begin(), v.end());
  std::vector<uchar> all(8, 1);
  double plain = 0;
  for (double x : v) plain += x;
  ASSERT_EQ(plain, 9007199254740992.0);

  double r = 0;
  qor::normL1_64f(v.data(), nullptr, &r, 8, 1);
  EXPECT_EQ(r, 9007199254740996.0);
  r = 0;
  qor::normL1_64f(v.data(), nullptr, &r, 4, 2);  // only n = len * cn matters
  EXPECT_EQ(r, 9007199254740996.0);
  r = 0;
  qor::normL1_32f(vf.data(), nullptr, &r, 8, 1);
  EXPECT_EQ(r, 9007199254740996.0);
  // Under a mask every value goes to the slot directly.
  r = 0;
  qor::normL1_64f(v.data(), all.data(), &r, 8, 1);
  EXPECT_EQ(r, 9007199254740992.0);
  r = 0;
  qor::normL1_32f(vf.data(), all.data(), &r, 8, 1);
  EXPECT_EQ(r, 9007199254740992.0);
  // The run's sum joins the slot once.
  r = 9007199254740992.0;
  // The four ones first sum to 4, which survives being added to 2^53. In the masked call below
  // they arrive one by one and each is rounded away.
  qor::normL1_64f(v.data() + 4, nullptr, &r, 4, 1);
  EXPECT_EQ(r, 9007199254740996.0);
  r = 9007199254740992.0;
  qor::normL1_64f(v.data() + 4, all.data(), &r, 4, 1);
  EXPECT_EQ(r, 9007199254740992.0);
}

// 4097^2 = 16785409 is not a float: groups of four square and sum in single precision, the rest and
// masked values in double.
TEST(NormKernels, SquaresOfFloatGroupsAreSingle) {
  const float v[] = {4097, 1, 1, 1};
  const uchar all[] = {1, 1, 1, 1};
  double r = 0;
  // Floats near 16785409 are 2 apart, so the square rounds to 16785408. Each following 1 is again
  // a tie that rounds back down, leaving 16785408.
  qor::normL2Sqr_32f(v, nullptr, &r, 4, 1);
  EXPECT_EQ(r, 16785408.0);
  r = 0;
  qor::normL2Sqr_32f(v, nullptr, &r, 1, 4);
  EXPECT_EQ(r, 16785408.0);
  r = 0;
  // Three values form no group, so the sum is exact in double: 16785409 + 1 + 1 = 16785411. The
  // masked call below likewise keeps every unit and reaches 16785412.
  qor::normL2Sqr_32f(v, nullptr, &r, 3, 1);
  EXPECT_EQ(r, 16785411.0);
  r = 0;
  qor::normL2Sqr_32f(v, all, &r, 4, 1);
  EXPECT_EQ(r, 16785412.0);
}

// Long runs go through the vector unit a stretch at a time; a value it cannot square exactly sends
// only its own stretch through the scalar unit. Over zeros the subnormal square must show; over
// random data every bit must follow the rule wherever the value falls.
TEST(NormKernels, FloatSquaresOfLongRuns) {
  const float tiny = 1e-20f;  // its square is subnormal
  stattest::Random rnd(77);
  for (int n : {1024, 1027, 2063, 4100}) {
    // -1 means no tiny value is planted. The others lie at the start, around index 1024, and near
    // the end of the run; those past the end are skipped.
    for (int at : {-1, 0, 1022, 1024, 1026, n - 5, n - 1}) {
      if (at >= n) continue;
      for (bool zeros : {false, true}) {
        std::vector<float> v = zeros ? std::vector<float>(size_t(n), 0.0f) : rnd.values<float>(size_t(n));
        if (at >= 0) v[size_t(at)] = tiny;
        // Over zeros the slot must start at 0, because a square near 1e-40 added to 7 would vanish
        // in rounding and the check would show nothing.
        const double start = zeros ? 0.0 : 7.0;
        double r = start;
        qor::normL2Sqr_32f(v.data(), nullptr, &r, n, 1);
        const double want = reference<kL2Sqr>(v.data(), static_cast<const uchar*>(nullptr), start, n, 1);
        EXPECT_TRUE(sameBits(r, want)) << n << " " << at << " " << zeros << ": " << r << " vs " << want;
        if (zeros && at >= 0) {
          // n / 4 * 4 is where the tail begins. For n = 1027 that is 1024, so index 1026 is
          // squared exactly in double, while index 1022 is squared in float and rounded to a
          // subnormal.
          const bool grouped = at < n / 4 * 4;
          EXPECT_EQ(r, grouped ? double(tiny * tiny) : double(tiny) * double(tiny)) << n << " " << at;
        }
      }
    }
  }
}

// ARMv7 NEON would flush these to zero; the results are the IEEE ones in every build.
TEST(NormKernels, SubnormalValuesAndSquaresAreKept) {
  const float sub = 1e-40f, tiny = 1e-20f;  // tiny^2 is subnormal
  // These conditions must hold for the test to mean anything: the inputs have to be subnormal, and
  // the expected square must not itself be zero.
  ASSERT_LT(sub, FLT_MIN);
  ASSERT_LT(tiny * tiny, FLT_MIN);
  ASSERT_GT(tiny * tiny, 0.0f);
  for (int n : {4, 8, 16, 21}) {
    // A step of 3 shares no factor with 4, so in the longer runs the value visits each position
    // within a group of four.
    for (int pos = 0; pos < n; pos += 3) {
      std::vector<float> v(size_t(n), 0.0f);
      // The negative sign also checks that the sign bit is cleared while the subnormal is kept.
      v[size_t(pos)] = -sub;
      float m = 0;
      qor::normInf_32f(v.data(), nullptr, &m, n, 1);
      EXPECT_EQ(bitsOf(m), bitsOf(sub)) << n << " " << pos;

      v[size_t(pos)] = tiny;
      double r = 0;
      qor::normL2Sqr_32f(v.data(), nullptr, &r, n, 1);
      const bool grouped = size_t(pos) < size_t(n) / 4 * 4;
      EXPECT_EQ(r, grouped ? double(tiny * tiny) : double(tiny) * double(tiny)) << n << " " << pos;
    }
  }
}

TEST(NormKernels, NanGivesNanInEveryFloatMember) {
  // Lengths 3 and 19 leave a tail of three, so the last position is in the tail there and in a
  // full group for 4 and 16. Position matters for a maximum, where a plain comparison could drop a
  // NaN or let a later value replace it.
  for (int n : {3, 4, 16, 19}) {
    for (int pos : {0, n - 1}) {
      std::vector<float> f(size_t(n), 2.0f);
      std::vector<double> d(size_t(n), 2.0);
      f[size_t(pos)] = NAN;
      d[size_t(pos)] = NAN;
      std::vector<uchar> all(size_t(n), 1);
      for (const uchar* m : {static_cast<const uchar*>(nullptr), static_cast<const uchar*>(all.data())}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " pos " << pos << (m ? " masked" : ""));
        float fi = 0;
        qor::normInf_32f(f.data(), m, &fi, n, 1);
        EXPECT_TRUE(std::isnan(fi));
        double r = 0;
        qor::normInf_64f(d.data(), m, &r, n, 1);
        EXPECT_TRUE(std::isnan(r));
        r = 0;
        qor::normL1_32f(f.data(), m, &r, n, 1);
        EXPECT_TRUE(std::isnan(r));
        r = 0;
        qor::normL2Sqr_32f(f.data(), m, &r, n, 1);
        EXPECT_TRUE(std::isnan(r));
        r = 0;
        qor::normL1_64f(d.data(), m, &r, n, 1);
        EXPECT_TRUE(std::isnan(r));
      }
    }
  }
}

TEST(NormKernels, SlotsAreUntouchedWithoutSelectedValues) {
  stattest::Random rnd(3);
  forEachType([&](auto tag) {
    typedef decltype(tag) T;
    const int depth = Members<T>::depth;
    std::vector<T> data = rnd.values<T>(40);
    const uchar none[10] = {};
    for (int row = 0; row < 3; ++row) {
      // A pattern that is no sum of anything: any write shows.
      uchar slot[8], before[8];
      std::memset(slot, 0x5A, sizeof(slot));
      std::memcpy(before, slot, sizeof(slot));
      const uchar* src = reinterpret_cast<const uchar*>(data.data());
      // Three ways to select nothing: zero length, negative length, and a mask of zeros over 10
      // elements of 4 channels, matching the 40 values. The eight-byte slot has room for the
      // widest slot type, double.
      qor::normTab[row][depth](src, nullptr, slot, 0, 4);
      qor::normTab[row][depth](src, nullptr, slot, -3, 1);
      qor::normTab[row][depth](src, none, slot, 10, 4);
      EXPECT_EQ(std::memcmp(slot, before, sizeof(slot)), 0) << "row " << row << " depth " << depth;
    }
  });
}

TEST(NormKernels, MaskSelectsWholeElements) {
  // Two elements of three channels; only the second counts.
  const short v[] = {-900, 800, 700, 3, -4, 5};
  const uchar mask[] = {0, 1};
  int i = 0;
  // The skipped element holds the larger magnitudes, so reading the mask per value or ignoring it
  // would change the result. The second element gives max 5, sum 3 + 4 + 5 = 12 and squares 9 + 16
  // + 25 = 50.
  qor::normInf_16s(v, mask, &i, 2, 3);
  EXPECT_EQ(i, 5);
  i = 0;
  qor::normL1_16s(v, mask, &i, 2, 3);
  EXPECT_EQ(i, 12);
  double d = 0;
  qor::normL2Sqr_16s(v, mask, &d, 2, 3);
  EXPECT_EQ(d, 50.0);
}

TEST(NormKernels, LargerMaximumSlotIsKept) {
  const uchar u8[] = {9, 200, 3};
  const float f32[] = {-9.5f, 2.0f, 3.0f};
  // The slot takes part in the maximum, so a result can be carried over several calls. 201 is just
  // above the data's 200 and must stay, while 100 must be replaced.
  int i = 201;
  qor::normInf_8u(u8, nullptr, &i, 3, 1);
  EXPECT_EQ(i, 201);
  i = 100;
  qor::normInf_8u(u8, nullptr, &i, 3, 1);
  EXPECT_EQ(i, 200);
  // The largest magnitude comes from -9.5, so a start of 10 is kept and a start of 1 becomes 9.5,
  // without its sign.
  float f = 10.0f;
  qor::normInf_32f(f32, nullptr, &f, 3, 1);
  EXPECT_EQ(f, 10.0f);
  f = 1.0f;
  qor::normInf_32f(f32, nullptr, &f, 3, 1);
  EXPECT_EQ(f, 9.5f);
}
