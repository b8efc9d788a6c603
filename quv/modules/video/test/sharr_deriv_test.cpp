/*
 * Compares calcSharrDeriv with a slow scalar version that applies the 3, 10, 3 filter element by
 * element and mirrors coordinates at the image edge. Both lay out the result as x and y derivative
 * side by side for each channel, so the output has twice the channels of the input. Random images
 * cover the sizes and channel counts, while the other tests check hand-computed values, writing
 * into an existing view and refused input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quv/test/mat_fixtures.hpp"
#include "quv/video/lkpyramid.hpp"

namespace {

// Mirror without repeating the edge; a one-long extent maps everything to 0.
int reflect101(int p, int len) {
  // Without this case p = 1 would map to -1. The formula below is meant for one step outside: with
  // len 5, -1 gives 1 and 5 gives 3.
  if (len == 1) return 0;
  return p < 0 ? -p : p >= len ? 2 * len - 2 - p : p;
}

// The Scharr pair of every element, straight from the filter definition.
qor::Mat referenceDeriv(const qor::Mat& src) {
  const int cn = src.channels();
  qor::Mat d(src.rows, src.cols, CV_MAKE_TYPE(CV_16S, 2 * cn));
  auto at = [&](int y, int x, int c) {
    return int(src.ptr(reflect101(y, src.rows))[reflect101(x, src.cols) * cn + c]);
  };
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x)
      for (int c = 0; c < cn; ++c) {
        int dx = 0, dy = 0;
        // k is both the sign and the side, so each sum is the right (or lower) neighbours minus
        // the left (or upper) ones.
        for (int k = -1; k <= 1; k += 2) {
          dx += k * (3 * at(y - 1, x + k, c) + 10 * at(y, x + k, c) + 3 * at(y + 1, x + k, c));
          dy += k * (3 * at(y + k, x - 1, c) + 10 * at(y + k, x, c) + 3 * at(y + k, x + 1, c));
        }
        // The largest magnitude is 16 * 255 = 4080, so the cast to short loses nothing.
        d.ptr<short>(y)[2 * (x * cn + c)] = short(dx);
        d.ptr<short>(y)[2 * (x * cn + c) + 1] = short(dy);
      }
  return d;
}

}  // namespace

TEST(SharrDeriv, MatchesTheFilterDefinition) {
  // Widths put the row end at every boundary of the 16- and 8-value stretches; 1100 columns
  // overflow the frame scratch.
  const int widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 33, 1100};
  const int heights[] = {1, 2, 3, 6};
  const int channels[] = {1, 2, 3, 4, 8};
  uint64_t seed = 1;
  for (int cn : channels)
    for (int w : widths)
      for (int h : heights) {
        // Keeps the widest images to one or two rows and channels, which limits the slow
        // reference's work.
        if (w == 1100 && (h > 2 || cn > 2)) continue;
        qor::Mat src = qortest::randomMat(h, w, CV_8UC(cn), seed++), dst;
        qor::calcSharrDeriv(src, dst);
        EXPECT_TRUE(qortest::matEqual(dst, referenceDeriv(src))) << w << "x" << h << " cn " << cn;
      }
}

TEST(SharrDeriv, ImpulseResponse) {
  const int v = 255;
  qor::Mat src(9, 11, CV_8UC1);
  src = qor::Scalar(0);
  src.at<qor::uchar>(4, 5) = qor::uchar(v);
  qor::Mat d;
  qor::calcSharrDeriv(src, d);
  // Offset from the impulse and the pair expected there. The element to its left sees it as a
  // right neighbour, hence +10 * 255 = 2550 in x; diagonal ones get 3 * 255 = 765.
  struct Case {
    int dx, dy, gx, gy;
  } cases[] = {{-1, 0, 10 * v, 0},     {1, 0, -10 * v, 0},     {0, -1, 0, 10 * v},
               {0, 1, 0, -10 * v},     {-1, -1, 3 * v, 3 * v}, {1, -1, -3 * v, 3 * v},
               {-1, 1, 3 * v, -3 * v}, {1, 1, -3 * v, -3 * v}, {0, 0, 0, 0}};
  int nonzero = 0;
  for (int y = 0; y < d.rows; ++y)
    for (int x = 0; x < d.cols; ++x) nonzero += d.at<short>(y, 2 * x) != 0 || d.at<short>(y, 2 * x + 1) != 0;
  // The centre has weight 0, leaving eight neighbours; any more would be a response out of place.
  EXPECT_EQ(nonzero, 8);
  for (const Case& c : cases) {
    EXPECT_EQ(d.at<short>(4 + c.dy, 2 * (5 + c.dx)), c.gx) << c.dx << "," << c.dy;
    EXPECT_EQ(d.at<short>(4 + c.dy, 2 * (5 + c.dx) + 1), c.gy) << c.dx << "," << c.dy;
  }
}

TEST(SharrDeriv, ConstantAndOneWideImagesHaveNoCrossDerivative) {
  qor::Mat flat(5, 19, CV_8UC3), d;
  flat = qor::Scalar(200, 7, 255);
  qor::calcSharrDeriv(flat, d);
  qor::Mat zeros(5, 19, CV_16SC(6));
  zeros = qor::Scalar(0);
  EXPECT_TRUE(qortest::matEqual(d, zeros));

  // With a single column both side neighbours mirror to column 0 and cancel, so x is 0; a single
  // row does the same for y.
  qor::Mat column = qortest::randomMat(23, 1, CV_8UC1, 3), row = qortest::randomMat(1, 23, CV_8UC1, 4);
  qor::calcSharrDeriv(column, d);
  for (int y = 0; y < 23; ++y) EXPECT_EQ(d.at<short>(y, 0), 0);
  qor::calcSharrDeriv(row, d);
  for (int x = 0; x < 23; ++x) EXPECT_EQ(d.at<short>(0, 2 * x + 1), 0);
}

TEST(SharrDeriv, WritesIntoAViewOfTheRightShape) {
  qor::Mat src = qortest::randomMat(6, 10, CV_8UC1, 5);
  qor::Mat buffer(10, 16, CV_16SC2);
  buffer = qor::Scalar(1234, -99);
  // Size and type already match the result, so it must be written in place and the data pointer
  // kept.
  qor::Mat inner = buffer(qor::Rect(3, 2, 10, 6));
  const qor::uchar* data = inner.data;
  qor::calcSharrDeriv(src, inner);
  EXPECT_EQ(inner.data, data);
  EXPECT_TRUE(qortest::matEqual(inner, referenceDeriv(src)));
  EXPECT_EQ(buffer.at<short>(0, 0), 1234);
  EXPECT_EQ(buffer.at<short>(9, 31), -99);
  // Column 13 is the first one right of the view, where a write past the row end would land.
  EXPECT_EQ(buffer.at<short>(2, 2 * 13), 1234);
}

TEST(SharrDeriv, RefusesOtherDepthsAndMoreThanEightChannels) {
  qor::Mat d;
  EXPECT_EQ(qortest::failedCheck([&] { qor::calcSharrDeriv(qor::Mat(4, 4, CV_16UC1), d); }),
            "depth == CV_8U");
  qortest::Outcome o = qortest::outcomeOf([&] { qor::calcSharrDeriv(qor::Mat(4, 4, CV_8UC(9)), d); });
  EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT);
  EXPECT_EQ(o.pending, qor::ERR_BAD_ARGUMENT);
  EXPECT_TRUE(d.empty());
}
