#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drawing_check.hpp"
#include "quv/core/core.hpp"
#include "quv/test/kernel_fixtures.hpp"

using namespace drawtest;

namespace {

struct FillTest : qortest::NoPendingError {};

typedef std::vector<std::vector<Point>> Contours;

void fill(Mat& m, const Contours& cs, int lineType = 8, int shift = 0, Point offset = Point(),
          double color = 255) {
  // The arrays are given even for no contours.
  std::vector<const Point*> pts(1);
  std::vector<int> n(1);
  pts.clear();
  n.clear();
  for (const auto& c : cs) {
    pts.push_back(c.data());
    n.push_back(int(c.size()));
  }
  qor::fillPoly(m, pts.data(), n.data(), int(cs.size()), Scalar(color), lineType, shift, offset);
}

std::string filled(int rows, int cols, const Contours& cs, int shift = 0, Point offset = Point()) {
  Mat m = canvas(rows, cols);
  fill(m, cs, 8, shift, offset);
  return picture(m);
}

// The even-odd fill by its rules, row by row without an active list: each side that is not
// horizontal covers rows top to bottom - 1 with x = top x + (row - top) * dx in 16.16; a row is
// filled between its sorted x values taken in pairs, from each first x up to a whole pixel to
// each second x down; every side is outlined by the integer line.
Mat referenceFill(int rows, int cols, const Contours& cs, int shift, Point offset) {
  Mat m = canvas(rows, cols);
  const Raw raw(Scalar(255), m.type());
  struct Side {
    int64_t top, bottom, x, dx;
  };
  std::vector<Side> sides;
  for (const auto& c : cs) {
    const size_t n = c.size();
    for (size_t i = 0; i < n; ++i) {
      const Point& a = c[(i + n - 1) % n];
      const Point& b = c[i];
      const int64_t scale = int64_t(1) << (16 - shift), d = offset.y + (shift ? 1 << (shift - 1) : 0);
      const int64_t xa = (int64_t(a.x) + offset.x) * scale, ya = (int64_t(a.y) + d) >> shift;
      const int64_t xb = (int64_t(b.x) + offset.x) * scale, yb = (int64_t(b.y) + d) >> shift;
      qor::lineByIterator(m, Point(int((xa + 32768) >> 16), int(ya)), Point(int((xb + 32768) >> 16), int(yb)),
                          raw.buf, 8);
      if (ya != yb)
        sides.push_back(Side{std::min(ya, yb), std::max(ya, yb), ya < yb ? xa : xb, (xb - xa) / (yb - ya)});
    }
  }
  for (int y = 0; y < rows; ++y) {
    std::vector<int64_t> xs;
    for (const Side& s : sides)
      if (s.top <= y && y < s.bottom) xs.push_back(s.x + (y - s.top) * s.dx);
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      const int64_t xa = std::max<int64_t>((xs[k] + 65535) >> 16, 0),
                    xb = std::min<int64_t>(xs[k + 1] >> 16, cols - 1);
      for (int64_t x = xa; x <= xb; ++x) m.at<qor::uchar>(y, int(x)) = 255;
    }
  }
  return m;
}

}  // namespace

TEST_F(FillTest, HandWorkedPolygons) {
  EXPECT_EQ(filled(6, 7, {{{1, 1}, {5, 1}, {5, 4}, {1, 4}}}),
            picture({".......", ".#####.", ".#####.", ".#####.", ".#####.", "......."}));
  EXPECT_EQ(filled(12, 12, {{{1, 1}, {8, 1}, {4, 8}}}),
            picture({"............", ".########...", ".#######....", "..######....", "..#####.....",
                     "...####.....", "...###......", "....##......", "....#.......", "............",
                     "............", "............"}));
  // Two contours together: even-odd leaves the inner square's inside unset.
  std::vector<std::string> rings(10, "##########");
  rings[4] = rings[5] = "####..####";
  EXPECT_EQ(filled(10, 10, {{{0, 0}, {9, 0}, {9, 9}, {0, 9}}, {{3, 3}, {6, 3}, {6, 6}, {3, 6}}}),
            picture(rings));
  // A concave outline, filled between its edge pairs.
  EXPECT_EQ(filled(6, 7, {{{0, 0}, {3, 3}, {6, 0}, {6, 5}, {0, 5}}}),
            picture({"#.....#", "##...##", "###.###", "#######", "#######", "#######"}));
}

TEST_F(FillTest, OffsetsAndFractionalBits) {
  const Contours tri = {{{1, 1}, {8, 1}, {4, 8}}};
  Mat moved = canvas(14, 14), want = canvas(14, 14);
  fill(moved, tri, 8, 0, Point(2, 3));
  fill(want, {{{3, 4}, {10, 4}, {6, 11}}});
  EXPECT_EQ(picture(moved), picture(want));
  // With 2 fractional bits the offset is in quarter pixels too.
  Mat quarter = canvas(14, 14);
  fill(quarter, {{{4, 4}, {32, 4}, {16, 32}}}, 8, 2, Point(8, 12));
  EXPECT_EQ(picture(quarter), picture(want));
}

TEST_F(FillTest, NothingOrOnlyOutlines) {
  EXPECT_EQ(filled(5, 5, {{{0, 7}, {4, 7}, {2, 12}}}),
            picture({".....", ".....", ".....", ".....", "....."}));
  EXPECT_EQ(filled(5, 5, {}), picture({".....", ".....", ".....", ".....", "....."}));
  // A point adds no edge and draws itself; an empty contour adds nothing.
  EXPECT_EQ(filled(5, 5, {{{2, 3}}}), pictureOf(5, 5, {{2, 3}}));
  EXPECT_EQ(filled(6, 7, {{}, {{1, 1}, {5, 1}, {5, 4}, {1, 4}}, {}}),
            filled(6, 7, {{{1, 1}, {5, 1}, {5, 4}, {1, 4}}}));
  // Two points: both sides are outlined and the pair of edges fills between them.
  EXPECT_EQ(filled(5, 5, {{{0, 0}, {4, 4}}}), pictureOf(5, 5, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
}

// A polygon whose edges all start right of the image still covers part of it.
TEST_F(FillTest, EdgesEnteringFromBeside) {
  const Contours tri = {{{20, -10}, {20, 30}, {-60, 30}}};
  EXPECT_EQ(filled(10, 10, tri), picture(referenceFill(10, 10, tri, 0, Point())));
  EXPECT_EQ(drawtest::countSet(referenceFill(10, 10, tri, 0, Point())), 100);
}

TEST_F(FillTest, Preconditions) {
  Mat m = canvas(4, 4);
  const Point tri[3] = {{0, 0}, {3, 0}, {0, 3}};
  const Point* pts[1] = {tri};
  const int n[1] = {3};
  const char* want = "pts && npts && ncontours >= 0 && 0 <= shift && shift <= XY_SHIFT";
  EXPECT_EQ(failedCheck([&] { qor::fillPoly(m, nullptr, n, 1, Scalar(1), 8, 0, Point()); }), want);
  EXPECT_EQ(failedCheck([&] { qor::fillPoly(m, pts, nullptr, 1, Scalar(1), 8, 0, Point()); }), want);
  EXPECT_EQ(failedCheck([&] { qor::fillPoly(m, pts, n, -1, Scalar(1), 8, 0, Point()); }), want);
  EXPECT_EQ(failedCheck([&] { qor::fillPoly(m, pts, n, 1, Scalar(1), 8, 17, Point()); }), want);
  EXPECT_EQ(picture(m), picture({"....", "....", "....", "...."}));
  EXPECT_EQ(failedCheck([&] { qor::fillPoly(m, pts, n, 1, Scalar(1), 3, 0, Point()); }),
            "connectivity == 8 || connectivity == 4");
}

// Random contours (crossing themselves and each other, partly outside the image), against the
// row-by-row rule: the active list, its insertions, removals and reordering must give the same.
TEST_F(FillTest, MatchesTheEvenOddRule) {
  qortest::Rng rng(5);
  for (int round = 0; round < 60; ++round) {
    const int shift = round % 3 == 0 ? 3 : 0;
    const int span = 24 << shift;
    Contours cs(1 + rng.below(3));
    for (auto& c : cs) {
      c.resize(rng.below(9));
      for (Point& p : c)
        p = Point(int(rng.below(uint32_t(span))) - span / 6, int(rng.below(uint32_t(span))) - span / 6);
    }
    const Point offset = shift ? Point(int(rng.below(9)) - 4, int(rng.below(9)) - 4) : Point();
    Mat m = canvas(20, 20);
    fill(m, cs, 8, shift, offset);
    EXPECT_EQ(picture(m), picture(referenceFill(20, 20, cs, shift, offset))) << "round " << round;
  }
}

TEST_F(FillTest, FillsEveryElementSize) {
  for (int type : {CV_8UC3, CV_16SC1, CV_32FC4, CV_64FC2}) {
    Mat m = canvas(6, 7, type);
    fill(m, {{{1, 1}, {5, 1}, {5, 4}, {1, 4}}}, 8, 0, Point(), 77);
    EXPECT_EQ(picture(m), picture({".......", ".#####.", ".#####.", ".#####.", ".#####.", "......."}))
        << type;
    Mat one(1, 1, type);
    one = Scalar(77);
    EXPECT_EQ(std::memcmp(m.ptr(2) + 3 * m.elemSize(), one.data, m.elemSize()), 0) << type;
  }
}

TEST_F(FillTest, AntiAliasedOutline) {
  Mat aa = canvas(12, 12), plain = canvas(12, 12);
  fill(aa, {{{2, 2}, {9, 3}, {8, 9}, {3, 8}}}, 16);
  fill(plain, {{{2, 2}, {9, 3}, {8, 9}, {3, 8}}}, 8);
  // The inside is full strength either way; the anti-aliased outline only adds around it.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      if (plain.at<qor::uchar>(y, x) && (x > 3 && x < 8 && y > 3 && y < 8)) {
        EXPECT_EQ(aa.at<qor::uchar>(y, x), 255) << x << "," << y;
      }
    }
}

TEST_F(FillTest, SortsEdgesByRowThenXThenSlope) {
  qortest::Rng rng(9);
  std::vector<qor::PolygonEdge> edges(300);
  for (auto& e : edges)
    e = qor::PolygonEdge{int(rng.below(5)), 9, int64_t(rng.below(4)) - 2, int64_t(rng.below(3)), nullptr};
  qor::sortEdges(edges.data(), edges.size());
  for (size_t i = 1; i < edges.size(); ++i) {
    const auto& a = edges[i - 1];
    const auto& b = edges[i];
    EXPECT_TRUE(a.y0 < b.y0 || (a.y0 == b.y0 && (a.x < b.x || (a.x == b.x && a.dx <= b.dx)))) << i;
  }
}

// Spans of every length from 1 to 70 at every start from 0 to 17, so the 16-byte stores and the
// overlapping last store meet at every position: exactly the span is set, nothing beside it.
TEST_F(FillTest, SpansOfEveryLengthAndStart) {
  Mat block = canvas(5, 100);
  Mat img = block(qor::Rect(5, 1, 90, 3));
  for (int start = 0; start < 18; ++start)
    for (int len = 1; len <= 70; ++len) {
      block = Scalar(0);
      const std::vector<Point> rect = {{start, 0}, {start + len - 1, 0}, {start + len - 1, 2}, {start, 2}};
      qor::fillConvexPoly(img, rect, Scalar(200), 8, 0);
      Mat viaPoly = canvas(5, 100);
      Mat polyImg = viaPoly(qor::Rect(5, 1, 90, 3));
      fill(polyImg, {rect}, 8, 0, Point(), 200);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 100; ++x) {
          const bool in = y >= 1 && y <= 3 && x >= 5 + start && x < 5 + start + len;
          ASSERT_EQ(block.at<qor::uchar>(y, x), in ? 200 : 0)
              << start << " " << len << " at " << x << "," << y;
          ASSERT_EQ(viaPoly.at<qor::uchar>(y, x), in ? 200 : 0)
              << start << " " << len << " at " << x << "," << y;
        }
    }
}
