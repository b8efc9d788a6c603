/*
 * Runs boundingRect and isContourConvex over tables of short point lists with answers worked by
 * hand, including values that are not numbers, infinities and coordinates at the ends of the int
 * range. Both functions are also given Mat arguments whose type or layout does not form a point
 * list, and failedCheck must then return the exact text of the refused condition.
 */
#include "quv/imgproc/shapes.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Point;
using qor::Point2f;
using qor::Rect;
using qortest::failedCheck;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct ShapesTest : qortest::NoPendingError {};

Mat zeros(int rows, int cols, int type) {
  Mat m(rows, cols, type);
  m = qor::Scalar::all(0);
  return m;
}

// Turns a rectangle into text so that a failed comparison prints all four numbers.
std::string str(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

}  // namespace

// The origin is the floor of the minimum, and the size is the ceiling of maximum minus minimum.
// For 0.5 to 2.5 that is 0 and 2, whereas rounding both corners outward would give a width of 3. A
// lone point has size 0.
TEST_F(ShapesTest, BoundingRectTakesTheCeilingOfTheFloatExtents) {
  const struct {
    std::vector<Point2f> pts;
    Rect want;
  } cases[] = {
      {{{0.5f, 0.5f}, {2.5f, 2.5f}}, {0, 0, 2, 2}},
      {{{5.25f, 7.75f}}, {5, 7, 0, 0}},
      {{{-0.5f, 1}, {1, 2}}, {-1, 1, 2, 1}},
      {{{-2.5f, -3}, {2.5f, 0.25f}}, {-3, -3, 5, 4}},
      {{{1.75f, 1}, {4.2499f, 1}, {2, 3.5f}}, {1, 1, 3, 3}},
      // The first point is not special: later points move both ends.
      {{{3, 3}, {1, 5}, {6, 0}}, {1, 0, 5, 5}},
      // Coordinates that are not numbers replace neither extreme.
      {{{kNaN, 1}, {2, kNaN}, {4, 5}}, {2, 1, 2, 4}},
      {{{kNaN, kNaN}, {kNaN, 2.5f}}, {0, 2, 0, 0}},
      // Beyond the int range everything saturates.
      {{{3e9f, -3e9f}}, {INT_MAX, INT_MIN, 0, 0}},
      {{{-3e38f, 0}, {3e38f, 1}}, {INT_MIN, 0, INT_MAX, 1}},
      {{{kInf, 0}, {0, 0}}, {0, 0, INT_MAX, 0}},
      {{}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(str(qor::boundingRect(c.pts)), str(c.want)) << c.pts.size() << " points";
}

TEST_F(ShapesTest, BoundingRectReadsPointsOfEveryVectorShape) {
  const float v[] = {1.5f, 2, -1, 4, 3, 0.5f};
  // Three headers over the same six floats, read as (1.5, 2), (-1, 4) and (3, 0.5). The y extent
  // of 3.5 becomes 4.
  Mat row(1, 3, CV_32FC2, const_cast<float*>(v)), col(3, 1, CV_32FC2, const_cast<float*>(v));
  Mat pairs(3, 2, CV_32FC1, const_cast<float*>(v));
  for (const Mat* m : {&row, &col, &pairs}) EXPECT_EQ(str(qor::boundingRect(*m)), "-1,0,4,4");
}

TEST_F(ShapesTest, BoundingRectRefusesOtherPointLists) {
  const char* want = "count >= 0 && (points.depth() == CV_32F)";
  Mat ints = zeros(1, 4, CV_32SC2), threes = zeros(1, 4, CV_32FC3);
  // A column of a wider matrix is not continuous: its points are not one after the other.
  Mat wide = zeros(4, 3, CV_32FC2);
  Mat column = wide.col(1);
  // Both float inputs pass the depth half of the condition, so it is the count that refuses them;
  // the integer one fails on depth.
  for (const Mat* m : {&ints, &threes, &column}) EXPECT_EQ(failedCheck([&] { qor::boundingRect(*m); }), want);
}

TEST_F(ShapesTest, ConvexityOfFloatAndIntegerPolygons) {
  const struct {
    const char* what;
    std::vector<Point> pts;
    bool want;
  } cases[] = {
      {"square, one winding", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true},
      {"square, other winding", {{0, 0}, {0, 4}, {4, 4}, {4, 0}}, true},
      {"triangle", {{0, 0}, {5, 1}, {2, 6}}, true},
      {"repeated vertex", {{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}}, false},
      {"vertex inside an edge", {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}}, false},
      {"bow-tie", {{0, 0}, {4, 4}, {4, 0}, {0, 4}}, false},
      {"dart", {{0, 0}, {4, 2}, {8, 0}, {4, 8}}, false},
      {"two points", {{0, 0}, {3, 1}}, false},
      {"one point", {{2, 2}}, false},
      {"no points", {}, false},
  };
  // Convex means that all turns have one strict sign. The dart has cross products -16 at (4, 2)
  // and 24 at (8, 0); a repeated vertex or one inside an edge gives 0. The coordinates are small
  // enough to be exact as floats, so all three overloads must agree.
  for (const auto& c : cases) {
    std::vector<Point2f> f;
    for (const Point& p : c.pts) f.push_back(Point2f(float(p.x), float(p.y)));
    EXPECT_EQ(qor::isContourConvex(c.pts), c.want) << c.what << ", integer points";
    EXPECT_EQ(qor::isContourConvex(f), c.want) << c.what << ", float points";
    EXPECT_EQ(qor::isContourConvex(f.data(), int(f.size())), c.want) << c.what << ", float points in place";
  }
}

// Integer points are tested exactly: differences near 2^32 give products beyond 64 signed bits.
TEST_F(ShapesTest, ConvexityOfFarApartIntegerPoints) {
  // Sides of 4e9 give products of 1.6e19, above the signed 64-bit limit of about 9.2e18. The extra
  // vertex one unit inside or outside the edge decides the answer; as a float it would round back
  // onto the edge, because floats near 2e9 are 128 apart.
  const int M = 2000000000;
  EXPECT_TRUE(qor::isContourConvex(std::vector<Point>{{-M, -M}, {M, -M}, {M, M}, {-M, M}}));
  EXPECT_FALSE(qor::isContourConvex(std::vector<Point>{{-M, -M}, {0, -M + 1}, {M, -M}, {M, M}, {-M, M}}));
  EXPECT_TRUE(qor::isContourConvex(std::vector<Point>{{-M, -M}, {0, -M - 1}, {M, -M}, {M, M}, {-M, M}}));
  EXPECT_FALSE(qor::isContourConvex(
      std::vector<Point>{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}}));
}

// A coordinate that is not a number makes a cross term unordered: such a polygon is not convex,
// whichever way its other vertices turn, and a point list of fewer than three is never convex.
TEST_F(ShapesTest, ConvexityOfPointsThatAreNotNumbers) {
  const struct {
    const char* what;
    std::vector<Point2f> pts;
  } cases[] = {
      {"square, one winding, one vertex NaN", {{0, 0}, {4, 0}, {kNaN, 4}, {0, 4}}},
      {"square, other winding, one vertex NaN", {{0, 0}, {0, 4}, {4, kNaN}, {4, 0}}},
      {"square with an infinite vertex", {{0, 0}, {kInf, 0}, {4, 4}, {0, 4}}},
      {"two points, one NaN", {{0, 0}, {kNaN, 1}}},
      {"one NaN point", {{kNaN, kNaN}}},
  };
  // The infinite vertex belongs here because its cross product contains 0 times infinity, which is
  // not a number.
  for (const auto& c : cases) EXPECT_FALSE(qor::isContourConvex(c.pts)) << c.what;
}

TEST_F(ShapesTest, ConvexityRefusesOtherPointLists) {
  const char* want = "nelems >= 0 && (depth == CV_32F || depth == CV_32S)";
  Mat doubles = zeros(1, 4, CV_64FC2), threes = zeros(3, 3, CV_32FC1);
  Mat wide = zeros(4, 3, CV_32SC2);
  Mat column = wide.col(0);
  // Integer points are accepted here, unlike in boundingRect, so the integer column is refused for
  // its gaps alone.
  for (const Mat* m : {&doubles, &threes, &column})
    EXPECT_EQ(failedCheck([&] { qor::isContourConvex(*m); }), want);
}
