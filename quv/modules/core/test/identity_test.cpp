#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "quv/core/core.hpp"
#include "quv/test/log_capture.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Scalar;
using qor::uchar;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::matOf;
using qortest::randomMat;

namespace {

struct IdentityTest : qortest::NoPendingError {};

// Element (i, j) of src with (i, j) mirrored into the other triangle, built by hand.
Mat mirroredOf(const Mat& src, bool lowerToUpper) {
  Mat want(src.rows, src.cols, src.type());
  size_t esz = src.elemSize();
  for (int i = 0; i < src.rows; ++i)
    for (int j = 0; j < src.cols; ++j) {
      bool take = lowerToUpper ? j > i : j < i;
      std::memcpy(want.ptr(i) + j * esz, take ? src.ptr(j) + i * esz : src.ptr(i) + j * esz, esz);
    }
  return want;
}

double valueAt(const Mat& m, int y, int x, int c) {
  int i = x * m.channels() + c;
  switch (m.depth()) {
    case CV_16S: return m.ptr<short>(y)[i];
    case CV_32F: return m.ptr<float>(y)[i];
    default: return m.ptr<double>(y)[i];
  }
}

}  // namespace

// The fast paths overwrite whatever was there; a diagonal element exists only while i < cols.
TEST_F(IdentityTest, FloatMatrices) {
  Mat wide = randomMat(2, 3, CV_32FC1, 1);
  qor::setIdentity(wide, Scalar(5));
  EXPECT_TRUE(matEqual(wide, matOf<float>(2, 3, {5, 0, 0, 0, 5, 0})));

  Mat tall = randomMat(3, 2, CV_32FC1, 2);
  qor::setIdentity(tall, Scalar(5));
  EXPECT_TRUE(matEqual(tall, matOf<float>(3, 2, {5, 0, 0, 5, 0, 0})));

  Mat d = randomMat(3, 4, CV_64FC1, 3);
  qor::setIdentity(d, Scalar(0.1, 7));
  EXPECT_TRUE(matEqual(d, matOf<double>(3, 4, {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.1, 0})));

  // s[0] is rounded to single precision once.
  Mat f = randomMat(2, 2, CV_32FC1, 4);
  qor::setIdentity(f, Scalar(0.1));
  EXPECT_TRUE(matEqual(f, matOf<float>(2, 2, {0.1f, 0, 0, 0.1f})));
}

// Other types are zero-filled and get every channel of s on the diagonal (saturated to the depth).
TEST_F(IdentityTest, OtherTypes) {
  Mat c3 = randomMat(3, 3, CV_MAKE_TYPE(CV_8U, 3), 5);
  qor::setIdentity(c3, Scalar(1, 2, 300));
  EXPECT_TRUE(matEqual(c3, matOf<uchar>(3, 3,
                                       {1, 2, 255, 0, 0, 0, 0, 0, 0,  //
                                        0, 0, 0, 1, 2, 255, 0, 0, 0,  //
                                        0, 0, 0, 0, 0, 0, 1, 2, 255},
                                       3)));

  Mat i32 = randomMat(2, 3, CV_MAKE_TYPE(CV_32S, 1), 6);
  qor::setIdentity(i32, Scalar(-2.5));
  EXPECT_TRUE(matEqual(i32, matOf<int>(2, 3, {-3, 0, 0, 0, -3, 0})));
}

// Written where it is: a sub-matrix is filled inside its parent and nothing is allocated.
TEST_F(IdentityTest, SubMatrixInPlace) {
  for (int type : {CV_32FC1, CV_64FC1, CV_MAKE_TYPE(CV_16S, 2)}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    Mat parent = randomMat(6, 7, type, 7);
    Mat sub = parent(qor::Rect(2, 1, 3, 4));
    uchar* kept = sub.data;
    qor::setIdentity(sub, Scalar(1, 1));
    EXPECT_EQ(sub.data, kept);
    Mat before = randomMat(6, 7, type, 7);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 7; ++x)
        for (int c = 0; c < parent.channels(); ++c) {
          bool inside = y >= 1 && y < 5 && x >= 2 && x < 5;
          double want = !inside ? valueAt(before, y, x, c) : (y - 1 == x - 2 ? 1 : 0);
          ASSERT_EQ(valueAt(parent, y, x, c), want) << y << ", " << x << ", channel " << c;
        }
  }
  Mat none;
  qor::setIdentity(none, Scalar(1));
  EXPECT_TRUE(none.empty());
}

// Both directions for every supported type on sub-matrices; bit patterns (a NaN payload, -0) move
// unchanged and the diagonal is not touched.
TEST_F(IdentityTest, CompleteSymm) {
  const int types[] = {CV_MAKE_TYPE(CV_32S, 1), CV_32FC1, CV_64FC1};
  uint64_t seed = 20;
  for (int type : types)
    for (int n : {1, 2, 3, 5, 8})
      for (bool lowerToUpper : {false, true}) {
        SCOPED_TRACE(testing::Message() << "type " << type << ", n " << n << ", lowerToUpper " << lowerToUpper);
        Mat parent = randomMat(n + 2, n + 3, type, seed++);
        Mat m = parent(qor::Rect(1, 1, n, n));
        if (n > 2 && type == CV_32FC1) {
          uint32_t nan = 0x7FA12345u;
          std::memcpy(&m.at<float>(2, 0), &nan, 4);
          std::memcpy(&m.at<float>(0, 2), &nan, 4);
          m.at<float>(1, 2) = -0.0f;
          m.at<float>(2, 1) = -0.0f;
        }
        Mat want = mirroredOf(m, lowerToUpper);
        qor::completeSymm(m, lowerToUpper);
        EXPECT_TRUE(matEqual(m, want));
      }
}

// Checks come first: a failed call leaves the matrix as it was.
TEST_F(IdentityTest, CompleteSymmFailures) {
  Mat rect = randomMat(3, 2, CV_32FC1, 40);
  EXPECT_EQ(failedCheck([&] { qor::completeSymm(rect, true); }), "m.rows == m.cols");
  EXPECT_TRUE(matEqual(rect, randomMat(3, 2, CV_32FC1, 40)));

  for (int type : {CV_8UC1, CV_MAKE_TYPE(CV_16S, 1), CV_32FC2, CV_MAKE_TYPE(CV_32S, 3)}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    Mat m = randomMat(3, 3, type, 41);
    qortest::Outcome o = qortest::outcomeOf([&] { qor::completeSymm(m, false); });
    EXPECT_EQ(o.code, qor::ERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(o.pending, qor::ERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(o.message, "");
    EXPECT_TRUE(matEqual(m, randomMat(3, 3, type, 41)));
  }
}
