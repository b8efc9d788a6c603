#include "quv/imgproc/integral.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qortest::matEqual;
using qortest::matOf;
using qortest::randomMat;

namespace {

struct IntegralTest : qortest::NoPendingError {};

// The sums by their rule: per row and channel a running sum s, each element the one above plus s;
// 32-bit integer sums wrap, float sums are formed in single precision in that order.
template <typename S, typename A, typename D>
Mat referenceSums(const Mat& src, int sumType) {
  const int cn = src.channels();
  Mat sum(src.rows + 1, src.cols + 1, sumType);
  for (int x = 0; x < (src.cols + 1) * cn; ++x) sum.ptr<D>(0)[x] = D(0);
  for (int y = 0; y < src.rows; ++y) {
    for (int k = 0; k < cn; ++k) {
      A s = 0;
      sum.ptr<D>(y + 1)[k] = D(0);
      for (int x = 0; x < src.cols; ++x) {
        s += A(src.ptr<S>(y)[x * cn + k]);
        sum.ptr<D>(y + 1)[(x + 1) * cn + k] = D(A(sum.ptr<D>(y)[(x + 1) * cn + k]) + s);
      }
    }
  }
  return sum;
}

}  // namespace

// Widths around the 16-element vector stretch and its tail, several channel counts, all kernels.
TEST_F(IntegralTest, SumsMatchTheirRuleAtEveryWidth) {
  uint64_t seed = 1;
  for (int cn : {1, 2, 3, 4}) {
    for (int w : qortest::kernelWidths()) {
      Mat u8 = randomMat(5, w, CV_8UC(cn), seed++);
      Mat f32 = randomMat(5, w, CV_32FC(cn), seed++);
      Mat s;
      qor::integral(u8, s, -1);
      EXPECT_TRUE(matEqual(s, referenceSums<qor::uchar, uint32_t, int>(u8, CV_32SC(cn))))
          << "8U->32S w " << w;
      qor::integral(u8, s, CV_32F);
      EXPECT_TRUE(matEqual(s, referenceSums<qor::uchar, float, float>(u8, CV_32FC(cn)))) << "8U->32F w " << w;
      qor::integral(f32, s, CV_32F);
      EXPECT_TRUE(matEqual(s, referenceSums<float, float, float>(f32, CV_32FC(cn)))) << "32F->32F w " << w;
    }
  }
}

// Views with row gaps on both sides: the steps are followed and nothing beside the view is written.
TEST_F(IntegralTest, FollowsTheStepsOfViews) {
  Mat big = randomMat(9, 40, CV_8UC1, 7);
  Mat src = big(qor::Rect(3, 2, 33, 6));
  Mat sumBlock(10, 50, CV_32SC1);
  sumBlock = qor::Scalar::all(-5);
  Mat sum = sumBlock(qor::Rect(4, 1, 34, 7));
  qor::integral(src, sum, CV_32S);
  EXPECT_EQ(sum.data, sumBlock.ptr(1) + 16) << "the view that fits is written in place";
  EXPECT_TRUE(matEqual(sum, referenceSums<qor::uchar, uint32_t, int>(src, CV_32SC1)));
  int untouched = 0;
  for (int y = 0; y < sumBlock.rows; ++y)
    for (int x = 0; x < sumBlock.cols; ++x) untouched += sumBlock.at<int>(y, x) == -5;
  EXPECT_EQ(untouched, 10 * 50 - 34 * 7);
}

TEST_F(IntegralTest, SmallAndEmptyImages) {
  Mat s;
  qor::integral(matOf<qor::uchar>(1, 1, {200}), s, -1);
  EXPECT_TRUE(matEqual(s, matOf<int>(2, 2, {0, 0, 0, 200})));
  qor::integral(Mat(0, 4, CV_8UC1), s, -1);
  EXPECT_TRUE(matEqual(s, matOf<int>(1, 5, {0, 0, 0, 0, 0})));
  qor::integral(Mat(3, 0, CV_8UC2), s, -1);
  EXPECT_TRUE(matEqual(s, matOf<int>(4, 1, {0, 0, 0, 0, 0, 0, 0, 0}, 2)));
}

// Channels are summed apart: channel 1 ignores its neighbours.
TEST_F(IntegralTest, KeepsChannelsApart) {
  Mat src = matOf<qor::uchar>(2, 2, {1, 10, 100, 2, 20, 200, 3, 30, 255, 4, 40, 0}, 3);
  Mat s;
  qor::integral(src, s, -1);
  EXPECT_TRUE(matEqual(s, matOf<int>(3, 3, {0, 0, 0, 0, 0,  0,   0,  0,   0,    //
                                            0, 0, 0, 1, 10, 100, 3,  30,  300,  //
                                            0, 0, 0, 4, 40, 355, 10, 100, 555},
                                     3)));
}

// The channel bits of sdepth are ignored: the sum keeps the source's channels.
TEST_F(IntegralTest, TakesOnlyTheDepthOfSdepth) {
  Mat s;
  qor::integral(randomMat(3, 5, CV_8UC2, 3), s, CV_32FC4);
  EXPECT_EQ(s.type(), CV_32FC2);
  EXPECT_EQ(s.size(), qor::Size(6, 4));
}

// 64F sums have no kernel, and that is also the default for a float source; the sum has been
// created by the time the pair is refused.
TEST_F(IntegralTest, RefusesPairsWithoutAKernel) {
  const struct {
    int srcType, sdepth;
  } cases[] = {{CV_8UC1, CV_64F}, {CV_32FC1, -1},     {CV_32FC1, CV_64F}, {CV_32FC1, CV_32S},
               {CV_16UC1, -1},    {CV_16UC1, CV_32S}, {CV_8UC1, CV_16U}};
  for (const auto& c : cases) {
    Mat src = randomMat(2, 3, c.srcType, 1), s;
    qortest::Outcome o = qortest::outcomeOf([&] { qor::integral(src, s, c.sdepth); });
    EXPECT_EQ(o.code, qor::ERR_UNSUPPORTED_FORMAT) << c.srcType << " " << c.sdepth;
    EXPECT_EQ(o.pending, qor::ERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(o.message, "");
    EXPECT_EQ(s.size(), qor::Size(4, 3));
    const int want = c.sdepth > 0 ? c.sdepth : (c.srcType == CV_8UC1 ? CV_32S : CV_64F);
    EXPECT_EQ(s.type(), want);
  }
}

// Integer sums wrap past 2^31 - 1 in both stretches: one row of 255s repeated (row step 0) gives
// 255 times the element count.
TEST_F(IntegralTest, IntegerSumsWrap) {
  const int cols = 4101, rows = 2054;
  std::vector<qor::uchar> row(cols, 255);
  Mat sum(rows + 1, cols + 1, CV_32SC1);
  qor::integral_8u32s(row.data(), 0, sum.data, sum.step, cols, rows, 1);
  for (int x : {16, 4096, 4100, 4101}) {
    const uint32_t want = uint32_t(255) * uint32_t(x) * uint32_t(rows);
    EXPECT_EQ(uint32_t(sum.at<int>(rows, x)), want) << x;
  }
  EXPECT_LT(sum.at<int>(rows, cols), 0);
}
