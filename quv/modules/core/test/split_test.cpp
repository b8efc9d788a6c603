#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::uchar;
using qortest::failedCheck;
using qortest::matOf;
using qortest::randomMat;

namespace {

// Channel k of src as a one-channel matrix, built element by element.
Mat channelOf(const Mat& src, int k) {
  Mat want(src.rows, src.cols, src.depth());
  size_t esz = src.elemSize(), esz1 = src.elemSize1();
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) std::memcpy(want.ptr(y) + x * esz1, src.ptr(y) + x * esz + k * esz1, esz1);
  return want;
}

void expectChannels(const Mat& src, const std::vector<Mat>& out) {
  ASSERT_EQ(out.size(), size_t(src.channels()));
  for (int k = 0; k < src.channels(); ++k) EXPECT_TRUE(qortest::matEqual(out[k], channelOf(src, k))) << "channel " << k;
}

struct SplitTest : qortest::NoPendingError {};

}  // namespace

// Every kernel against the per-value rule for every channel count (so every first group and
// several groups of four) and row lengths on both sides of the group loops; nothing is written
// past len values.
TEST_F(SplitTest, KernelsDeinterleaveEveryChannelCount) {
  const struct {
    qor::SplitFunc f;
    size_t vsz;
  } kernels[] = {{qor::split8u, 1}, {qor::split16u, 2}, {qor::split32s, 4}, {qor::split64s, 8}};
  const uchar guard = 0xA5;
  const int pad = 3;
  qortest::Rng rng(11);
  for (const auto& k : kernels)
    for (int cn = 1; cn <= CV_CN_MAX; ++cn)
      for (int len : qortest::kernelWidths()) {
        SCOPED_TRACE(testing::Message() << "value size " << k.vsz << ", cn " << cn << ", len " << len);
        std::vector<uchar> src(size_t(len) * cn * k.vsz);
        for (uchar& b : src) b = uchar(rng.next());
        std::vector<std::vector<uchar>> dst(cn, std::vector<uchar>((len + pad) * k.vsz, guard));
        std::vector<uchar*> ptrs;
        for (auto& d : dst) ptrs.push_back(d.data());
        k.f(src.data(), ptrs.data(), len, cn);
        for (int c = 0; c < cn; ++c) {
          std::vector<uchar> want((len + pad) * k.vsz, guard);
          for (int i = 0; i < len; ++i) std::memcpy(&want[i * k.vsz], &src[(size_t(i) * cn + c) * k.vsz], k.vsz);
          ASSERT_EQ(dst[c], want) << "channel " << c;
        }
      }
}

TEST_F(SplitTest, TableChoosesTheKernelByValueSize) {
  const qor::SplitFunc want[8] = {qor::split8u,  qor::split8u,  qor::split16u, qor::split16u,
                                  qor::split32s, qor::split32s, qor::split64s, nullptr};
  for (int d = 0; d < 8; ++d) EXPECT_EQ(qor::splitTab[d], want[d]) << "depth " << d;
}

TEST_F(SplitTest, ThreeChannelBytes) {
  Mat src = matOf<uchar>(2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 3);
  std::vector<Mat> out;
  qor::split(src, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(qortest::matEqual(out[0], matOf<uchar>(2, 3, {1, 4, 7, 10, 13, 16})));
  EXPECT_TRUE(qortest::matEqual(out[1], matOf<uchar>(2, 3, {2, 5, 8, 11, 14, 17})));
  EXPECT_TRUE(qortest::matEqual(out[2], matOf<uchar>(2, 3, {3, 6, 9, 12, 15, 18})));
}

// Whole matrices (one plane, cut into 1 KB blocks above four channels) and sub-matrices (one plane
// per row), for every depth; the plane lengths are not multiples of the block lengths.
TEST_F(SplitTest, SplitsWholeAndSubMatrices) {
  const int types[] = {CV_MAKE_TYPE(CV_8U, 2),  CV_MAKE_TYPE(CV_8S, 3),  CV_MAKE_TYPE(CV_8U, 16),
                       CV_MAKE_TYPE(CV_16U, 5), CV_MAKE_TYPE(CV_16S, 8), CV_MAKE_TYPE(CV_32S, 4),
                       CV_MAKE_TYPE(CV_32F, 3), CV_MAKE_TYPE(CV_32F, 6), CV_MAKE_TYPE(CV_64F, 2),
                       CV_MAKE_TYPE(CV_64F, 13), CV_MAKE_TYPE(CV_64F, 16)};
  uint64_t seed = 1;
  for (int type : types) {
    SCOPED_TRACE(testing::Message() << "depth " << CV_GET_DEPTH(type) << ", cn " << CV_GET_CN(type));
    Mat whole = randomMat(7, 37, type, seed++);
    std::vector<Mat> out;
    qor::split(whole, out);
    expectChannels(whole, out);

    Mat parent = randomMat(9, 41, type, seed++);
    Mat sub = parent(qor::Rect(3, 1, 37, 7));
    ASSERT_FALSE(sub.isContinuous());
    std::vector<Mat> outSub;
    qor::split(sub, outSub);
    expectChannels(sub, outSub);
  }
}

// Outputs that already have the size and depth are written where they are, even a sub-matrix;
// the others are re-created.
TEST_F(SplitTest, ArrayFormWritesFittingOutputsInPlace) {
  const int t1 = CV_MAKE_TYPE(CV_16U, 1);
  Mat src = randomMat(5, 19, CV_MAKE_TYPE(CV_16U, 6), 3);
  Mat parent = randomMat(8, 24, t1, 4);
  Mat mv[6];
  mv[0] = parent(qor::Rect(2, 1, 19, 5));
  mv[1] = Mat(5, 19, t1);
  mv[2] = Mat(5, 19, CV_8UC1);
  mv[3] = Mat(19, 5, t1);
  uchar* kept0 = mv[0].data;
  uchar* kept1 = mv[1].data;
  qor::split(src, mv);

  EXPECT_EQ(mv[0].data, kept0);
  EXPECT_EQ(mv[1].data, kept1);
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(qortest::matEqual(mv[k], channelOf(src, k))) << "channel " << k;
  // Around the sub-matrix the parent keeps its values.
  Mat before = randomMat(8, 24, t1, 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x)
      if (y < 1 || y >= 6 || x < 2 || x >= 21) {
        ASSERT_EQ(parent.at<qor::ushort>(y, x), before.at<qor::ushort>(y, x)) << y << ", " << x;
      }
}

TEST_F(SplitTest, OneChannelIsCopied) {
  Mat parent = randomMat(6, 9, CV_32FC1, 5);
  Mat src = parent(qor::Rect(1, 1, 7, 4));
  Mat mv[1] = {Mat(2, 2, CV_8UC1)};
  qor::split(src, mv);
  EXPECT_TRUE(qortest::matEqual(mv[0], src));
  EXPECT_NE(mv[0].data, src.data);

  std::vector<Mat> out(3);
  qor::split(src, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(qortest::matEqual(out[0], src));
  EXPECT_NE(out[0].data, src.data);
}

// The output vector ends with exactly cn matrices, whatever it held; matrices it already held with
// the right size and depth keep their blocks.
TEST_F(SplitTest, ProxyFormResizesTheVector) {
  Mat src = randomMat(3, 4, CV_MAKE_TYPE(CV_32S, 3), 6);
  for (size_t held : {size_t(0), size_t(1), size_t(3), size_t(7)}) {
    SCOPED_TRACE(testing::Message() << held << " matrices held");
    std::vector<Mat> out(held);
    if (held > 0) out[0] = Mat(3, 4, CV_MAKE_TYPE(CV_32S, 1));
    uchar* kept = held > 0 ? out[0].data : nullptr;
    qor::split(src, out);
    expectChannels(src, out);
    if (held > 0) {
      EXPECT_EQ(out[0].data, kept);
    }
  }
}

TEST_F(SplitTest, EmptySource) {
  // Through the proxies the output array is released.
  std::vector<Mat> out = {Mat(2, 2, CV_8UC1), Mat(2, 2, CV_8UC1)};
  qor::split(Mat(), out);
  EXPECT_TRUE(out.empty());

  // Through the array form the outputs are re-created without data.
  Mat src(0, 4, CV_MAKE_TYPE(CV_8U, 3));
  Mat mv[3] = {Mat(2, 2, CV_8UC1), Mat(2, 2, CV_8UC1), Mat(2, 2, CV_8UC1)};
  qor::split(src, mv);
  for (const Mat& m : mv) {
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.type(), CV_8UC1);
    EXPECT_EQ(m.size(), qor::Size(4, 0));
  }
}

// The source is read whole even when it is also the first output.
TEST_F(SplitTest, SourceThatIsAnOutput) {
  Mat mv[2];
  mv[0] = randomMat(4, 33, CV_MAKE_TYPE(CV_8U, 2), 7);
  Mat src = randomMat(4, 33, CV_MAKE_TYPE(CV_8U, 2), 7);
  qor::split(mv[0], mv);
  EXPECT_TRUE(qortest::matEqual(mv[0], channelOf(src, 0)));
  EXPECT_TRUE(qortest::matEqual(mv[1], channelOf(src, 1)));
}

TEST_F(SplitTest, Failures) {
  // Depth code 7 has no kernel.
  Mat odd(2, 2, CV_MAKE_TYPE(7, 2));
  std::vector<Mat> out;
  EXPECT_EQ(failedCheck([&] { qor::split(odd, out); }), "func != 0");

  // A fixed-type output array of another depth.
  Mat src16 = randomMat(2, 3, CV_MAKE_TYPE(CV_16U, 2), 8);
  std::vector<uchar> bytes(4, 9);
  EXPECT_EQ(failedCheck([&] { qor::split(src16, bytes); }), "!_mv.fixedType() || CV_GET_DEPTH(_mv.flags) == m.depth()");
  EXPECT_EQ(bytes, std::vector<uchar>(4, 9));

  // A sub-matrix output of another size cannot be re-created.
  Mat parent(4, 4, CV_MAKE_TYPE(CV_16U, 1));
  Mat mv[2] = {parent(qor::Rect(0, 0, 2, 2)), Mat()};
  EXPECT_EQ(failedCheck([&] { qor::split(src16, mv); }), "!isSubmatrix()");
}
