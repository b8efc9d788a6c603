/*
 * Checks the 7 x 7 integer blur against a direct two-pass computation of its definition. Sources
 * are views inside a larger buffer, because the blur reads three pixels beyond each side of the
 * image it is given. The tests vary the width, blur into a separate image, in place and into a
 * shifted overlapping view, and compare every pixel. The last test takes away one border or shape
 * condition at a time and expects a bad-argument error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orb_support.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using qortest::matEqual;
using qortest::outcomeOf;

namespace {

struct OrbBlur : qortest::NoPendingError {};

// The definition: 32-bit horizontal sums over rows -3 .. rows + 2, then the vertical sum, + 2048,
// >> 12.
Mat plainBlur(const Mat& src) {
  // The weights add up to 64, so both passes together scale by 64 * 64 = 4096. That is why the
  // result is shifted by 12, with 2048 added to round to nearest.
  static const int k[7] = {2, 7, 14, 18, 14, 7, 2};
  const int rows = src.rows, cols = src.cols;
  std::vector<int32_t> t(size_t(rows + 6) * size_t(cols));
  // Reads by signed offset from the view's first pixel, as y and x run to -3 and past the far
  // edges. The source must have three valid pixels around it.
  auto S = [&](int y, int x) { return int(src.data[ptrdiff_t(y) * ptrdiff_t(src.step) + x]); };
  for (int y = -3; y < rows + 3; ++y)
    for (int x = 0; x < cols; ++x) {
      int32_t v = 0;
      for (int j = -3; j <= 3; ++j) v += k[j + 3] * S(y, x + j);
      t[size_t(y + 3) * size_t(cols) + size_t(x)] = v;
    }
  Mat dst(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      int32_t v = 0;
      for (int i = -3; i <= 3; ++i) v += k[i + 3] * t[size_t(y + 3 + i) * size_t(cols) + size_t(x)];
      // The largest sum is 255 * 4096, which comes back as 255, so the cast never truncates.
      dst.at<uchar>(y, x) = uchar((v + 2048) >> 12);
    }
  return dst;
}

// The whole buffer a view lies in.
Mat parentOf(const Mat& view) {
  Size whole;
  Point ofs;
  view.locateROI(whole, ofs);
  // Grows a copied header by the margins on the top, bottom, left and right, leaving the caller's
  // view as it was.
  return Mat(view).adjustROI(ofs.y, whole.height - ofs.y - view.rows, ofs.x, whole.width - ofs.x - view.cols);
}

TEST_F(OrbBlur, VectorPassesEqualTheDefinitionAtEveryWidth) {
  // Widths where the 16-pixel stretches and the overlapping last vector or the plain loop meet.
  for (int cols : {1, 2, 5, 8, 15, 16, 17, 23, 31, 32, 33, 47, 48, 49, 67, 100}) {
    // With 1 and 4 rows the image is lower than the kernel, so every vertical sum takes in border
    // rows.
    for (int rows : {1, 4, 9}) {
      SCOPED_TRACE(testing::Message() << cols << " x " << rows);
      const Mat src = orbtest::bordered(rows, cols, 5, uint64_t(cols * 31 + rows));
      const Mat want = plainBlur(src);

      Mat out(rows, cols, CV_8UC1);
      gaussianBlur7x7_8u(src, out);
      EXPECT_TRUE(matEqual(out, want));

      // In place: only the inner pixels change.
      Mat parent;
      parentOf(src).copyTo(parent);
      // Built with the arguments of src, so it has the same pixels and the same border; the
      // comparison with src's buffer below relies on that.
      Mat inPlace = orbtest::bordered(rows, cols, 5, uint64_t(cols * 31 + rows));
      gaussianBlur7x7_8u(inPlace, inPlace);
      EXPECT_TRUE(matEqual(inPlace, want));
      Mat after;
      parentOf(inPlace).copyTo(after);
      // Pastes the expected inner pixels into the untouched copy at the border offset of 5. Any
      // border pixel the blur changed then shows as a difference.
      want.copyTo(Mat(parent, Rect(5, 5, cols, rows)));
      EXPECT_TRUE(matEqual(after, parent));
    }
  }
}

TEST_F(OrbBlur, FlatImagesStayAndASpotSpreadsByTheKernel) {
  Mat flat = orbtest::bordered(20, 40, 3, 1);
  // The border has to be filled too, or the edge pixels would mix in other values. (173 * 4096 +
  // 2048) >> 12 is 173 again.
  parentOf(flat) = Scalar::all(173);
  gaussianBlur7x7_8u(flat, flat);
  for (int y = 0; y < flat.rows; ++y)
    for (int x = 0; x < flat.cols; ++x) ASSERT_EQ(flat.at<uchar>(y, x), 173) << x << "," << y;

  static const int k[7] = {2, 7, 14, 18, 14, 7, 2};
  Mat spot = orbtest::bordered(21, 37, 3, 1);
  parentOf(spot) = Scalar::all(0);
  spot.at<uchar>(10, 18) = 255;
  Mat out(21, 37, CV_8UC1);
  gaussianBlur7x7_8u(spot, out);
  // 255 * 18 * 18 + 2048 = 84668, and shifted right by 12 that is 20.
  EXPECT_EQ(out.at<uchar>(10, 18), 20);
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) {
      const int dy = y - 10, dx = x - 18;
      const int want =
          dy >= -3 && dy <= 3 && dx >= -3 && dx <= 3 ? (255 * k[dy + 3] * k[dx + 3] + 2048) >> 12 : 0;
      ASSERT_EQ(out.at<uchar>(y, x), want) << x << "," << y;
    }
}

TEST_F(OrbBlur, DestinationOverlappingTheSourceAnotherWayReadsTheSourceAsItWas) {
  // dst is src moved down by five rows and right by one inside the same buffer: rows of src would
  // be overwritten before their sums are taken.
  Mat whole = qortest::randomMat(40, 60, CV_8UC1, 9);
  const Mat src(whole, Rect(4, 4, 50, 30));
  Mat dst(whole, Rect(5, 9, 50, 30));
  // Must be computed before the call, which overwrites part of src.
  const Mat want = plainBlur(src);
  gaussianBlur7x7_8u(src, dst);
  EXPECT_TRUE(matEqual(dst, want));
}

TEST_F(OrbBlur, RefusesMissingBordersAndMismatchedDestinations) {
  Mat whole = qortest::randomMat(30, 30, CV_8UC1, 2);
  // 3 + 24 + 3 = 30, so this view has exactly the border needed on each side.
  const Mat inside(whole, Rect(3, 3, 24, 24));
  Mat dst(24, 24, CV_8UC1);
  const struct {
    const char* what;
    // In the border cases dst has the size and type of src, so only the missing margin can cause
    // the refusal.
    Mat src, dst;
  } cases[] = {
      {"no border", qortest::randomMat(10, 10, CV_8UC1, 3), Mat(10, 10, CV_8UC1)},
      {"2 pixels left", Mat(whole, Rect(2, 3, 20, 20)), Mat(20, 20, CV_8UC1)},
      {"2 pixels below", Mat(whole, Rect(3, 3, 20, 25)), Mat(25, 20, CV_8UC1)},
      {"2 pixels right", Mat(whole, Rect(3, 3, 25, 20)), Mat(20, 25, CV_8UC1)},
      {"other dst size", inside, Mat(24, 23, CV_8UC1)},
      {"other dst type", inside, Mat(24, 24, CV_16UC1)},
      {"colour src", Mat(Mat(30, 30, CV_8UC3), Rect(3, 3, 24, 24)), dst},
  };
  for (const auto& c : cases) {
    Mat out = c.dst;
    const qortest::Outcome o = outcomeOf([&] { gaussianBlur7x7_8u(c.src, out); });
    EXPECT_EQ(o.code, ERR_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(o.pending, ERR_BAD_ARGUMENT) << c.what;
  }
  // Exactly three pixels on every side suffice.
  EXPECT_EQ(outcomeOf([&] { gaussianBlur7x7_8u(inside, dst); }).code, 0);
}

}  // namespace
