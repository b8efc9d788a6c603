#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "quv/base/bits.hpp"
#include "quv/core/convert.hpp"
#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::matOf;
using qortest::packedCopy;
using qortest::randomMat;

namespace {

struct ConvertTo : qortest::NoPendingError {};

using qor::bitsOf;

// The reference: the table's kernel run on each row on its own.
Mat referenceConvert(const Mat& src, int ddepth, double alpha, double beta, bool scaled) {
  Mat dst(src.rows, src.cols, CV_MAKE_TYPE(ddepth, src.channels()));
  Size row(src.cols * src.channels(), 1);
  for (int y = 0; y < src.rows; ++y) {
    if (scaled)
      cvtScaleTab[ddepth * 8 + src.depth()](src.ptr(y), 0, dst.ptr(y), 0, row, alpha, beta);
    else
      cvtTab[ddepth * 8 + src.depth()](src.ptr(y), 0, dst.ptr(y), 0, row);
  }
  return dst;
}

}  // namespace

// Every pair with a kernel, from a three-channel sub-matrix (one call per row) and from a
// continuous matrix (one call for everything), scaled and not.
TEST_F(ConvertTo, EveryPairMatchesItsKernel) {
  for (int sd = 0; sd < 7; ++sd)
    for (int dd = 0; dd < 7; ++dd)
      for (bool scaled : {false, true}) {
        if (scaled ? !cvtScaleTab[dd * 8 + sd] : (!cvtTab[dd * 8 + sd] || sd == dd)) continue;
        SCOPED_TRACE(testing::Message() << sd << " -> " << dd << (scaled ? " scaled" : ""));
        double alpha = scaled ? 0.37 : 1, beta = scaled ? -3.5 : 0;
        Mat whole = randomMat(6, 9, CV_MAKE_TYPE(sd, 3), 17 * sd + dd);
        Mat sub = whole(Rect(1, 2, 7, 3));
        Mat want = referenceConvert(sub, dd, alpha, beta, scaled);
        Mat out;
        sub.convertTo(out, dd, alpha, beta);
        EXPECT_TRUE(matEqual(out, want));
        Mat out2;
        packedCopy(sub).convertTo(out2, dd, alpha, beta);
        EXPECT_TRUE(matEqual(out2, want));
      }
}

TEST_F(ConvertTo, MissingKernelFailsBeforeTheOutputChanges) {
  Mat src = matOf<uchar>(1, 3, {1, 2, 3});
  struct Case {
    int rtype;
    double alpha;
  } cases[] = {{CV_16S, 1}, {CV_16S, 2}, {CV_8S, 1}, {CV_16U, 0.5}, {CV_32S, 1}};
  for (const Case& c : cases) {
    Mat out = matOf<float>(1, 2, {7, 8});
    uchar* before = out.data;
    EXPECT_EQ(failedCheck([&] { src.convertTo(out, c.rtype, c.alpha, 0); }), "func != 0") << c.rtype;
    EXPECT_EQ(out.data, before);
    EXPECT_TRUE(matEqual(out, matOf<float>(1, 2, {7, 8})));
  }
  // With scaling, 32S has a kernel; and a same-depth request without scaling is a copy.
  Mat out;
  src.convertTo(out, CV_32S, 2, 0);
  EXPECT_TRUE(matEqual(out, matOf<int>(1, 3, {2, 4, 6})));
  Mat s16 = matOf<short>(1, 2, {-5, 300});
  s16.convertTo(out, CV_16S);
  EXPECT_TRUE(matEqual(out, s16));
}

// No scaling means |alpha - 1| and |beta| below 2^-52, NaN counting as scaling. A scaled 32F
// conversion turns -0.0 into +0.0 (-0 * 1 + 0), a copy keeps it.
TEST_F(ConvertTo, ScalingThreshold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double alpha, beta;
    bool copied;
  } cases[] = {{1 + 1e-17, 0, true},          {1, 1e-300, true},        {1 - DBL_EPSILON / 2, 0, true},
               {1 + DBL_EPSILON, 0, false},   {1, DBL_EPSILON, false},  {1, -DBL_EPSILON, false},
               {nan, 0, false},               {1, nan, false}};
  Mat src = matOf<float>(1, 2, {-0.0f, 4.0f});
  for (const Case& c : cases) {
    Mat out;
    src.convertTo(out, CV_32F, c.alpha, c.beta);
    ASSERT_EQ(out.type(), CV_32FC1);
    float scaled = -0.0f * float(c.alpha) + float(c.beta);
    if (std::isnan(scaled))
      EXPECT_TRUE(std::isnan(out.at<float>(0, 0)));
    else
      EXPECT_EQ(bitsOf(out.at<float>(0, 0)), c.copied ? 0x80000000u : bitsOf(scaled)) << c.alpha << " " << c.beta;
  }
}

TEST_F(ConvertTo, KnownValuesThroughTheMatrix) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  Mat out;
  matOf<float>(1, 6, {254.5f, 255.5f, -0.4f, -0.6f, nan, inf}).convertTo(out, CV_8U);
  EXPECT_TRUE(matEqual(out, matOf<uchar>(1, 6, {255, 255, 0, 0, 0, 255})));
  matOf<uchar>(1, 4, {1, 3, 5, 255}).convertTo(out, -1, 0.5);
  EXPECT_TRUE(matEqual(out, matOf<uchar>(1, 4, {1, 2, 3, 128})));
  matOf<double>(1, 2, {-3.0, 3e10}).convertTo(out, CV_32S, 1, 0.5);
  EXPECT_TRUE(matEqual(out, matOf<int>(1, 2, {-3, 2147483647})));
  matOf<ushort>(1, 1, {65535}).convertTo(out, CV_32S, 300, 1);
  EXPECT_TRUE(matEqual(out, matOf<int>(1, 1, {19660500})));
  matOf<int>(1, 1, {16777217}).convertTo(out, CV_32F);
  EXPECT_TRUE(matEqual(out, matOf<float>(1, 1, {16777216.0f})));
}

TEST_F(ConvertTo, InPlace) {
  // Another depth: the matrix gets a new block holding the converted values.
  Mat m = matOf<uchar>(2, 2, {0, 51, 102, 255});
  Mat alias = m;
  m.convertTo(m, CV_32F, 0.5);
  EXPECT_EQ(m.type(), CV_32FC1);
  EXPECT_TRUE(matEqual(m, matOf<float>(2, 2, {0.0f, 25.5f, 51.0f, 127.5f})));
  EXPECT_TRUE(matEqual(alias, matOf<uchar>(2, 2, {0, 51, 102, 255})));

  // The same type scaled: written over itself in its own block.
  Mat f = matOf<float>(1, 3, {1.5f, -2.0f, 8.0f});
  uchar* block = f.data;
  f.convertTo(f, -1, 2, 1);
  EXPECT_EQ(f.data, block);
  EXPECT_TRUE(matEqual(f, matOf<float>(1, 3, {4.0f, -3.0f, 17.0f})));
}

// An existing output of the right size and type is written where it is, a sub-matrix row by row,
// leaving its parent's other elements alone.
TEST_F(ConvertTo, IntoAnExistingSubMatrix) {
  Mat parent(4, 5, CV_32FC1);
  parent = Scalar(-1);
  Mat src = matOf<uchar>(2, 3, {1, 2, 3, 4, 5, 6});
  src.convertTo(parent(Rect(1, 1, 3, 2)), CV_32F, 2);
  Mat want = matOf<float>(4, 5, {-1, -1, -1, -1, -1,  //
                                 -1, 2, 4, 6, -1,     //
                                 -1, 8, 10, 12, -1,   //
                                 -1, -1, -1, -1, -1});
  EXPECT_TRUE(matEqual(parent, want));
}

TEST_F(ConvertTo, EmptySource) {
  Mat empty, out = matOf<uchar>(1, 1, {9});
  empty.convertTo(out, CV_32F);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(out.type(), CV_32FC1);
  // Same depth, no scaling: the copy path releases the output.
  out = matOf<uchar>(1, 1, {9});
  empty.convertTo(out, CV_8U);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(out.rows, 0);
}

// A negative rtype takes the type of a fixed-type output, such as a vector of points.
TEST_F(ConvertTo, FixedTypeOutput) {
  Mat pts = matOf<int>(1, 3, {1, 2, 3, 4, 5, 6}, 2);
  std::vector<Point2f> v;
  pts.convertTo(v, -1, 0.5);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2], Point2f(2.5f, 3.0f));

  // Another channel count would overrun the vector: refused, nothing written.
  std::vector<float> flat(2, 7.0f);
  EXPECT_EQ(failedCheck([&] { pts.convertTo(flat, -1); }), "channels() == CV_GET_CN(dtype)");
  EXPECT_EQ(flat, std::vector<float>(2, 7.0f));
}

// A column of a wider matrix is not continuous; the vector it converts into reports itself as one
// row, so its rows must be addressed by the column's shape, not by the vector header's step.
TEST_F(ConvertTo, ColumnIntoVector) {
  Mat m = matOf<int>(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  std::vector<float> v;
  m.col(1).convertTo(v, CV_32F);
  EXPECT_EQ(v, (std::vector<float>{2, 5, 8, 11}));
}
