/*
 * Pins down the polygon helpers with hand-computed quads: the share of a box inside the frame,
 * areas, clipping, overlap and the rule for a usable quad. Two of the tests walk a table of
 * corners and expected answers, while the middle one checks single values. The tests share
 * square() but no state, so they can run in any order.
 */
#include "quv/test/scene_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qortest::scene;

// Corners run top left, top right, bottom right, bottom left, given x0 < x1 and y0 < y1; swapping
// one pair reverses the turn and so the sign of signedArea.
Corners square(double x0, double y0, double x1, double y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// The tracker's bounding-box fraction: the box rounded and clipped to [0, w] x [0, h], the quad's
// own area kept, so a diamond half out of the frame keeps its box's share, not its area's.
TEST(SceneGeometry, BoxVisibleFractionAsTheTrackersCheck) {
  struct Case {
    const char* name;
    Corners q;
    double want;
  } cases[] = {
      {"inside", square(10, 10, 110, 60), 1.0},
      {"half out to the left", square(-50, 100, 50, 200), 0.5},
      {"half out at the bottom", square(100, 430, 200, 530), 0.5},
      {"a quarter in the corner", square(600, -40, 680, 40), 0.25},
      {"box rounded: left -0.4 counts as 0", square(-0.4, 10, 99.6, 110), 1.0},
      {"diamond half out", {{{0, 100}, {50, 150}, {0, 200}, {-50, 150}}}, 0.5},
      {"wholly out", square(700, 10, 800, 60), 0.0},
      {"collapsed", square(10, 10, 10, 60), 0.0},
  };
  // The corner case keeps 40 of 80 px each way: 0.5 * 0.5 = 0.25. The collapsed box must give 0,
  // since a NaN from 0 / 0 would fail here.
  for (const Case& c : cases) EXPECT_NEAR(boxVisibleFraction(c.q, 640, 480), c.want, 1e-12) << c.name;
}

TEST(SceneGeometry, AreasClipsAndOverlaps) {
  EXPECT_DOUBLE_EQ(area(toPolygon(square(0, 0, 4, 3))), 12);
  EXPECT_GT(signedArea(toPolygon(square(0, 0, 4, 3))), 0);  // clockwise with y down
  EXPECT_DOUBLE_EQ(area(clipConvex(toPolygon(square(-2, -2, 2, 2)), rectangle(0, 0, 10, 10))), 4);
  // Either turn of the clip polygon.
  const Polygon ccw = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  EXPECT_DOUBLE_EQ(area(clipConvex(toPolygon(square(-2, -2, 2, 2)), ccw)), 4);
  // The overlap is 1 x 2 = 2 and the union 4 + 4 - 2 = 6, hence a third.
  EXPECT_NEAR(iou(square(0, 0, 2, 2), square(1, 0, 3, 2)), 1.0 / 3, 1e-12);
  EXPECT_DOUBLE_EQ(iou(square(0, 0, 2, 2), square(0, 0, 2, 2)), 1);
  EXPECT_DOUBLE_EQ(iou(square(0, 0, 2, 2), square(5, 5, 6, 6)), 0);
  EXPECT_DOUBLE_EQ(iou(Corners{}, square(0, 0, 2, 2)), 0);
  // The outer parentheses keep the comma in Point2{2, 1} from splitting the macro's argument.
  EXPECT_TRUE(centre(square(0, 0, 4, 2)) == (Point2{2, 1}));
}

TEST(SceneGeometry, QuadValidityAsTheTrackersRule) {
  // Comparisons with NaN are false, so a check that only rejects sides below a limit would let it
  // through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Corners q;
    bool valid;
  } cases[] = {
      {"square", square(0, 0, 100, 100), true},
      {"either turn", {{{0, 0}, {0, 100}, {100, 100}, {100, 0}}}, true},
      {"crossed order", {{{0, 0}, {100, 100}, {100, 0}, {0, 100}}}, false},
      {"three in a line", {{{0, 0}, {50, 0}, {100, 0}, {50, 100}}}, false},
      {"side of 45 is not longer than 45", square(0, 0, 45, 100), false},
      {"side of 46", square(0, 0, 46, 100), true},
      {"sides 50 and 300: ratio 6", square(0, 0, 300, 50), false},
      {"sides 50 and 290", square(0, 0, 290, 50), true},
      {"opposite sides 100 and 200: ratio 2", {{{50, 0}, {150, 0}, {200, 100}, {0, 100}}}, false},
      {"opposite sides 100 and 190", {{{45, 0}, {145, 0}, {190, 100}, {0, 100}}}, true},
      {"not a number", {{{0, 0}, {100, 0}, {100, nan}, {0, 100}}}, false},
  };
  // Shortest side 45, side ratio 6 and opposite-side ratio 2 are exclusive limits: 300 / 50 = 6
  // fails, 290 / 50 = 5.8 passes.
  for (const Case& c : cases) EXPECT_EQ(quadValid(c.q, 45, 6, 2), c.valid) << c.name;
}

}  // namespace
