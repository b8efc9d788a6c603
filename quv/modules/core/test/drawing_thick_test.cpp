#include <gtest/gtest.h>

#include <vector>

#include "drawing_check.hpp"
#include "quv/core/core.hpp"

using namespace drawtest;

namespace {

struct ThickTest : qortest::NoPendingError {};

std::string line(int rows, int cols, Point a, Point b, int thickness, int lineType = 8, int shift = 0) {
  Mat m = canvas(rows, cols);
  qor::line(m, a, b, Scalar(255), thickness, lineType, shift);
  return picture(m);
}

std::string convex(int rows, int cols, std::vector<Point> pts, int lineType = 8, int shift = 0) {
  Mat m = canvas(rows, cols);
  qor::fillConvexPoly(m, pts, Scalar(255), lineType, shift);
  return picture(m);
}

const std::vector<std::string> kDisc3 = {"...........", "...........", ".....#.....", "...#####...",
                                         "...#####...", "..#######..", "...#####...", "...#####...",
                                         ".....#.....", "...........", "..........."};

}  // namespace

TEST_F(ThickTest, ThinLines) {
  EXPECT_EQ(line(6, 6, {0, 1}, {5, 4}, 0), line(6, 6, {0, 1}, {5, 4}, 1));
  EXPECT_EQ(line(6, 6, {0, 1}, {5, 4}, 1), pictureOf(6, 6, {{0, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 3}, {5, 4}}));
  EXPECT_EQ(line(6, 6, {0, 0}, {5, 2}, 1, 4),
            pictureOf(6, 6, {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {4, 2}, {5, 2}}));
  // With fractional bits the 8-connected line is the 16.16 one; line types 4 and 1 still round the
  // ends to pixels.
  EXPECT_EQ(line(6, 6, {0, 4}, {20, 12}, 1, 8, 2), line(6, 6, {0, 1}, {5, 3}, 1));
  EXPECT_EQ(line(6, 6, {1, 3}, {21, 11}, 1, 4, 2), line(6, 6, {0, 1}, {5, 3}, 1, 4));
  // An anti-aliased line type on a float image is the 8-connected line.
  Mat f = canvas(6, 6, CV_32FC1), g = canvas(6, 6, CV_32FC1);
  qor::line(f, {0, 1}, {5, 4}, Scalar(0.5), 1, 16, 0);
  qor::line(g, {0, 1}, {5, 4}, Scalar(0.5), 1, 8, 0);
  EXPECT_TRUE(qortest::matEqual(f, g));
}

TEST_F(ThickTest, LinePreconditions) {
  Mat m = canvas(4, 4);
  EXPECT_EQ(failedCheck([&] {
              qor::line(m, {0, 0}, {3, 3}, Scalar(1), 256, 8, 0);
            }),
            "0 <= thickness && thickness <= 255");
  EXPECT_EQ(failedCheck([&] {
              qor::line(m, {0, 0}, {3, 3}, Scalar(1), -1, 8, 0);
            }),
            "0 <= thickness && thickness <= 255");
  EXPECT_EQ(failedCheck([&] {
              qor::line(m, {0, 0}, {3, 3}, Scalar(1), 1, 8, 17);
            }),
            "0 <= shift && shift <= XY_SHIFT");
  EXPECT_EQ(failedCheck([&] {
              qor::line(m, {0, 0}, {3, 3}, Scalar(1), 1, 8, -1);
            }),
            "0 <= shift && shift <= XY_SHIFT");
  EXPECT_EQ(failedCheck([&] {
              qor::line(m, {0, 0}, {3, 3}, Scalar(1), 1, 3, 0);
            }),
            "connectivity == 8 || connectivity == 4");
  EXPECT_EQ(picture(m), picture({"....", "....", "....", "...."}));
}

TEST_F(ThickTest, BandsAndDiscs) {
  EXPECT_EQ(line(12, 12, {2, 5}, {8, 5}, 2),
            picture({"............", "............", "............", "............", "..#######...",
                     ".#########..", "..#######...", "............", "............", "............",
                     "............", "............"}));
  // Coincident ends: no band, only the disc of radius (5 + 1) / 2.
  EXPECT_EQ(line(11, 11, {5, 5}, {5, 5}, 5), picture(kDisc3));
  Mat m = canvas(11, 11);
  qor::fillCircle(m, {5, 5}, 3, Raw(Scalar(255), m.type()).buf);
  EXPECT_EQ(picture(m), picture(kDisc3));
  // Half width ceil(thickness / 2): 3 and 4 give the same band, with discs of radius 2.
  EXPECT_EQ(line(9, 12, {1, 4}, {10, 4}, 3), line(9, 12, {1, 4}, {10, 4}, 4));
  EXPECT_EQ(line(9, 12, {1, 4}, {10, 4}, 4),
            picture({"............", "............", ".##########.", "############", "############",
                     "############", ".##########.", "............", "............"}));
  // The band in 16.16 does not depend on the points' fractional bits.
  EXPECT_EQ(line(12, 12, {8, 20}, {32, 20}, 2, 8, 2), line(12, 12, {2, 5}, {8, 5}, 2));
  EXPECT_EQ(line(14, 14, {2, 11}, {11, 1}, 6, 8, 0),
            line(14, 14, {2 << 4, 11 << 4}, {11 << 4, 1 << 4}, 6, 8, 4));
}

// A disc cut by the image border sets exactly the part of the whole disc inside the image.
TEST_F(ThickTest, DiscsAtTheBorder) {
  for (Point c : {Point(0, 0), Point(9, 2), Point(-2, 5), Point(4, 11), Point(12, -3)}) {
    Mat whole = canvas(40, 40), cut = canvas(10, 10);
    qor::fillCircle(whole, Point(c.x + 15, c.y + 15), 4, Raw(Scalar(255), CV_8UC1).buf);
    qor::fillCircle(cut, c, 4, Raw(Scalar(255), CV_8UC1).buf);
    EXPECT_EQ(picture(cut), picture(whole(qor::Rect(15, 15, 10, 10)))) << c.x << "," << c.y;
  }
  Mat m = canvas(5, 5);
  qor::fillCircle(m, {2, 2}, 0, Raw(Scalar(255), CV_8UC1).buf);
  EXPECT_EQ(picture(m), pictureOf(5, 5, {{2, 2}}));
}

TEST_F(ThickTest, ConvexFills) {
  EXPECT_EQ(convex(6, 7, {{1, 1}, {5, 1}, {5, 4}, {1, 4}}),
            picture({".......", ".#####.", ".#####.", ".#####.", ".#####.", "......."}));
  EXPECT_EQ(convex(5, 5, {{0, 0}, {4, 0}, {0, 4}}), picture({"#####", "####.", "###..", "##...", "#...."}));
  // Two points: the outline only.
  EXPECT_EQ(convex(4, 5, {{0, 1}, {4, 2}}), pictureOf(4, 5, {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
  EXPECT_EQ(convex(5, 5, {{-9, 0}, {-1, 0}, {-5, 4}}),
            picture({".....", ".....", ".....", ".....", "....."}));
  // Half-pixel vertices with 1 fractional bit round to the same rectangle as whole ones.
  EXPECT_EQ(convex(6, 7, {{2, 2}, {10, 2}, {10, 8}, {2, 8}}, 8, 1),
            convex(6, 7, {{1, 1}, {5, 1}, {5, 4}, {1, 4}}));
  // Cut by the image on every side; rows above the image are skipped at once.
  EXPECT_EQ(convex(5, 6, {{2, -1000000}, {30, 2}, {2, 1000000}, {-30, 2}}),
            picture({"######", "######", "######", "######", "######"}));
  // Not convex: filled between the two chains walked down from the first top vertex, so the right
  // horn has its outline only.
  EXPECT_EQ(convex(6, 7, {{0, 0}, {3, 3}, {6, 0}, {6, 5}, {0, 5}}),
            picture({"#.....#", "##...##", "###.#.#", "#######", "#######", "#######"}));
}

TEST_F(ThickTest, ConvexFillPreconditions) {
  Mat m = canvas(4, 4);
  const std::vector<Point> square = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
  EXPECT_EQ(failedCheck([&] { qor::fillConvexPoly(m, square, Scalar(1), 8, 17); }),
            "0 <= shift && shift <= XY_SHIFT");
  // Shift is tested only when there are points; an empty list of any type draws nothing.
  qor::fillConvexPoly(m, std::vector<Point>(), Scalar(1), 8, 17);
  qor::fillConvexPoly(m, std::vector<qor::Point2f>(), Scalar(1), 8, 0);
  qor::fillConvexPoly(m, nullptr, 4, Scalar(1), 8, 0);
  EXPECT_EQ(picture(m), picture({"....", "....", "....", "...."}));
  EXPECT_EQ(failedCheck([&] { qor::fillConvexPoly(m, std::vector<qor::Point2f>(3), Scalar(1), 8, 0); }),
            "points.checkVector(2, CV_32S) >= 0");
  // Points read from the data pointer must lie one after the other: a column view is refused.
  Mat pts(4, 3, CV_32SC2);
  pts = Scalar(1, 1);
  Mat column = pts.col(1);
  EXPECT_EQ(failedCheck([&] { qor::fillConvexPoly(m, column, Scalar(1), 8, 0); }),
            "points.checkVector(2, CV_32S) >= 0");
  EXPECT_EQ(failedCheck([&] { qor::fillConvexPoly(m, square, Scalar(1), 5, 0); }),
            "connectivity == 8 || connectivity == 4");
}

TEST_F(ThickTest, Polylines) {
  const std::vector<Point> tri = {{1, 1}, {6, 1}, {6, 5}};
  Mat open = canvas(7, 8), closed = canvas(7, 8), want = canvas(7, 8);
  qor::polylines(open, std::vector<std::vector<Point>>{tri}, false, Scalar(255), 1, 8, 0);
  qor::polylines(closed, tri, true, Scalar(255), 1, 8, 0);
  EXPECT_EQ(picture(open),
            picture({"........", ".######.", "......#.", "......#.", "......#.", "......#.", "........"}));
  EXPECT_EQ(picture(closed),
            picture({"........", ".######.", "..#...#.", "...##.#.", ".....##.", "......#.", "........"}));
  // A closed contour of one point draws it, or its disc when thick.
  Mat dot = canvas(11, 11), disc = canvas(11, 11);
  qor::polylines(dot, std::vector<Point>{{5, 5}}, true, Scalar(255), 1, 8, 0);
  qor::polylines(disc, std::vector<Point>{{5, 5}}, true, Scalar(255), 5, 8, 0);
  EXPECT_EQ(picture(dot), pictureOf(11, 11, {{5, 5}}));
  EXPECT_EQ(picture(disc), picture(kDisc3));
  // Empty contours are skipped, in vectors of vectors and of matrices.
  Mat two = canvas(7, 8), mats = canvas(7, 8);
  qor::polylines(two, std::vector<std::vector<Point>>{{}, tri}, true, Scalar(255), 1, 8, 0);
  std::vector<Mat> asMats = {Mat(), Mat(1, 3, CV_32SC2, const_cast<Point*>(tri.data()))};
  qor::polylines(mats, asMats, true, Scalar(255), 1, 8, 0);
  EXPECT_EQ(picture(two), picture(closed));
  EXPECT_EQ(picture(mats), picture(closed));
}

TEST_F(ThickTest, PolylinesPreconditions) {
  Mat m = canvas(4, 4);
  const Point tri[3] = {{0, 0}, {3, 0}, {0, 3}};
  const Point* pts[1] = {tri};
  const int n[1] = {3};
  const char* want =
      "pts && npts && ncontours >= 0 && 0 <= thickness && thickness <= 255 && 0 <= shift && shift <= "
      "XY_SHIFT";
  EXPECT_EQ(failedCheck([&] { qor::polylines(m, nullptr, n, 1, true, Scalar(1), 1, 8, 0); }), want);
  EXPECT_EQ(failedCheck([&] { qor::polylines(m, pts, nullptr, 1, true, Scalar(1), 1, 8, 0); }), want);
  EXPECT_EQ(failedCheck([&] { qor::polylines(m, pts, n, -1, true, Scalar(1), 1, 8, 0); }), want);
  EXPECT_EQ(failedCheck([&] { qor::polylines(m, pts, n, 1, true, Scalar(1), 256, 8, 0); }), want);
  EXPECT_EQ(failedCheck([&] { qor::polylines(m, pts, n, 1, true, Scalar(1), 1, 8, 17); }), want);
  EXPECT_EQ(
      failedCheck([&] {
        qor::polylines(m, std::vector<std::vector<qor::Point2f>>{{{0, 0}, {1, 1}}}, true, Scalar(1), 1, 8, 0);
      }),
      "p.checkVector(2, CV_32S) >= 0");
  Mat wide(3, 3, CV_32SC2);
  wide = Scalar(1, 1);
  EXPECT_EQ(failedCheck([&] { qor::polylines(m, wide.col(2), true, Scalar(1), 1, 8, 0); }),
            "p.checkVector(2, CV_32S) >= 0");
  EXPECT_EQ(picture(m), picture({"....", "....", "....", "...."}));
  // No contours: nothing at all is checked.
  qor::polylines(m, std::vector<std::vector<qor::Point2f>>(), true, Scalar(1), 1, 8, 0);
}

// More contours than fit in the frame's arrays.
TEST_F(ThickTest, PolylinesOfManyContours) {
  std::vector<std::vector<Point>> contours(1500);
  for (size_t i = 0; i < contours.size(); ++i) contours[i] = {Point(int(i % 30), int(i / 30))};
  Mat m = canvas(50, 30);
  qor::polylines(m, contours, true, Scalar(255), 1, 8, 0);
  EXPECT_EQ(drawtest::countSet(m), 1500);
}

TEST_F(ThickTest, CirclePolygon) {
  qor::vector<Point> pts;
  qor::ellipse2Poly({100, 100}, {10, 10}, 0, 0, 360, 90, pts);
  EXPECT_EQ(std::vector<Point>(pts.begin(), pts.end()),
            (std::vector<Point>{{110, 100}, {100, 110}, {90, 100}, {100, 90}, {110, 100}}));
  // Rotation and arc ends are brought into a turn; the last step stops at the arc's end.
  qor::ellipse2Poly({0, 0}, {20, 10}, -270, 400, 375, 20, pts);
  EXPECT_EQ(std::vector<Point>(pts.begin(), pts.end()), (std::vector<Point>{{-3, 19}, {-6, 16}, {-6, 15}}));
  qor::ellipse2Poly({5, 5}, {3, 3}, 0, 30, 30, 10, pts);
  EXPECT_EQ(std::vector<Point>(pts.begin(), pts.end()), (std::vector<Point>{{8, 7}, {8, 7}}));
  // A step that does not advance would never reach the arc's end (a negative one reads before
  // the sine table).
  for (int delta : {0, -10})
    EXPECT_EQ(qortest::failedCheck([&] { qor::ellipse2Poly({5, 5}, {3, 3}, 0, 0, 360, delta, pts); }),
              "delta > 0");
}

TEST_F(ThickTest, SinesByDegree) {
  const struct {
    int i;
    float v;
  } cases[] = {{0, 0.0f},   {1, 0.0174524f},    {30, 0.5f},   {45, 0.7071068f}, {89, 0.9998477f}, {90, 1.0f},
               {180, 0.0f}, {200, -0.3420201f}, {270, -1.0f}, {360, 0.0f},      {450, 1.0f}};
  for (const auto& c : cases) EXPECT_EQ(qor::degreeSines[c.i], c.v) << c.i;
  EXPECT_EQ(qor::aaFilterWeights[63], 5);
  EXPECT_EQ(qor::aaSlopeCorrection[31], 254);
}

TEST_F(ThickTest, AntiAliasedThickLine) {
  Mat m = canvas(12, 16);
  qor::line(m, {2, 5}, {13, 6}, Scalar(255), 3, 16, 0);
  // The band's inner rows are full strength; nothing strays far from it.
  for (int x = 4; x <= 11; ++x) EXPECT_EQ(m.at<qor::uchar>(5, x), 255) << x;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x)
      if (y < 2 || y > 9) {
        EXPECT_EQ(m.at<qor::uchar>(y, x), 0) << x << "," << y;
      }
}
