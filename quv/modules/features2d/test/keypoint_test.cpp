/*
 * Drives the keypoint sort and the in-place keypoint filters with small hand-traced lists and with
 * random ones. The builders give each point its list index as class_id, so the ids read back
 * afterwards show both which points survived and in what order. The sort tests pin the exact order
 * of equal responses, and the retainBest test relies on that same order to say which ties are cut.
 * The border and mask tests place points just inside and just outside each limit, with NaN and
 * infinite coordinates among them.
 */
#include "quv/features2d/keypoint.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/kernel_fixtures.hpp"

using namespace qor;

namespace {

// Points numbered by their class_id, so that the order after a filter or a sort tells which
// points moved where.
KeyPointList numbered(const std::vector<float>& responses) {
  KeyPointList kps;
  for (size_t i = 0; i < responses.size(); ++i)
    kps.push_back(KeyPoint(Point2f(float(i), 0.f), 7.f, -1, responses[i], 0, int(i)));
  return kps;
}

// Responses are all 0 here, as these lists go only to filters that judge by position.
KeyPointList at(const std::vector<Point2f>& pts) {
  KeyPointList kps;
  for (size_t i = 0; i < pts.size(); ++i) kps.push_back(KeyPoint(pts[i], 7.f, -1, 0, 0, int(i)));
  return kps;
}

std::vector<int> ids(const KeyPointList& kps) {
  std::vector<int> out;
  for (const KeyPoint& k : kps) out.push_back(k.class_id);
  return out;
}

TEST(KeyPointSort, OrdersTiesByThePartitionScheme) {
  const struct {
    std::vector<float> responses;
    // Original indices in the order expected after the sort. In the first row the five 9s come out
    // as 6, 1, 2, 9, 4, so the sort is not stable, but its order of equals is fixed and tested.
    std::vector<int> order;
  } cases[] = {
      {{5, 9, 9, 1, 9, 3, 9, 2, 7, 9}, {6, 1, 2, 9, 4, 8, 0, 5, 7, 3}},
      // Equal responses: the pivot, the median of the last of three equals, moves to the front.
      {std::vector<float>(10, 4.f), {9, 1, 2, 3, 4, 5, 6, 7, 8, 0}},
      // Short ranges are insertion-sorted and keep equals in order.
      {{1, 3, 3, 2, 3, 1, 2}, {1, 2, 4, 3, 6, 0, 5}},
      {{2, 1}, {0, 1}},
      {{1, 2}, {1, 0}},
  };
  for (const auto& c : cases) {
    KeyPointList kps = numbered(c.responses);
    sortKeyPointsByResponse(kps.data(), unsigned(kps.size()));
    EXPECT_EQ(ids(kps), c.order);
  }
}

// Above 40 points the pivot is the median of three medians of three.
TEST(KeyPointSort, LongRunsOfEqualsTakeTheNinePointPivot) {
  KeyPointList kps = numbered(std::vector<float>(48, 1.f));
  sortKeyPointsByResponse(kps.data(), 48);
  std::vector<int> expected(48);
  for (int i = 0; i < 48; ++i) expected[i] = i;
  // Among 48 equals the pivot is the last point. It trades places with point 0, and nothing else
  // moves.
  std::swap(expected[0], expected[47]);
  EXPECT_EQ(ids(kps), expected);
}

TEST(KeyPointSort, SortsAnyListLargestFirst) {
  qortest::Rng rng(5);
  // 40 and 41 lie on either side of the change of pivot rule; 0 and 1 have nothing to sort.
  for (int n : {0, 1, 2, 7, 8, 40, 41, 100, 1000, 5000}) {
    // Three levels make nearly all responses ties, while 100000 makes ties rare. All values are
    // whole numbers that a float holds exactly.
    for (uint32_t levels : {3u, 50u, 100000u}) {
      std::vector<float> r(static_cast<size_t>(n));
      for (float& v : r) v = float(rng.below(levels));
      KeyPointList kps = numbered(r);
      sortKeyPointsByResponse(kps.data(), unsigned(kps.size()));
      // Counts how often each id comes out. With the response check below, this shows that whole
      // points were permuted, none lost, doubled or given another's response.
      std::vector<int> seen(size_t(n), 0);
      for (size_t i = 0; i < kps.size(); ++i) {
        ++seen[size_t(kps[i].class_id)];
        EXPECT_EQ(kps[i].response, r[size_t(kps[i].class_id)]);
        if (i > 0) {
          ASSERT_GE(kps[i - 1].response, kps[i].response) << n << " " << levels << " at " << i;
        }
      }
      for (int s : seen) EXPECT_EQ(s, 1);
    }
  }
}

TEST(KeyPointSort, NanResponsesEndInSomeOrder) {
  // NaN compares false with everything, so no final order can be demanded; the test asks only that
  // each point is still there once.
  std::vector<float> r = {1, NAN, 3, 2, NAN, 5, 4, 0, NAN, 9, 8, 7};
  KeyPointList kps = numbered(r);
  sortKeyPointsByResponse(kps.data(), unsigned(kps.size()));
  std::vector<int> seen(r.size(), 0);
  for (const KeyPoint& k : kps) ++seen[size_t(k.class_id)];
  for (int s : seen) EXPECT_EQ(s, 1);
}

TEST(KeyPointsFilter, RetainBestCutsTheSortedList) {
  const std::vector<float> r = {5, 9, 9, 1, 9, 3, 9, 2, 7, 9};
  KeyPointList kps = numbered(r);
  // Cuts among equals: points 9 and 4 also have response 9 but stand fourth and fifth in the
  // sorted order, so they go.
  KeyPointsFilter::retainBest(kps, 3, false);
  EXPECT_EQ(ids(kps), (std::vector<int>{6, 1, 2}));

  kps = numbered(r);
  KeyPointsFilter::retainBest(kps, 0, false);
  EXPECT_TRUE(kps.empty());

  // n at least the size: untouched unless sortAll.
  for (unsigned n : {10u, 11u, 4000000000u}) {
    kps = numbered(r);
    // 4000000000 does not fit a signed 32-bit int; as a negative count it would not pass for "at
    // least the size".
    KeyPointsFilter::retainBest(kps, n, false);
    EXPECT_EQ(ids(kps), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The list still has its original order here, so the sorted ids can come only from sortAll.
    KeyPointsFilter::retainBest(kps, n, true);
    EXPECT_EQ(ids(kps), (std::vector<int>{6, 1, 2, 9, 4, 8, 0, 5, 7, 3}));
  }
}

TEST(KeyPointsFilter, ImageBorderKeepsTheInnerWindow) {
  const std::vector<Point2f> pts = {{10, 10}, {9.999f, 10}, {10, 9.999f}, {29.99f, 19.99f}, {30, 15},
                                    {15, 20}, {20, 15},     {NAN, 15},    {-INFINITY, 15}};
  KeyPointList kps = at(pts);
  // A border of 10 on 40 x 30 leaves 10 <= x < 30 and 10 <= y < 20: the near limits are inside,
  // the far ones outside. NaN fails the comparisons and is dropped.
  KeyPointsFilter::runByImageBorder(kps, Size(40, 30), 10);
  EXPECT_EQ(ids(kps), (std::vector<int>{0, 3, 6}));

  kps = at(pts);
  // Twice 15 is the full height, so y would need 15 <= y < 15 and no point fits, not even (20,
  // 15).
  KeyPointsFilter::runByImageBorder(kps, Size(40, 30), 15);
  EXPECT_TRUE(kps.empty());

  // No special case for a border of 0 or less.
  kps = at({{-1, 0}, {-2, 0}, {40, 29}, {41, 29}, {NAN, 0}});
  // A negative border widens the window to -1 <= x < 41, so x = -1 and x = 40 stay while -2 and 41
  // go.
  KeyPointsFilter::runByImageBorder(kps, Size(40, 30), -1);
  EXPECT_EQ(ids(kps), (std::vector<int>{0, 2}));
  kps = at({{0, 0}, {-0.5f, 3}, {39.5f, 29.5f}, {40, 0}});
  KeyPointsFilter::runByImageBorder(kps, Size(40, 30), 0);
  EXPECT_EQ(ids(kps), (std::vector<int>{0, 2}));
  // The far limits lie beyond the int range: width - border is not wrapped.
  kps = at({{-2147483648.f, 0}, {1e9f, 2e9f}, {3e9f, 0}, {0, -3e9f}});
  // The far x limit is 40 + 2147483648 = 2147483688, which 1e9 is below and 3e9 is not. The near
  // limit is -2147483648 itself, so point 0 just stays.
  KeyPointsFilter::runByImageBorder(kps, Size(40, 30), INT_MIN);
  EXPECT_EQ(ids(kps), (std::vector<int>{0, 1}));
}

TEST(KeyPointsFilter, PixelsMaskTestsTheRoundedPosition) {
  Mat mask(6, 8, CV_8UC1);
  mask = Scalar::all(0);
  mask.at<uchar>(3, 5) = 1;
  mask.at<uchar>(0, 0) = 1;
  mask.at<uchar>(5, 7) = 1;
  // (4.5, 2.5) rounds half away from zero to column 5, row 3; -0.4 rounds to 0.
  KeyPointList kps = at({{4.5f, 2.5f}, {4.49f, 2.5f}, {-0.4f, 0.4f}, {6.5f, 4.5f}, {7.4f, 5.4f}, {5, 3}});
  // Point 1 rounds to column 4, row 3, which is 0, and is the only one dropped. Points 3 and 4
  // both land on column 7, row 5, the last pixel.
  KeyPointsFilter::runByPixelsMask(kps, mask);
  EXPECT_EQ(ids(kps), (std::vector<int>{0, 2, 3, 4, 5}));

  kps = at({{100, 100}, {-3, -3}});
  // An empty mask filters nothing, so even negative positions stay.
  KeyPointsFilter::runByPixelsMask(kps, Mat());
  EXPECT_EQ(ids(kps), (std::vector<int>{0, 1}));
}

// Points the mask does not hold are dropped as if masked out, never read.
TEST(KeyPointsFilter, PixelsMaskDropsPointsOffTheMask) {
  Mat parent(10, 10, CV_8UC1);
  parent = Scalar::all(255);
  // The mask is a view 5 wide and 4 high inside a buffer full of 255. A read just past its edge
  // would find a nonzero byte and keep the point, so a missing bounds test would show up here.
  const Mat mask = parent(Rect(2, 2, 5, 4));
  const float inf = std::numeric_limits<float>::infinity();
  KeyPointList kps = at({{0, 0},
                         {-0.5f, 0},
                         {4.4f, 3.4f},
                         {4.5f, 0},
                         {0, 3.5f},
                         {NAN, 1},
                         {1, NAN},
                         {inf, 1},
                         {1, -inf},
                         {3e9f, 1},
                         {1, -3e9f},
                         {4, 3}});
  // -0.5 rounds to -1, 4.5 to column 5 and 3.5 to row 4, all just off the mask; 4.4 and 3.4 round
  // to its last column and row.
  KeyPointsFilter::runByPixelsMask(kps, mask);
  EXPECT_EQ(ids(kps), (std::vector<int>{0, 2, 11}));
}

// The first byte of each element decides.
TEST(KeyPointsFilter, PixelsMaskReadsTheFirstByteOfAnElement) {
  Mat mask(2, 3, CV_8UC3);
  mask = Scalar(0, 1, 1);
  // Column 2 of row 1 starts at byte 2 * 3. The other elements have 0 in their first byte and 1 in
  // the next two, so testing any later byte would keep all three points.
  mask.at<uchar>(1, 2 * 3) = 9;
  KeyPointList kps = at({{0, 0}, {2, 1}, {1, 1}});
  KeyPointsFilter::runByPixelsMask(kps, mask);
  EXPECT_EQ(ids(kps), (std::vector<int>{1}));
}

TEST(KeyPointsFilter, RemovalKeepsTheStorage) {
  KeyPointList kps = at({{1, 1}, {50, 50}, {2, 2}, {60, 60}});
  // Taken before the filter, to show that survivors are moved down within the same buffer and
  // nothing is reallocated.
  const KeyPoint* data = kps.data();
  const size_t capacity = kps.capacity();
  KeyPointsFilter::runByImageBorder(kps, Size(40, 40), 0);
  EXPECT_EQ(ids(kps), (std::vector<int>{0, 2}));
  EXPECT_EQ(kps.data(), data);
  EXPECT_EQ(kps.capacity(), capacity);
}

}  // namespace
