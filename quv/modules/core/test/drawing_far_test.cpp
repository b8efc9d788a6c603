#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "drawing_check.hpp"
#include "quv/core/core.hpp"
#include "quv/test/kernel_fixtures.hpp"

using namespace drawtest;

namespace {

// An image inside a larger block whose ring around it holds a guard value: anything drawn beside
// the image shows in the ring (and the sanitizers see anything beyond the block).
class Guarded {
 public:
  Guarded(int rows, int cols, int type) : block_(rows + 2 * kRing, cols + 2 * kRing, type) {
    block_ = Scalar::all(kGuard);
    img = block_(qor::Rect(kRing, kRing, cols, rows));
    img = Scalar::all(0);
  }
  bool ringIntact() const {
    const size_t esz = block_.elemSize();
    for (int y = 0; y < block_.rows; ++y)
      for (int x = 0; x < block_.cols; ++x) {
        if (y >= kRing && y < block_.rows - kRing && x >= kRing && x < block_.cols - kRing) continue;
        for (size_t k = 0; k < esz; ++k)
          if (block_.ptr(y)[x * esz + k] != guardByte(k)) return false;
      }
    return true;
  }
  Mat img;

 private:
  enum { kRing = 3, kGuard = 77 };
  qor::uchar guardByte(size_t k) const {
    Mat one(1, 1, block_.type());
    one = Scalar::all(kGuard);
    return one.data[k];
  }
  Mat block_;
};

// Far outside, near the ends of the int range, at the 16.16 limit and inside.
const int kCoords[] = {INT_MIN, INT_MIN + 1, -1000000, -32768, -1, 0, 7, 40000, INT_MAX - 1, INT_MAX};

std::string str(Point a, Point b) {
  return "(" + std::to_string(a.x) + "," + std::to_string(a.y) + ")-(" + std::to_string(b.x) + "," +
         std::to_string(b.y) + ")";
}

}  // namespace

// Every segment between two of the coordinates, through every way of drawing one: nothing lands
// beside the image, and the walks stay within the image's size.
TEST(FarDrawing, SegmentsStayInsideTheImage) {
  Guarded g1(12, 9, CV_8UC1), g3(12, 9, CV_8UC3);
  const Raw raw1(Scalar(255), CV_8UC1), raw3(Scalar(255, 128, 9), CV_8UC3);
  const struct {
    int thickness, lineType, shift;
  } lines[] = {{1, 8, 0}, {2, 8, 0}, {9, 16, 0}, {255, 8, 16}, {4, 4, 5}, {1, 16, 16}, {1, 8, 3}};
  for (int ax : kCoords)
    for (int ay : kCoords)
      for (int bx : kCoords)
        for (int by : kCoords) {
          const Point a(ax, ay), b(bx, by);
          for (int type : {4, 8}) qor::lineByIterator(g1.img, a, b, raw1.buf, type);
          qor::lineFixedPoint(g1.img, a, b, raw1.buf);
          qor::lineAA(g1.img, a, b, raw1.buf);
          qor::lineAA(g3.img, a, b, raw3.buf);
          for (const auto& l : lines)
            qor::line(g3.img, a, b, Scalar(1, 2, 3), l.thickness, l.lineType, l.shift);
          for (int c : {4, 8}) {
            qor::LineIterator it(g1.img, a, b, c, false);
            ASSERT_LE(it.count, c == 8 ? 12 : 21) << str(a, b);
            for (int i = 0; i < it.count; ++i, ++it) {
              const Point p = it.position();
              ASSERT_TRUE(p.x >= 0 && p.x < 9 && p.y >= 0 && p.y < 12) << str(a, b);
            }
          }
          Point ca = a, cb = b;
          if (qor::clipLine(qor::Size(9, 12), ca, cb)) {
            ASSERT_TRUE(ca.x >= 0 && ca.x < 9 && ca.y >= 0 && ca.y < 12 && cb.x >= 0 && cb.x < 9 &&
                        cb.y >= 0 && cb.y < 12)
                << str(a, b);
          }
        }
  EXPECT_TRUE(g1.ringIntact());
  EXPECT_TRUE(g3.ringIntact());
}

TEST(FarDrawing, PolygonsStayInsideTheImage) {
  Guarded g(10, 13, CV_8UC1), g3(10, 13, CV_8UC3);
  qortest::Rng rng(3);
  const int n = int(sizeof(kCoords) / sizeof(kCoords[0]));
  auto pick = [&] { return kCoords[rng.below(uint32_t(n))]; };
  for (int round = 0; round < 1500; ++round) {
    std::vector<Point> quad(3 + rng.below(3));
    for (Point& p : quad) p = Point(pick(), pick());
    const int shift = int(rng.below(3)) * 8;
    const int lineType = rng.below(2) ? 8 : 16;
    qor::fillConvexPoly(g.img, quad, Scalar(255), lineType, shift);
    qor::fillConvexPoly(g3.img, quad, Scalar(5, 6, 7), lineType, shift);
    qor::polylines(g.img, quad, true, Scalar(255), int(rng.below(12)), lineType, shift);
    const Point* pts[2] = {quad.data(), quad.data()};
    const int counts[2] = {int(quad.size()), 3};
    const Point offset(rng.below(4) ? 0 : pick(), rng.below(4) ? 0 : pick());
    qor::fillPoly(g.img, pts, counts, 2, Scalar(255), lineType, shift, offset);
    qor::fillPoly(g3.img, pts, counts, 1, Scalar(9, 9, 9), lineType, shift, offset);
  }
  EXPECT_TRUE(g.ringIntact());
  EXPECT_TRUE(g3.ringIntact());
}

// Sides far outside the image above and below: the scans start at the image's first row instead
// of walking the rows above it, and fill what the polygon covers.
TEST(FarDrawing, TallPolygonsFillTheirPartOfTheImage) {
  const std::vector<Point> tall = {{2, INT_MIN}, {6, INT_MIN}, {6, INT_MAX}, {2, INT_MAX}};
  Mat convex = canvas(6, 9), poly = canvas(6, 9);
  qor::fillConvexPoly(convex, tall, Scalar(255), 8, 0);
  const Point* pts[1] = {tall.data()};
  const int count[1] = {4};
  qor::fillPoly(poly, pts, count, 1, Scalar(255), 8, 0, Point());
  const std::string want = picture(std::vector<std::string>(6, "..#####.."));
  EXPECT_EQ(picture(convex), want);
  EXPECT_EQ(picture(poly), want);
}
