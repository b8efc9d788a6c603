// Harris response against a scalar statement of the rule (its own in-place box filter included) on
// random and smooth images whose widths meet the vector stretches and tails at several positions,
// the worked cases, the mask and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "filter_border.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/corner.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using filtertest::outsidePos;
using qor::Mat;
using qor::Size;
using qor::uchar;
using qortest::matEqual;

// Keeps the low 32 bits, as wrapping int arithmetic would, without signed overflow in the
// calculation itself: 2^32 + 5 becomes 5 and 2^31 becomes -2^31.
int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Rounds towards minus infinity, where plain division rounds towards zero: -1 gives -1 and -5
// gives -2, as an arithmetic shift by 2 would.
int floorQuarter(int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

// Builds the expected response in three passes over P, which holds dx², dy² and dx·dy for each
// pixel: gradient products, their 3x3 mean, then the response. An empty mask keeps all pixels.
Mat reference(const Mat& src, const Mat& mask, double k, int border) {
  const int rows = src.rows, cols = src.cols;
  auto I = [&](int y, int x) { return int(src.at<uchar>(y, x)); };
  auto keep = [&](int y, int x) { return mask.empty() || mask.at<uchar>(y, x) != 0; };
  // The zeros matter: the outermost rows and columns are never assigned products, and an image
  // with fewer than three rows or columns has no interior, so its response is 0 throughout.
  std::vector<int64_t> P(size_t(rows) * cols * 3, 0);
  auto at = [&](int y, int x, int c) -> int64_t& { return P[(size_t(y) * cols + x) * 3 + c]; };
  for (int i = 1; i < rows - 1; ++i)
    for (int j = 1; j < cols - 1; ++j) {
      // A skipped pixel leaves zeros behind, yet it still takes part in its neighbours' means and
      // counts towards the divisor.
      if (!keep(i, j)) continue;
      // For bytes sx and sy stay within ±1020, so the quartered gradients stay within ±255 and
      // each product within 65025.
      const int sx = (I(i - 1, j + 1) - I(i - 1, j - 1)) + 2 * (I(i, j + 1) - I(i, j - 1)) + (I(i + 1, j + 1) - I(i + 1, j - 1));
      const int sy = (I(i + 1, j - 1) - I(i - 1, j - 1)) + 2 * (I(i + 1, j) - I(i - 1, j)) + (I(i + 1, j + 1) - I(i - 1, j + 1));
      const int dx = floorQuarter(sx), dy = floorQuarter(sy);
      at(i, j, 0) = dx * dx, at(i, j, 1) = dy * dy, at(i, j, 2) = dx * dy;
    }
  // 3x3 mean in place: row y reads row y - 1 (and border rows mapped above it) already averaged.
  std::vector<int64_t> row(size_t(cols) * 3);
  // Rows must run from top to bottom, because each mean takes in the averaged row above. Another
  // order would give different numbers.
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x)
      for (int c = 0; c < 3; ++c) {
        int64_t s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int yy = outsidePos(y + dy, rows, border), xx = outsidePos(x + dx, cols, border);
            // A negative position means there is no pixel there: it adds nothing, but the sum is
            // still divided by 9, so constant borders darken the edge means.
            if (yy >= 0 && xx >= 0) s += at(yy, xx, c);
          }
        // Integer division truncates towards zero, which matters for the mixed product since its
        // sum can be negative: -10 / 9 is -1.
        row[size_t(x) * 3 + c] = s / 9;
      }
    // Written back only once the whole row is done, so the left neighbour used in a mean is still
    // the unaveraged one.
    for (int x = 0; x < cols; ++x)
      for (int c = 0; c < 3; ++c) at(y, x, c) = row[size_t(x) * 3 + c];
  }
  Mat R(rows, cols, CV_32S);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int64_t a = at(y, x, 0), b = at(y, x, 1), c = at(y, x, 2);
      // The square wraps to 32 bits before it is scaled by k. With a = b = 32768 the square is
      // 2^32, which wraps to 0, so the term vanishes.
      const double t = std::trunc(double(wrap32((a + b) * (a + b))) * k);
      // NaN becomes 0 and values outside the int range go to its ends, since converting them
      // directly would be undefined.
      const int32_t ti = t != t ? 0 : t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : int32_t(t);
      // The determinant wraps on its own, and the difference wraps once more. The mask is applied
      // again because the averaging has given masked pixels non-zero means.
      R.at<int>(y, x) = keep(y, x) ? wrap32(int64_t(wrap32(a * b - c * c)) - ti) : 0;
    }
  return R;
}

enum class Kind { noise, smooth, blocks };

// Noise with the full byte range; a smooth surface with a corner; 2x5 black and white blocks, whose
// strong gradients both ways take (a + b)^2 beyond the int range.
Mat image(int rows, int cols, Kind kind, uint64_t seed) {
  if (kind == Kind::noise) return qortest::randomMat(rows, cols, CV_8UC1, seed);
  Mat m(rows, cols, CV_8UC1);
  // The seed shifts which blocks are white and varies the dark ones between 0 and 6, but the
  // smooth surface ignores it and depends on the size alone.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      m.at<uchar>(y, x) = kind == Kind::blocks
                              ? uchar((x / 2 + y / 5 + seed) % 2 ? 255 : (seed * 37 + x) % 7)
                              : uchar((x > cols / 2 && y > rows / 3 ? 160 : 40) + int(20 * std::sin(0.4 * x + 0.3 * y)));
  return m;
}

TEST(Harris, MatchesTheRule) {
  uint64_t seed = 1;
  // Sizes of 1 and 2 have no interior pixel, so they check the all-zero result together with
  // border positions in very small images.
  for (int rows : {1, 2, 3, 4, 9})
    for (int cols : {1, 2, 3, 4, 9, 10, 11, 12, 17, 18, 19, 26})
      for (Kind kind : {Kind::noise, Kind::smooth, Kind::blocks})
        for (bool withMask : {false, true}) {
          const Mat src = image(rows, cols, kind, seed++);
          Mat mask = withMask ? qortest::randomMat(rows, cols, CV_8UC1, seed++) : Mat();
          // Random bytes are seldom 0, so diagonal stripes are cleared to make sure that each size
          // has excluded pixels, the 1x1 image included.
          if (withMask)
            for (int y = 0; y < rows; ++y)
              for (int x = 0; x < cols; ++x)
                if ((x + y) % 3 == 0) mask.ptr(y)[x] = 0;
          for (int border : {qor::BORDER_REFLECT_101, qor::BORDER_REPLICATE, qor::BORDER_WRAP, qor::BORDER_CONSTANT})
            for (double k : {0.04, 0.05}) {
              Mat dst;
              if (withMask)
                qor::harrisResponse(src, dst, mask, 4, k, border);
              else
                qor::harrisResponse(src, dst, qor::noArray(), 4, k, border);
              EXPECT_TRUE(matEqual(dst, reference(src, mask, k, border)))
                  << rows << "x" << cols << " kind " << int(kind) << " mask " << withMask << " border " << border << " k "
                  << k;
            }
        }
}

// Rows with gaps in the source, the mask and the response; a larger image through the vector stretches.
TEST(Harris, ViewsAndALargerImage) {
  const Mat parent = image(50, 70, Kind::noise, 7), maskParent = qortest::randomMat(50, 70, CV_8UC1, 8);
  // The two views start at different offsets in their parents, so a position computed for one
  // cannot serve the other.
  const Mat src = parent(qor::Rect(3, 2, 41, 40)), mask = maskParent(qor::Rect(1, 1, 41, 40));
  Mat out(45, 50, CV_32S);
  // This view already has the size and type of the response, so the result can go into it row by
  // row, with the parent's row gap in between.
  Mat dst = out(qor::Rect(4, 3, 41, 40));
  qor::harrisResponse(src, dst, mask, 3, 0.04, qor::BORDER_REFLECT_101);
  EXPECT_TRUE(matEqual(dst, reference(src, mask, 0.04, qor::BORDER_REFLECT_101)));
  const Mat big = image(60, 133, Kind::blocks, 0);
  Mat r;
  qor::cornerEigenValsVecs(big, r, qor::noArray(), 4, 0.04, qor::BORDER_REFLECT_101);
  EXPECT_TRUE(matEqual(r, reference(big, Mat(), 0.04, qor::BORDER_REFLECT_101)));
  // The response may replace the image it is computed from.
  Mat same;
  big.copyTo(same);
  // The matrix goes in as 8-bit and comes out as 32-bit, so the response needs other storage while
  // the old pixels are still being read.
  qor::cornerEigenValsVecs(same, same, qor::noArray(), 4, 0.04, qor::BORDER_REFLECT_101);
  EXPECT_TRUE(matEqual(same, r));
}

TEST(Harris, WorkedCases) {
  Mat dst;
  const Mat zeros = Mat(12, 15, CV_32S) = qor::Scalar(0);
  qor::harrisResponse(Mat(12, 15, CV_8UC1) = qor::Scalar(77), dst, qor::noArray(), 4, 0.04, 4);
  EXPECT_TRUE(matEqual(dst, zeros)) << "constant image";
  qor::harrisResponse(qortest::randomMat(2, 15, CV_8UC1, 3), dst, qor::noArray(), 4, 0.04, 4);
  EXPECT_TRUE(matEqual(dst, Mat(2, 15, CV_32S) = qor::Scalar(0))) << "two rows";
  qor::harrisResponse(qortest::randomMat(12, 2, CV_8UC1, 4), dst, qor::noArray(), 4, 0.04, 4);
  EXPECT_TRUE(matEqual(dst, Mat(12, 2, CV_32S) = qor::Scalar(0))) << "two columns";

  // A vertical edge: only dx^2 is non-zero, so R = -trunc(k a^2) <= 0.
  Mat edge(12, 15, CV_8UC1);
  // At columns 6 and 7 sx is 4 * 180 = 720, so dx is 180 and dx² is 32400. Means cannot exceed
  // that, and its square stays below 2^31, so no wrap can turn the sign.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 15; ++x) edge.at<uchar>(y, x) = x < 7 ? 20 : 200;
  qor::harrisResponse(edge, dst, qor::noArray(), 4, 0.04, 4);
  // A response of all zeros would also pass the check for <= 0, so at least one negative value is
  // required.
  bool negative = false;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 15; ++x) {
      EXPECT_LE(dst.at<int>(y, x), 0) << x << ", " << y;
      negative = negative || dst.at<int>(y, x) < 0;
    }
  EXPECT_TRUE(negative);

  // An L-shaped corner responds positively at the corner.
  Mat corner = Mat(16, 16, CV_8UC1) = qor::Scalar(30);
  corner(qor::Rect(8, 8, 8, 8)) = qor::Scalar(130);
  qor::harrisResponse(corner, dst, qor::noArray(), 4, 0.04, 4);
  EXPECT_GT(dst.at<int>(8, 8), 0);

  // The block size is not read.
  const Mat noise = qortest::randomMat(11, 13, CV_8UC1, 5);
  Mat other;
  qor::harrisResponse(noise, dst, qor::noArray(), 4, 0.04, 4);
  qor::harrisResponse(noise, other, qor::noArray(), -7, 0.04, 4);
  EXPECT_TRUE(matEqual(dst, other));

  // A masked pixel responds 0 and gives its neighbours no products.
  Mat mask = Mat(16, 16, CV_8UC1) = qor::Scalar(1);
  // At this pixel both gradients are 300 / 4 = 75, so masking it takes 5625 out of each of the
  // three sums that its neighbours average.
  mask.at<uchar>(8, 8) = 0;
  Mat plain;
  qor::harrisResponse(corner, plain, qor::noArray(), 4, 0.04, 4);
  qor::harrisResponse(corner, dst, mask, 4, 0.04, 4);
  EXPECT_EQ(dst.at<int>(8, 8), 0);
  EXPECT_NE(dst.at<int>(8, 9), plain.at<int>(8, 9));
  EXPECT_TRUE(matEqual(dst, reference(corner, mask, 0.04, 4)));
}

TEST(Harris, Refusals) {
  for (int type : {CV_8UC3, CV_32FC1}) {
    Mat dst;
    EXPECT_EQ(qortest::failedCheck([&] { qor::harrisResponse(Mat(6, 7, type), dst, qor::noArray(), 4, 0.04, 4); }),
              "src.type() == CV_8UC1");
    EXPECT_EQ(dst.type(), CV_32SC1);
    EXPECT_EQ(dst.size(), Size(7, 6)) << "created before the type is checked";
  }
  const Mat src = qortest::randomMat(6, 7, CV_8UC1, 2);
  const char* maskCheck = "!masked || (mask.type() == CV_8UC1 && mask.size() == src.size())";
  // Each mask breaks one condition only: width, height, channel count, then depth.
  for (const Mat& mask : {Mat(6, 6, CV_8UC1), Mat(7, 7, CV_8UC1), Mat(6, 7, CV_8UC3), Mat(6, 7, CV_16UC1)}) {
    Mat dst;
    EXPECT_EQ(qortest::failedCheck([&] { qor::harrisResponse(src, dst, mask, 4, 0.04, 4); }), maskCheck);
  }
  Mat dst;
  // An unknown border is reported as a bad argument with a message, not as a failed check, so the
  // whole outcome is examined.
  const qortest::Outcome o = qortest::outcomeOf([&] { qor::harrisResponse(src, dst, qor::noArray(), 4, 0.04, 5); });
  EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT);
  EXPECT_EQ(o.message, "Unknown/unsupported border type");
}

}  // namespace
