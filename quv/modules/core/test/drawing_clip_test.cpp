#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "drawing_check.hpp"
#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::LineIterator;
using qor::LineStepper;
using qor::Mat;
using qor::Point;
using qor::Rect;
using qor::Size;
using qortest::failedCheck;

namespace {

struct ClipTest : qortest::NoPendingError {};

std::vector<Point> walk(const Mat& img, Point a, Point b, int connectivity, bool leftToRight) {
  LineIterator it(img, a, b, connectivity, leftToRight);
  std::vector<Point> pts;
  for (int i = 0; i < it.count; ++i, ++it) pts.push_back(it.position());
  return pts;
}

std::string str(const std::vector<Point>& pts) {
  std::string s;
  for (const Point& p : pts) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return s;
}

}  // namespace

TEST_F(ClipTest, ClipsToASize) {
  const struct {
    Size size;
    Point a, b;
    bool inside;
    Point wa, wb;
  } cases[] = {
      {{10, 10}, {2, 3}, {7, 8}, true, {2, 3}, {7, 8}},
      {{10, 10}, {-5, 5}, {15, 5}, true, {0, 5}, {9, 5}},
      {{10, 10}, {5, 15}, {5, -5}, true, {5, 9}, {5, 0}},
      {{10, 10}, {-5, -5}, {-1, 20}, false, {-5, -5}, {-1, 20}},
      // Beyond a corner: false only after the horizontal pass, whose points are kept.
      {{10, 10}, {-6, 3}, {3, -6}, false, {-6, 3}, {-3, 0}},
      // Truncating divisions, horizontal edges first, then the vertical ones.
      {{10, 10}, {-3, -2}, {12, 7}, true, {0, 0}, {9, 6}},
      {{10, 10}, {-7, 12}, {4, -3}, true, {0, 3}, {2, 0}},
      {{0, 10}, {1, 1}, {2, 2}, false, {1, 1}, {2, 2}},
      {{10, -1}, {1, 1}, {2, 2}, false, {1, 1}, {2, 2}},
      // The whole int range: the 64-bit products stay exact.
      {{10, 10}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, true, {0, 0}, {9, 9}},
      {{10, 10}, {INT_MAX, 5}, {INT_MIN, 5}, true, {9, 5}, {0, 5}},
      {{INT_MAX, INT_MAX}, {INT_MIN, 7}, {INT_MAX, 7}, true, {0, 7}, {INT_MAX - 1, 7}},
  };
  for (const auto& c : cases) {
    Point a = c.a, b = c.b;
    EXPECT_EQ(qor::clipLine(c.size, a, b), c.inside) << str({c.a, c.b});
    EXPECT_EQ(str({a, b}), str({c.wa, c.wb})) << str({c.a, c.b});
  }
}

TEST_F(ClipTest, ClipsToARectangleInTheCallersFrame) {
  const struct {
    Rect r;
    Point a, b;
    bool inside;
    Point wa, wb;
  } cases[] = {
      {{2, 3, 10, 10}, {-5, 8}, {20, 8}, true, {2, 8}, {11, 8}},
      {{100, 100, 0, 5}, {0, 0}, {300, 300}, false, {0, 0}, {300, 300}},
      {{-4, -4, 3, 3}, {-10, -2}, {10, -2}, true, {-4, -2}, {-2, -2}},
      // Translated differences near 2^32: the products exceed 63 bits and still come out exact.
      {{INT_MIN, INT_MIN, 10, 10},
       {INT_MAX, INT_MAX},
       {INT_MIN, INT_MIN},
       true,
       {INT_MIN + 9, INT_MIN + 9},
       {INT_MIN, INT_MIN}},
  };
  for (const auto& c : cases) {
    Point a = c.a, b = c.b;
    EXPECT_EQ(qor::clipLine(c.r, a, b), c.inside) << str({c.a, c.b});
    EXPECT_EQ(str({a, b}), str({c.wa, c.wb})) << str({c.a, c.b});
  }
}

TEST_F(ClipTest, IteratorWalksBothConnectivities) {
  Mat img = drawtest::canvas(5, 12);
  EXPECT_EQ(str(walk(img, {0, 0}, {10, 3}, 8, false)),
            "(0,0)(1,0)(2,1)(3,1)(4,1)(5,1)(6,2)(7,2)(8,2)(9,3)(10,3)");
  EXPECT_EQ(str(walk(img, {0, 0}, {10, 3}, 4, false)),
            "(0,0)(1,0)(1,1)(2,1)(3,1)(4,1)(4,2)(5,2)(6,2)(7,2)(7,3)(8,3)(9,3)(10,3)");
  // The sign of err before a step decides: 4 keeps the row, -2 moves it.
  LineIterator it(img, {0, 0}, {10, 3}, 8, false);
  EXPECT_EQ(it.err, 4);
  ++it;
  EXPECT_EQ(it.err, -2);
  ++it;
  EXPECT_EQ(it.err, 12);
  EXPECT_EQ(str({it.position()}), "(2,1)");
}

TEST_F(ClipTest, IteratorDirections) {
  Mat img = drawtest::canvas(10, 10);
  const std::string fromLeft = str(walk(img, {0, 7}, {9, 2}, 8, true));
  EXPECT_EQ(fromLeft.substr(0, 5), "(0,7)");
  EXPECT_EQ(str(walk(img, {9, 2}, {0, 7}, 8, true)), fromLeft);
  EXPECT_EQ(str(walk(img, {9, 2}, {0, 7}, 8, false)).substr(0, 5), "(9,2)");
  // Equal x: no exchange, the walk keeps its given order.
  EXPECT_EQ(str(walk(img, {3, 8}, {3, 5}, 4, true)), "(3,8)(3,7)(3,6)(3,5)");
  EXPECT_EQ(str(walk(img, {6, 1}, {1, 1}, 8, false)), "(6,1)(5,1)(4,1)(3,1)(2,1)(1,1)");
  EXPECT_EQ(str(walk(img, {2, 9}, {4, 0}, 8, false)), "(2,9)(2,8)(2,7)(3,6)(3,5)(3,4)(3,3)(4,2)(4,1)(4,0)");
  EXPECT_EQ(str(walk(img, {5, 5}, {5, 5}, 8, false)), "(5,5)");
  EXPECT_EQ(str(walk(img, {5, 5}, {5, 5}, 4, true)), "(5,5)");
  // Clipped first.
  EXPECT_EQ(str(walk(img, {-5, 5}, {15, 5}, 8, false)), "(0,5)(1,5)(2,5)(3,5)(4,5)(5,5)(6,5)(7,5)(8,5)(9,5)");
}

// Positions come from the element address, in views with row gaps and wide elements too.
TEST_F(ClipTest, IteratorPositionsInViews) {
  Mat big = drawtest::canvas(20, 30, CV_16UC3);
  Mat view = big(Rect(3, 4, 9, 7));
  LineIterator it(view, {8, 0}, {0, 6}, 8, false);
  ASSERT_EQ(it.count, 9);
  for (int i = 0; i < it.count; ++i, ++it) {
    const Point p = it.position();
    EXPECT_EQ(*it, view.ptr(p.y) + p.x * 6) << i;
  }
  EXPECT_EQ(it.rowStep, int(big.step));
  EXPECT_EQ(it.elemBytes, 6);
}

TEST_F(ClipTest, EmptyWalks) {
  Mat img = drawtest::canvas(10, 10);
  LineIterator left(img, {-9, 1}, {-1, 8}, 8, false);
  EXPECT_EQ(left.count, 0);
  EXPECT_EQ(left.cursor, img.data);
  EXPECT_EQ(str({left.position()}), "(0,0)");
  for (const Mat& empty : {Mat(), Mat(0, 5, CV_8UC1), Mat(5, 0, CV_8UC1)}) {
    LineIterator it(empty, {0, 0}, {3, 3}, 4, true);
    EXPECT_EQ(it.count, 0);
    EXPECT_EQ(it.cursor, empty.data);
    EXPECT_EQ(it.errStep | it.errCorrection | it.ptrStep | it.ptrCorrection | it.err, 0);
    EXPECT_EQ(str({it.position()}), "(0,0)");
  }
}

TEST_F(ClipTest, IteratorRefusesOtherConnectivities) {
  Mat img = drawtest::canvas(4, 4);
  for (int c : {0, 1, 2, 6, 16})
    EXPECT_EQ(failedCheck([&] {
                LineIterator it(img, {0, 0}, {3, 3}, c, false);
              }),
              "connectivity == 8 || connectivity == 4")
        << c;
}

TEST_F(ClipTest, StepperMovesByProportion) {
  LineStepper s({0, 0}, {10, 4}, 2);
  EXPECT_EQ(s.yMajor, 0);
  EXPECT_EQ(s.count, 10);
  std::vector<Point> pts;
  for (int i = 0; i < 10; ++i, s.advance(1)) pts.push_back(Point(s.x, s.y));
  EXPECT_EQ(str(pts), "(0,0)(1,0)(2,0)(3,1)(4,1)(5,2)(6,2)(7,2)(8,3)(9,3)");
  EXPECT_EQ(str({Point(s.x, s.y)}), "(9,3)");
  EXPECT_EQ(s.index, 10);
  s.advance(5);
  EXPECT_EQ(str({Point(s.x, s.y)}), "(9,3)");
  EXPECT_EQ(s.index, 15);

  // Along y and backwards, by a stride; the other coordinate truncates toward zero.
  LineStepper t({3, 20}, {-4, 8}, 1);
  EXPECT_EQ(t.yMajor, 1);
  EXPECT_EQ(t.count, 12);
  EXPECT_EQ(t.dir, -1);
  pts.clear();
  for (int i = 0; i < 4; ++i, t.advance(5)) pts.push_back(Point(t.x, t.y));
  EXPECT_EQ(str(pts), "(3,20)(1,15)(-2,10)(-2,10)");

  // Mode 0 on a vertical segment never moves; a tie of the axes steps along x.
  LineStepper v({2, 2}, {2, 9}, 0);
  EXPECT_EQ(v.count, 0);
  v.advance(1);
  EXPECT_EQ(str({Point(v.x, v.y)}), "(2,2)");
  // Stepped backwards it has no proportion to take either (no division by its count of 0).
  LineStepper z({4, 6}, {4, 6}, 2);
  z.advance(-1);
  EXPECT_EQ(z.index, -1);
  EXPECT_EQ(str({Point(z.x, z.y)}), "(4,6)");
  EXPECT_EQ(LineStepper({0, 0}, {-5, 5}, 7).yMajor, 0);
  EXPECT_EQ(LineStepper({0, 0}, {-5, 6}, 7).yMajor, 1);
}

// Products of long segments would overflow 32 bits.
TEST_F(ClipTest, StepperOnLongSegments) {
  LineStepper s({0, 0}, {100000, 99999}, 0);
  s.advance(99999);
  EXPECT_EQ(str({Point(s.x, s.y)}), "(99999,99998)");
  // Ends further apart than the int range: the record's differences wrap, without overflow.
  LineStepper far({INT_MIN, INT_MIN}, {INT_MAX, 0}, 0);
  EXPECT_EQ(far.dx, -1);
  EXPECT_EQ(far.dy, INT_MIN);
  EXPECT_EQ(LineStepper({0, INT_MIN}, {0, 0}, 1).count, INT_MAX);
  far.advance(INT_MAX).advance(INT_MAX);
  EXPECT_EQ(far.index, INT_MAX);
}
