/*
 * Tests qor::pyrDown on 8-bit images against a slow per-pixel model of the same 5-tap reduction.
 * The model resolves each tap position through the border rule before reading, so it needs no
 * separate edge code, and the sweeps compare whole images with it. Other tests pin hand-worked
 * pixels, the accepted size range, views into larger images and refused arguments. A deliberate
 * change to the filter, rounding or border handling has to be made in the model as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/imgproc/pyramids.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Rect;
using qor::Size;
using qor::uchar;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::outcomeOf;
using qortest::randomMat;

namespace {

// mapped handles any type it does not test for as BORDER_REFLECT, so a new entry here needs its
// own branch there.
const int kBorders[] = {qor::BORDER_REPLICATE, qor::BORDER_REFLECT, qor::BORDER_WRAP, qor::BORDER_REFLECT_101};

// A position outside [0, len) mapped by walking the border rule.
int mapped(int p, int len, int type) {
  // One reflection may land beyond the other end of a short image, hence a loop: with REFLECT_101
  // and len 2, p = -2 goes to 2, then to 0.
  while (p < 0 || p >= len) {
    // With one pixel REFLECT_101 would bounce between -1 and 1 for ever.
    if (len == 1) return 0;
    if (type == qor::BORDER_REPLICATE) return p < 0 ? 0 : len - 1;
    // The remainder of a negative p is negative or zero in C++, so len is added before the second
    // %: p = -1 with len 5 gives 4.
    if (type == qor::BORDER_WRAP) return ((p % len) + len) % len;
    const int d = type == qor::BORDER_REFLECT_101 ? 1 : 0;
    p = p < 0 ? -p - 1 + d : 2 * len - 1 - p - d;
  }
  return p;
}

// The reduction by the rule: the horizontal sum 6 c + 4 (l1 + r1) + l2 + r2 about source column
// 2 x (about 2 width0 + i for column width0 + i, width0 the columns whose taps lie inside), the
// same vertically about row 2 y over those sums, then (S + 128) >> 8.
Mat reducedRule(const Mat& src, Size dsize, int border) {
  Mat want(dsize, src.type());
  const int cn = src.channels();
  // For 40 source and 21 destination columns width0 is 19, so column 19 is centred on 38 and
  // column 20 on 39, not 40.
  const int width0 = std::min((src.cols - 3) / 2 + 1, dsize.width);
  const int k[5] = {1, 4, 6, 4, 1};
  for (int y = 0; y < dsize.height; ++y)
    for (int x = 0; x < dsize.width; ++x) {
      const int cx = x < width0 || x == 0 ? 2 * x : 2 * width0 + (x - width0);
      for (int c = 0; c < cn; ++c) {
        int s = 0;
        for (int j = 0; j < 5; ++j) {
          // Rows have no counterpart to width0: the centre stays 2 y even for the last row.
          const uchar* row = src.ptr(mapped(2 * y - 2 + j, src.rows, border));
          int h = 0;
          for (int i = 0; i < 5; ++i) h += k[i] * row[mapped(cx - 2 + i, src.cols, border) * cn + c];
          s += k[j] * h;
        }
        // The weights sum to 16 each way, 256 together, so the largest value is (255 * 256 + 128)
        // >> 8 = 255 and the cast loses nothing.
        want.ptr(y)[x * cn + c] = uchar((s + 128) >> 8);
      }
    }
  return want;
}

struct PyrDownTest : qortest::NoPendingError {};

}  // namespace

TEST_F(PyrDownTest, MatchesTheRuleAtEveryWidthChannelCountAndBorder) {
  // Widths around the 16-value steps of the horizontal pass and the 8-value steps of the
  // vertical one, for the channel counts with and without vector loops.
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 33, 34, 35, 36, 37, 38, 39, 66, 67, 68, 69, 70, 71, 101};
  uint64_t seed = 1;
  for (int cn : {1, 2, 3, 4, 5})
    for (int w : widths)
      for (int border : kBorders) {
        // Heights run from 1 to 7, so the five vertical taps often leave the image, at times on
        // both sides. seed is read here before the next line advances it.
        const int h = 1 + int(seed % 7);
        const Mat src = randomMat(h, w, CV_8UC(cn), seed++);
        Mat dst;
        qor::pyrDown(src, dst, Size(), border);
        // The model is built with dst.size(), so a wrong default size would go unnoticed without
        // this check.
        ASSERT_EQ(dst.size(), Size((w + 1) / 2, (h + 1) / 2));
        EXPECT_TRUE(matEqual(dst, reducedRule(src, dst.size(), border)))
            << "cn " << cn << " size " << w << "x" << h << " border " << border;
      }
}

TEST_F(PyrDownTest, GivenSizesWithinTwoOfHalf) {
  const Mat src = randomMat(12, 40, CV_8UC1, 7);
  // 21 x 7 doubles to 42 x 14, exactly two more than the source each way, the largest difference
  // accepted.
  for (Size dsize : {Size(19, 5), Size(21, 7), Size(20, 6), Size(21, 5)}) {
    Mat dst;
    qor::pyrDown(src, dst, dsize, qor::BORDER_REFLECT_101);
    EXPECT_TRUE(matEqual(dst, reducedRule(src, dsize, qor::BORDER_REFLECT_101))) << dsize.width << "x" << dsize.height;
  }
  Mat odd;
  qor::pyrDown(randomMat(481, 641, CV_8UC1, 8), odd, Size(), qor::BORDER_REFLECT_101);
  EXPECT_EQ(odd.size(), Size(321, 241));
  // (0, 5) is a size, not the default: it needs a source at most two columns wide.
  Mat narrow;
  qor::pyrDown(randomMat(10, 2, CV_8UC1, 9), narrow, Size(0, 5), qor::BORDER_REFLECT_101);
  EXPECT_EQ(narrow.size(), Size(0, 5));
  // With three columns the width difference is |0 - 3| = 3, one too many.
  EXPECT_EQ(failedCheck([&] { qor::pyrDown(randomMat(10, 3, CV_8UC1, 9), narrow, Size(0, 5), 4); }),
            "std::abs(dsize.width*2 - ssize.width) <= 2 && std::abs(dsize.height*2 - ssize.height) <= 2");
}

// A constant v gives (256 v + 128) >> 8 = v, so weights that do not sum to 256, or a tap read from
// outside the image, would show.
TEST_F(PyrDownTest, UniformImagesStayUniform) {
  Mat src(9, 21, CV_8UC3), dst;
  for (int v = 0; v <= 255; ++v) {
    src = qor::Scalar::all(v);
    for (int border : kBorders) {
      qor::pyrDown(src, dst, Size(), border);
      for (int y = 0; y < dst.rows; ++y)
        for (int x = 0; x < dst.cols * 3; ++x) ASSERT_EQ(dst.ptr(y)[x], v) << "border " << border;
    }
  }
}

TEST_F(PyrDownTest, FirstColumnTakesReflectedTaps) {
  // Every row a b c ... with a = 0, b = 16, c = 0: REFLECT_101 reads c b | a b c, REPLICATE a a | a b c.
  Mat src(5, 6, CV_8UC1);
  src = qor::Scalar(0);
  for (int y = 0; y < 5; ++y) src.at<uchar>(y, 1) = 16;
  Mat dst;
  qor::pyrDown(src, dst, Size(), qor::BORDER_REFLECT_101);
  // All rows are equal, so the vertical pass multiplies by 16: (128 * 16 + 128) >> 8 = 8.
  // Replication below counts the 16 only once on the right, giving 4.
  EXPECT_EQ(dst.at<uchar>(1, 0), ((6 * 0 + 8 * 16 + 2 * 0) * 16 + 128) >> 8);
  qor::pyrDown(src, dst, Size(), qor::BORDER_REPLICATE);
  EXPECT_EQ(dst.at<uchar>(1, 0), ((6 * 0 + 4 * 16 + 0) * 16 + 128) >> 8);
  Mat one = qortest::matOf<uchar>(1, 1, {77});
  qor::pyrDown(one, dst, Size(), qor::BORDER_REFLECT_101);
  EXPECT_TRUE(matEqual(dst, one));
}

TEST_F(PyrDownTest, ReadsOnlyTheSourceRegionAndWritesIntoGivenStorage) {
  const Mat parent = randomMat(30, 40, CV_8UC1, 11);
  // The region has parent pixels on all sides, which a border read past its edge would pick up
  // instead of the mapped ones.
  const Mat region(parent, Rect(5, 3, 21, 17));
  Mat alone;
  region.copyTo(alone);
  Mat storage(15, 20, CV_8UC1);
  storage = qor::Scalar(1);
  Mat inner(storage, Rect(2, 2, 11, 9));
  const uchar* data = inner.data;
  qor::pyrDown(region, inner, Size(11, 9), qor::BORDER_REFLECT_101);
  // An unchanged pointer shows that the fitting view was kept, not reallocated.
  EXPECT_EQ(inner.data, data);
  EXPECT_TRUE(matEqual(inner, reducedRule(alone, Size(11, 9), qor::BORDER_REFLECT_101)));
  // This pixel touches the view's top left corner diagonally.
  EXPECT_EQ(storage.at<uchar>(1, 1), 1);
}

TEST_F(PyrDownTest, RefusalsLeaveTheDestinationUntouched) {
  const Mat u8 = randomMat(8, 8, CV_8UC1, 12);
  const Mat u16 = randomMat(8, 8, CV_16UC1, 13);
  const Mat empty;
  // The 1 << 30 width doubles to 2^31, which a 32-bit int cannot hold, and must still be refused.
  const struct {
    const char* what;
    const Mat* src;
    Size dsize;
    int border, code;
    // Compared with the failed expression for ERR_CHECK_FAILED and with the message for other
    // codes.
    const char* text;
  } cases[] = {
      {"16-bit", &u16, Size(), qor::BORDER_REFLECT_101, qor::ERR_UNSUPPORTED_FORMAT, ""},
      {"constant", &u8, Size(), qor::BORDER_CONSTANT, qor::ERR_BAD_ARGUMENT, "Unknown/unsupported border type"},
      {"transparent", &u8, Size(), qor::BORDER_TRANSPARENT, qor::ERR_BAD_ARGUMENT, "Unknown/unsupported border type"},
      {"isolated", &u8, Size(), qor::BORDER_REFLECT_101 | qor::BORDER_ISOLATED, qor::ERR_BAD_ARGUMENT,
       "Unknown/unsupported border type"},
      {"far from half", &u8, Size(7, 4), qor::BORDER_REFLECT_101, qor::ERR_CHECK_FAILED,
       "std::abs(dsize.width*2 - ssize.width) <= 2 && std::abs(dsize.height*2 - ssize.height) <= 2"},
      {"huge", &u8, Size(1 << 30, 4), qor::BORDER_REFLECT_101, qor::ERR_CHECK_FAILED,
       "std::abs(dsize.width*2 - ssize.width) <= 2 && std::abs(dsize.height*2 - ssize.height) <= 2"},
      {"empty source", &empty, Size(1, 1), qor::BORDER_REFLECT_101, qor::ERR_CHECK_FAILED,
       "!src.empty() || dsize.area() == 0"},
  };
  for (const auto& c : cases) {
    // 4 x 4 is already the default result size for the 8 x 8 sources, so an early write could go
    // in place and leave the pointer unchanged; the contents are therefore compared too.
    Mat dst = randomMat(4, 4, CV_8UC1, 14);
    Mat before;
    dst.copyTo(before);
    const uchar* data = dst.data;
    const qortest::Outcome o = outcomeOf([&] { qor::pyrDown(*c.src, dst, c.dsize, c.border); });
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(c.code == qor::ERR_CHECK_FAILED ? o.expression : o.message, c.text) << c.what;
    EXPECT_EQ(dst.data, data) << c.what;
    EXPECT_TRUE(matEqual(dst, before)) << c.what;
  }
}
