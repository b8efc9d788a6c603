/*
 * Pins down the point lists that makePattern yields for each patch size and tuple size. Most tests
 * reach it through patternOf, which starts from an empty list, while those on append, replace and
 * refusal hand it a list that already holds points. Fixed values and a hash nail the exact output
 * for patches 18, 26 and 31; the other tests check rules instead: bounds, distinct points within a
 * tuple, list sizes and errors. The expected values depend on the order of the points, so a change
 * in the order of draws fails here even if the set of points stays the same.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "orb_support.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using orbtest::patternOf;
using orbtest::record;
using qortest::outcomeOf;

namespace {

struct OrbPattern : qortest::NoPendingError {};

// FNV-1a over the coordinates as little-endian 32-bit values, x then y.
uint64_t fnv(const qor::vector<Point>& pts) {
  // The hash depends on order, so swapped points or swapped x and y change it.
  uint64_t h = 0xcbf29ce484222325ull;
  for (const Point& p : pts)
    for (int v : {p.x, p.y})
      for (int k = 0; k < 4; ++k) {
        // The unsigned cast gives negative coordinates a fixed two's complement form: -3 feeds the
        // bytes FD FF FF FF.
        h ^= (uint32_t(v) >> (8 * k)) & 0xFF;
        h *= 0x100000001b3ull;
      }
  return h;
}

TEST_F(OrbPattern, EqualsTheValuesOfTheGeneratorRule) {
  // Computed apart from the library (arbitrary-precision arithmetic) from the generator's rule:
  // states 0x34985739 and 0x12345678, uniform draws by unsigned modulo, distinct tuple points.
  const struct {
    int patchSize, wtaK;
    // Points, not tuples: 256 pairs give 512, 128 triples 384 and 128 quadruples 512.
    size_t count;
    uint64_t hash;
    std::vector<Point> first;
    Point last;
    // Extremes over x and y together. Patches 18 and 26 fill -patchSize/2 to patchSize/2, while
    // patch 31 spans only -13 to 12.
    int lo, hi;
  } cases[] = {
      {18, 2, 512, 0xeb9844fee95c3aa0ull, {{-3, -2}, {-6, -6}, {-9, 2}, {-6, 8}}, {5, -6}, -9, 9},
      {18, 3, 384, 0xc25f7fa41fd52ae8ull, {{4, 7}, {9, 1}, {5, 0}, {5, 0}}, {-2, -8}, -9, 9},
      {18, 4, 512, 0x0e4d31f8a7e014d1ull, {{4, 7}, {9, 1}, {5, 0}, {-5, -6}}, {-7, -7}, -9, 9},
      {26, 2, 512, 0x7fec74d4722455a5ull, {{12, -4}, {-13, -8}, {11, 7}, {10, 4}}, {-9, -8}, -13, 13},
      {26, 3, 384, 0x5a9c4ed01ed63c7bull, {{-2, -1}, {-8, -3}, {-3, 6}, {9, -12}}, {-2, -1}, -13, 13},
      {26, 4, 512, 0xe96298e29f0753eaull, {{-2, -1}, {-8, -3}, {-3, 6}, {9, -12}}, {-5, 11}, -13, 13},
      {31, 2, 512, 0xa47e0017c161e6d8ull, {{8, -3}, {9, 5}, {4, 2}, {7, -12}}, {0, -11}, -13, 12},
      {31, 3, 384, 0x2f637df0561400ccull, {{7, 1}, {-9, -6}, {7, -13}, {-8, -7}}, {-8, 4}, -13, 12},
      {31, 4, 512, 0x919397653508feacull, {{7, 1}, {-9, -6}, {7, -13}, {-8, -7}}, {-6, -8}, -13, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "patchSize " << c.patchSize << " WTA_K " << c.wtaK);
    const qor::vector<Point> p = patternOf(c.patchSize, c.wtaK);
    // Must stop the test on a mismatch, since the indexing and back() below rely on the length.
    ASSERT_EQ(p.size(), c.count);
    EXPECT_EQ(fnv(p), c.hash);
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(p[i], c.first[i]) << i;
    EXPECT_EQ(p.back(), c.last);
    int lo = INT_MAX, hi = INT_MIN;
    for (const Point& q : p) lo = std::min({lo, q.x, q.y}), hi = std::max({hi, q.x, q.y});
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
    // Another call, another record with the same two values: the same points.
    EXPECT_EQ(patternOf(c.patchSize, c.wtaK), p);
  }
}

// The table is flat, x before y, so point i sits at 2i and 2i + 1, and the last one, 511, at 1022
// and 1023. The literals guard the table itself; the loop then shows that patch 31 with pairs
// returns it unchanged and in order.
TEST_F(OrbPattern, LearnedTableHoldsTheTestPairs) {
  EXPECT_EQ(Point(orbPattern31[0], orbPattern31[1]), Point(8, -3));
  EXPECT_EQ(Point(orbPattern31[2], orbPattern31[3]), Point(9, 5));
  EXPECT_EQ(Point(orbPattern31[4], orbPattern31[5]), Point(4, 2));
  EXPECT_EQ(Point(orbPattern31[6], orbPattern31[7]), Point(7, -12));
  EXPECT_EQ(Point(orbPattern31[8], orbPattern31[9]), Point(-11, 9));
  EXPECT_EQ(Point(orbPattern31[10], orbPattern31[11]), Point(-8, 2));
  EXPECT_EQ(Point(orbPattern31[1020], orbPattern31[1021]), Point(-1, -6));
  EXPECT_EQ(Point(orbPattern31[1022], orbPattern31[1023]), Point(0, -11));
  const qor::vector<Point> p = patternOf(31, 2);
  for (int i = 0; i < 512; ++i)
    EXPECT_EQ(p[size_t(i)], Point(orbPattern31[2 * i], orbPattern31[2 * i + 1])) << i;
}

TEST_F(OrbPattern, PairsAppendAndTuplesReplace) {
  qor::vector<Point> p(3, Point(99, 99));
  record(26, 2).makePattern(p);
  // 3 points already there plus 512 new ones; index 3 is therefore the first generated point.
  ASSERT_EQ(p.size(), 515u);
  EXPECT_EQ(p[2], Point(99, 99));
  EXPECT_EQ(p[3], Point(12, -4));

  for (int wtaK : {3, 4}) {
    qor::vector<Point> t(7, Point(99, 99));
    record(26, wtaK).makePattern(t);
    EXPECT_EQ(t, patternOf(26, wtaK));
  }
}

// Distinctness holds within a tuple only. For patch 18 and triples, (5, 0) ends tuple 0 at index 2
// and opens tuple 1 at index 3; with quadruples index 3 still belongs to tuple 0 and holds (-5,
// -6) instead.
TEST_F(OrbPattern, TuplesHoldDistinctPointsDownToTheSmallestPatch) {
  for (int patchSize : {2, 3, 4, 5, 18, 31}) {
    for (int wtaK : {3, 4}) {
      const qor::vector<Point> p = patternOf(patchSize, wtaK);
      ASSERT_EQ(p.size(), size_t(128 * wtaK));
      // Patches 2 and 3 both give h = 1, a grid of 9 positions from which up to 4 distinct points
      // must come.
      const int h = patchSize / 2;
      for (int t = 0; t < 128; ++t)
        for (int i = 0; i < wtaK; ++i) {
          const Point a = p[size_t(t * wtaK + i)];
          if (patchSize != 31) {
            EXPECT_TRUE(a.x >= -h && a.x <= h && a.y >= -h && a.y <= h);
          }
          // Comparing with earlier members only covers each pair of the tuple once.
          for (int j = 0; j < i; ++j) EXPECT_NE(a, p[size_t(t * wtaK + j)]) << patchSize << " tuple " << t;
        }
    }
  }
}

TEST_F(OrbPattern, OtherTupleSizes) {
  EXPECT_TRUE(patternOf(26, 0).empty());
  qor::vector<Point> p(5);
  // A negative tuple size is no error: it leaves no points, and the 5 already in the list go too.
  record(26, -3).makePattern(p);
  EXPECT_TRUE(p.empty());
  // One point per tuple: 128 draws from the pool.
  EXPECT_EQ(patternOf(26, 1).size(), 128u);
}

TEST_F(OrbPattern, RefusesPatchesBelow2AndTuplesAbove4) {
  const struct {
    int patchSize, wtaK, code;
    const char* message;
  } cases[] = {
      {1, 2, ERR_BAD_ARGUMENT, "patch_size >= 2"},
      {0, 3, ERR_BAD_ARGUMENT, "patch_size >= 2"},
      {-7, 4, ERR_BAD_ARGUMENT, "patch_size >= 2"},
      {31, 5, ERR_BAD_SIZE, "Wrong WTA_K. It can be only 2, 3 or 4."},
      {26, INT_MAX, ERR_BAD_SIZE, "Wrong WTA_K. It can be only 2, 3 or 4."},
  };
  for (const auto& c : cases) {
    qor::vector<Point> p(2, Point(1, 1));
    const qortest::Outcome o = outcomeOf([&] { record(c.patchSize, c.wtaK).makePattern(p); });
    EXPECT_EQ(o.code, c.code) << c.patchSize << " " << c.wtaK;
    EXPECT_EQ(o.pending, c.code);
    EXPECT_EQ(o.message, c.message);
    // A refused call leaves the caller's list at its old length, neither cleared nor partly
    // filled.
    EXPECT_EQ(p.size(), 2u);
  }
}

}  // namespace
