#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "quv/core/stat_kernels.hpp"
#include "stat_test_data.hpp"

using qor::uchar;
using stattest::bitsOf;

namespace {

// The byte order, written plainly: groups of 64 summed per lane l over the elements
// 64g + 16Q + 4l + k (k outer, Q inner), then blocks of four, then single terms.
float byteOrder(const uchar* a, const uchar* b, int n, bool squares) {
  auto e = [&](int i) {
    int t = std::abs(int(a[i]) - int(b[i]));
    return float(squares ? t * t : t);
  };
  float d = 0;
  int i = 0;
  if (n >= 64) {
    float lanes[4] = {0, 0, 0, 0};
    for (; i + 64 <= n; i += 64) {
      for (int l = 0; l < 4; ++l) {
        float s = 0;
        for (int k = 0; k < 4; ++k)
          for (int q = 0; q < 4; ++q) s = s + e(i + 16 * q + 4 * l + k);
        lanes[l] = lanes[l] + s;
      }
    }
    d = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
  }
  for (; i + 4 <= n; i += 4) d = d + (((e(i) + e(i + 1)) + e(i + 2)) + e(i + 3));
  for (; i < n; ++i) d = d + e(i);
  return d;
}

// The float order: groups of 16 add block l to lane l, then (T0 + T2) + (T1 + T3), then the rest
// one term at a time.
float floatOrder(const float* a, const float* b, int n, bool squares) {
  auto e = [&](int i) {
    float d = a[i] - b[i];
    return squares ? d * d : std::fabs(d);
  };
  float d = 0;
  int i = 0;
  if (n >= 16) {
    float lanes[4] = {0, 0, 0, 0};
    for (; i + 16 <= n; i += 16)
      for (int l = 0; l < 4; ++l) {
        const int j = i + 4 * l;
        lanes[l] = lanes[l] + (((e(j) + e(j + 1)) + e(j + 2)) + e(j + 3));
      }
    d = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
  }
  for (; i < n; ++i) d = d + e(i);
  return d;
}

template <typename T>
float leftToRight(const T* a, const T* b, int n, bool squares) {
  float d = 0;
  for (int i = 0; i < n; ++i) {
    float t = float(a[i]) - float(b[i]);
    d = d + (squares ? t * t : std::fabs(t));
  }
  return d;
}

int bitsDiffering(const uchar* a, const uchar* b, int n, int cell) {
  int s = 0;
  for (int i = 0; i < n; ++i)
    for (int shift = 0; shift < 8; shift += cell) s += (((a[i] ^ b[i]) >> shift) & ((1 << cell) - 1)) != 0;
  return s;
}

int64_t integerSum(const uchar* a, const uchar* b, int n, bool squares) {
  int64_t s = 0;
  for (int i = 0; i < n; ++i) {
    int64_t t = std::abs(int(a[i]) - int(b[i]));
    s += squares ? t * t : t;
  }
  return s;
}

// One distance kernel with the plain rule for one pair of descriptors, as the bit pattern of the
// 32-bit result.
struct BatchCase {
  const char* name;
  qor::BatchDistFunc kernel;
  bool floatSource;
  bool floatResult;
  std::function<uint32_t(const void*, const void*, int)> distance;
};

uint32_t asBits(int v) { return uint32_t(v); }
uint32_t asBits(float v) { return bitsOf(v); }

const std::vector<BatchCase>& batchCases() {
  typedef const uchar* B;
  typedef const float* F;
  static const std::vector<BatchCase> cases = {
      {"Hamming", qor::batchDistHamming, false, false,
       [](const void* a, const void* b, int n) { return asBits(bitsDiffering(B(a), B(b), n, 1)); }},
      {"Hamming2", qor::batchDistHamming2, false, false,
       [](const void* a, const void* b, int n) { return asBits(bitsDiffering(B(a), B(b), n, 2)); }},
      {"L1_8u32s", qor::batchDistL1_8u32s, false, false,
       [](const void* a, const void* b, int n) { return uint32_t(integerSum(B(a), B(b), n, false)); }},
      {"L2Sqr_8u32s", qor::batchDistL2Sqr_8u32s, false, false,
       [](const void* a, const void* b, int n) { return uint32_t(integerSum(B(a), B(b), n, true)); }},
      {"L1_8u32f", qor::batchDistL1_8u32f, false, true,
       [](const void* a, const void* b, int n) { return asBits(byteOrder(B(a), B(b), n, false)); }},
      {"L2Sqr_8u32f", qor::batchDistL2Sqr_8u32f, false, true,
       [](const void* a, const void* b, int n) { return asBits(byteOrder(B(a), B(b), n, true)); }},
      {"L2_8u32f", qor::batchDistL2_8u32f, false, true,
       [](const void* a, const void* b, int n) { return asBits(std::sqrt(byteOrder(B(a), B(b), n, true))); }},
      {"L1_32f", qor::batchDistL1_32f, true, true,
       [](const void* a, const void* b, int n) { return asBits(floatOrder(F(a), F(b), n, false)); }},
      {"L2Sqr_32f", qor::batchDistL2Sqr_32f, true, true,
       [](const void* a, const void* b, int n) { return asBits(floatOrder(F(a), F(b), n, true)); }},
      {"L2_32f", qor::batchDistL2_32f, true, true,
       [](const void* a, const void* b, int n) {
         return asBits(std::sqrt(floatOrder(F(a), F(b), n, true)));
       }},
  };
  return cases;
}

// Query and train descriptors in byte buffers; train rows are `step` bytes apart with filler
// between them.
struct Descriptors {
  std::vector<uchar> query, train;
  size_t step;
};

Descriptors makeDescriptors(stattest::Random& rnd, bool floats, int len, int nvecs, bool tiny) {
  const size_t elem = floats ? sizeof(float) : 1;
  Descriptors d;
  d.step = (size_t(len) + 1 + size_t(rnd.below(5))) * elem;
  d.query.resize(size_t(len) * elem + elem);
  d.train.assign(d.step * size_t(nvecs) + elem, 0xAB);
  auto fill = [&](uchar* p, int n) {
    if (n == 0) return;
    if (floats) {
      std::vector<float> v = rnd.values<float>(size_t(n), tiny);
      std::memcpy(p, v.data(), v.size() * sizeof(float));
    } else {
      std::vector<uchar> v = rnd.values<uchar>(size_t(n));
      std::memcpy(p, v.data(), v.size());
    }
  };
  fill(d.query.data(), len);
  for (int j = 0; j < nvecs; ++j) fill(d.train.data() + d.step * j, len);
  return d;
}

}  // namespace

TEST(BatchDistKernels, WholeVectorRoutinesFollowTheirOrders) {
  stattest::Random rnd(21);
  std::vector<int> lengths = stattest::widths();
  lengths.insert(lengths.end(), {48, 100, 255, 256, 1000});
  for (int n : lengths) {
    for (bool tiny : {false, true}) {
      std::vector<float> a = rnd.values<float>(size_t(n) + 1, tiny),
                         b = rnd.values<float>(size_t(n) + 1, tiny);
      // Half of the pairs close together, so that differences round and, with tiny values, fall below
      // the normal range.
      for (size_t i = 0; i < a.size(); i += 2) b[i] = a[i] * (1 + 1.0f / 4096);
      std::vector<uchar> p = rnd.values<uchar>(size_t(n) + 1), q = rnd.values<uchar>(size_t(n) + 1);
      const int off = n & 1;
      SCOPED_TRACE(testing::Message() << "n " << n << (tiny ? " tiny" : ""));
      EXPECT_EQ(bitsOf(qor::normL1(a.data() + off, b.data() + off, n)),
                bitsOf(floatOrder(a.data() + off, b.data() + off, n, false)));
      EXPECT_EQ(bitsOf(qor::normL2Sqr(a.data() + off, b.data() + off, n)),
                bitsOf(floatOrder(a.data() + off, b.data() + off, n, true)));
      EXPECT_EQ(qor::normL1(p.data() + off, q.data() + off, n),
                integerSum(p.data() + off, q.data() + off, n, false));
    }
  }
}

// 2^24 swallows a following 1 in single precision, so the order shows in the result.
TEST(BatchDistKernels, FloatSumsCombineFourBlockTotals) {
  std::vector<float> a(32, 0.0f), zero(32, 0.0f);
  a[0] = 16777216.0f;
  for (int i = 1; i < 16; ++i) a[size_t(i)] = 1;
  // Below 16 elements: left to right.
  EXPECT_EQ(qor::normL1(a.data(), zero.data(), 15), 16777216.0f);
  // Sixteen: blocks (2^24 + 3 rounded to 2^24), 4, 4, 4, combined as (T0 + T2) + (T1 + T3).
  ASSERT_EQ(leftToRight(a.data(), zero.data(), 16, false), 16777216.0f);
  EXPECT_EQ(qor::normL1(a.data(), zero.data(), 16), 16777228.0f);
  EXPECT_EQ(qor::normL2Sqr(a.data(), zero.data(), 15), 281474976710656.0f);

  // Blocks 2^24, 1, 0, 1: (2^24 + 0) + (1 + 1) keeps the ones; any other pairing loses them.
  std::vector<float> c(16, 0.0f);
  c[0] = 16777216.0f;
  c[4] = 1;
  c[12] = 1;
  EXPECT_EQ(qor::normL1(c.data(), zero.data(), 16), 16777218.0f);
  // Lane totals run across groups: T1 = 1 + 1 and T3 = 1 + 1 add up before meeting 2^24.
  std::vector<float> g(32, 0.0f);
  g[0] = 16777216.0f;
  g[4] = g[12] = g[20] = g[28] = 1;
  ASSERT_EQ(leftToRight(g.data(), zero.data(), 32, false), 16777216.0f);
  EXPECT_EQ(qor::normL1(g.data(), zero.data(), 32), 16777220.0f);

  // The batch kernel gives the routine's value from 8 elements on, and below 8 the plain sum.
  float d = 0;
  qor::batchDistL1_32f(reinterpret_cast<const uchar*>(g.data()), reinterpret_cast<const uchar*>(zero.data()),
                       0, 1, 32, reinterpret_cast<uchar*>(&d), nullptr);
  EXPECT_EQ(d, 16777220.0f);
  qor::batchDistL1_32f(reinterpret_cast<const uchar*>(a.data()), reinterpret_cast<const uchar*>(zero.data()),
                       0, 1, 7, reinterpret_cast<uchar*>(&d), nullptr);
  EXPECT_EQ(d, 16777216.0f);
}

// Single-precision sums pass 2^24 (squares after 258 elements, L1 after 65793), from where the
// order decides the rounding.
TEST(BatchDistKernels, ByteSumsFollowTheGroupOrder) {
  stattest::Random rnd(8);
  struct Case {
    int n;
    bool squares;
  } cases[] = {{64 * 40 + 7, true}, {4000, true}, {64 * 1300 + 3, false}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Lane totals past 2^24 round apart: several data sets show the lane layout and how the totals
  // combine.
  for (int k = 0; k < 6; ++k) all.push_back({64 * 300 + 7, true});
  for (const Case& c : all) {
    std::vector<uchar> a = rnd.values<uchar>(size_t(c.n)), b = rnd.values<uchar>(size_t(c.n));
    // Pairs far apart (every third one for squares, all for L1), so that the sum grows fast.
    for (size_t i = 0; i < a.size(); i += c.squares ? 3 : 1) {
      a[i] = uchar(240 + a[i] % 16);
      b[i] = uchar(b[i] % 16);
    }
    const float want = byteOrder(a.data(), b.data(), c.n, c.squares);
    ASSERT_NE(bitsOf(want), bitsOf(leftToRight(a.data(), b.data(), c.n, c.squares))) << c.n;
    float d = 0;
    (c.squares ? qor::batchDistL2Sqr_8u32f : qor::batchDistL1_8u32f)(a.data(), b.data(), 0, 1, c.n,
                                                                     reinterpret_cast<uchar*>(&d), nullptr);
    EXPECT_EQ(bitsOf(d), bitsOf(want)) << c.n;
  }
}

TEST(BatchDistKernels, EveryKernelMatchesItsRuleOverTrainRuns) {
  stattest::Random rnd(77);
  for (const BatchCase& c : batchCases()) {
    for (int len : stattest::widths()) {
      for (int nvecs : {1, 5, 11}) {
        for (bool masked : {false, true}) {
          for (bool tiny : {false, true}) {
            if (tiny && !c.floatSource) continue;
            Descriptors d = makeDescriptors(rnd, c.floatSource, len, nvecs, tiny);
            std::vector<uchar> mask = rnd.mask(size_t(nvecs));
            std::vector<uint32_t> dist(size_t(nvecs) + 1, 0xDEADBEEF);
            c.kernel(d.query.data(), d.train.data(), d.step, nvecs, len,
                     reinterpret_cast<uchar*>(dist.data()), masked ? mask.data() : nullptr);
            for (int j = 0; j < nvecs; ++j) {
              uint32_t want = masked && !mask[size_t(j)]
                                  ? (c.floatResult ? bitsOf(FLT_MAX) : uint32_t(INT_MAX))
                                  : c.distance(d.query.data(), d.train.data() + d.step * j, len);
              EXPECT_EQ(dist[size_t(j)], want) << c.name << " len " << len << " row " << j;
            }
            EXPECT_EQ(dist[size_t(nvecs)], 0xDEADBEEFu) << c.name;
          }
        }
      }
    }
  }
}

// 32-byte descriptors go four train rows at a time, the rest one by one: counts up to 256 in every
// row position of a group, rows packed or apart, and nothing written past the last row.
TEST(BatchDistKernels, HammingOf32ByteRowsInFoursAndSingles) {
  stattest::Random rnd(91);
  std::vector<uchar> query = rnd.values<uchar>(32);
  // Row j differs from the query in its first wholeBytes[j] bytes, then at random in the next one.
  const int wholeBytes[11] = {32, 0, 31, 16, 32, 1, 30, 32, 8, 24, 3};
  for (size_t step : {size_t(32), size_t(45)})
    for (int nvecs = 0; nvecs <= 11; ++nvecs) {
      std::vector<uchar> train(step * size_t(nvecs) + 1, 0xAB);
      for (int j = 0; j < nvecs; ++j) {
        uchar* row = train.data() + step * size_t(j);
        const int whole = wholeBytes[j % 11];
        for (int x = 0; x < 32; ++x) row[x] = x < whole ? uchar(~query[x]) : query[x];
        if (whole < 32) row[whole] = uchar(rnd.below(256));
      }
      std::vector<uint32_t> dist(size_t(nvecs) + 1, 0xDEADBEEF);
      qor::batchDistHamming(query.data(), train.data(), step, nvecs, 32, reinterpret_cast<uchar*>(dist.data()),
                            nullptr);
      for (int j = 0; j < nvecs; ++j) {
        uint32_t want = 0;
        for (int x = 0; x < 32; ++x) want += stattest::cellsOf(uchar(query[x] ^ train[step * size_t(j) + x]), 1);
        EXPECT_EQ(dist[size_t(j)], want) << "step " << step << " rows " << nvecs << " row " << j;
      }
      EXPECT_EQ(dist[size_t(nvecs)], 0xDEADBEEFu);
    }
}

TEST(BatchDistKernels, ExcludedEmptyAndExtremeDescriptors) {
  const uchar ones[4] = {255, 255, 255, 255}, zeros[4] = {0, 0, 0, 0};
  const float fones[4] = {255, 255, 255, 255}, fzeros[4] = {0, 0, 0, 0};
  const uchar* fo = reinterpret_cast<const uchar*>(fones);
  const uchar* fz = reinterpret_cast<const uchar*>(fzeros);
  struct Case {
    qor::BatchDistFunc kernel;
    const uchar *query, *train;
    bool floatResult;
    double extreme;  // distance of 255s against 0s over 4 elements
  } cases[] = {
      {qor::batchDistHamming, ones, zeros, false, 32},
      {qor::batchDistHamming2, ones, zeros, false, 16},
      {qor::batchDistL1_8u32s, ones, zeros, false, 1020},
      {qor::batchDistL2Sqr_8u32s, ones, zeros, false, 260100},
      {qor::batchDistL1_8u32f, ones, zeros, true, 1020},
      {qor::batchDistL2Sqr_8u32f, ones, zeros, true, 260100},
      {qor::batchDistL2_8u32f, ones, zeros, true, 510},
      {qor::batchDistL1_32f, fo, fz, true, 1020},
      {qor::batchDistL2Sqr_32f, fo, fz, true, 260100},
      {qor::batchDistL2_32f, fo, fz, true, 510},
  };
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    const Case& c = cases[k];
    const bool floatResult = c.floatResult;
    auto value = [&](uint32_t bits) {
      if (!floatResult) return double(int32_t(bits));
      float f;
      std::memcpy(&f, &bits, sizeof(f));
      return double(f);
    };
    uint32_t dist[3] = {1, 1, 0xDEADBEEF};
    c.kernel(c.query, c.train, 0, 2, 4, reinterpret_cast<uchar*>(dist), nullptr);
    EXPECT_EQ(value(dist[0]), c.extreme) << k;
    EXPECT_EQ(value(dist[1]), c.extreme) << k;
    // Whatever the descriptors hold, an excluded pair reads the none distance.
    const uchar mask[2] = {0, 7};
    c.kernel(c.query, c.query, 0, 2, 4, reinterpret_cast<uchar*>(dist), mask);
    EXPECT_EQ(dist[0], floatResult ? 0x7F7FFFFFu : 2147483647u) << k;
    EXPECT_EQ(value(dist[1]), 0.0) << k;
    // Empty descriptors are at distance 0, square roots included.
    dist[0] = dist[1] = 1;
    c.kernel(c.query, c.train, 0, 2, 0, reinterpret_cast<uchar*>(dist), nullptr);
    EXPECT_EQ(dist[0], 0u) << k;
    EXPECT_EQ(dist[1], 0u) << k;
    // No train descriptors: nothing is written.
    c.kernel(c.query, c.train, 0, 0, 4, reinterpret_cast<uchar*>(dist + 2), nullptr);
    c.kernel(c.query, c.train, 0, -1, 4, reinterpret_cast<uchar*>(dist + 2), nullptr);
    EXPECT_EQ(dist[2], 0xDEADBEEFu) << k;
  }
  EXPECT_EQ(bitsOf(qor::kBatchDistNoneFloat), 0x7F7FFFFFu);
}

// ARMv7 NEON would flush subnormal differences and squares to zero in the vector groups.
TEST(BatchDistKernels, SubnormalDifferencesAreKept) {
  const float sub = 1e-40f, tiny = 1e-20f;
  for (int pos : {0, 5, 16, 22, 40}) {
    std::vector<float> a(48, 2.0f), b(48, 1.0f);
    a[size_t(pos)] = sub;
    b[size_t(pos)] = 0.0f;
    EXPECT_EQ(bitsOf(qor::normL1(a.data(), b.data(), 48)), bitsOf(floatOrder(a.data(), b.data(), 48, false)));
    std::vector<float> c(48, 0.0f), z(48, 0.0f);
    c[size_t(pos)] = tiny;
    const float want = tiny * tiny;
    ASSERT_GT(want, 0.0f);
    EXPECT_EQ(bitsOf(qor::normL2Sqr(c.data(), z.data(), 48)), bitsOf(want)) << pos;
    // The group after one with a subnormal keeps its order.
    c[47] = 3.0f;
    EXPECT_EQ(bitsOf(qor::normL2Sqr(c.data(), z.data(), 48)),
              bitsOf(floatOrder(c.data(), z.data(), 48, true)))
        << pos;
  }
}

TEST(BatchDistKernels, ByteL1IsExactOverLongRuns) {
  const int n = (1 << 20) + 13;
  std::vector<uchar> a(size_t(n), 255), b(size_t(n), 0);
  EXPECT_EQ(qor::normL1(a.data(), b.data(), n), 255 * n);
  EXPECT_EQ(qor::normL1(b.data(), a.data(), n), 255 * n);
  EXPECT_EQ(qor::normL1(a.data(), b.data(), 0), 0);
  EXPECT_EQ(qor::normL1(a.data(), b.data(), -5), 0);
}
