#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "quv/base/bits.hpp"
#include "quv/core/copy.hpp"
#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::matOf;
using qortest::outcomeOf;
using qortest::packedCopy;
using qortest::randomMat;

namespace {

struct Copy : qortest::NoPendingError {};

// Types covering the dedicated masked-copy kernels (1, 2, 3 bytes) and the generic one.
const int kTypes[] = {CV_8UC1, CV_MAKE_TYPE(CV_16U, 1), CV_MAKE_TYPE(CV_8U, 3), CV_32FC1,
                      CV_MAKE_TYPE(CV_16U, 3), CV_64FC1, CV_MAKE_TYPE(CV_32S, 3), CV_MAKE_TYPE(CV_64F, 16)};

// A mask with a mix of zero and non-zero bytes.
Mat patternMask(int rows, int cols) {
  Mat m(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<uchar>(y, x) = (x * 7 + y * 3) % 4 == 0 ? 0 : uchar(1 + (x * 37) % 255);
  return m;
}

// dst with every element whose mask byte is non-zero taken from src.
Mat maskedReference(const Mat& src, const Mat& mask, const Mat& dst) {
  Mat r(dst.rows, dst.cols, dst.type());
  size_t esz = dst.elemSize();
  for (int y = 0; y < dst.rows; ++y)
    for (int x = 0; x < dst.cols; ++x)
      std::memcpy(r.ptr(y) + x * esz, (mask.at<uchar>(y, x) ? src.ptr(y) : dst.ptr(y)) + x * esz, esz);
  return r;
}

// Every channel of every element v (v exact in the depth), written without the code under test.
Mat constantMat(int rows, int cols, int type, double v) {
  Mat m(rows, cols, type);
  size_t n = size_t(cols) * m.channels();
  for (int y = 0; y < rows; ++y)
    for (size_t i = 0; i < n; ++i) switch (m.depth()) {
        case CV_8U: m.ptr<uchar>(y)[i] = uchar(v); break;
        case CV_8S: m.ptr<schar>(y)[i] = schar(v); break;
        case CV_16U: m.ptr<ushort>(y)[i] = ushort(v); break;
        case CV_16S: m.ptr<short>(y)[i] = short(v); break;
        case CV_32S: m.ptr<int>(y)[i] = int(v); break;
        case CV_32F: m.ptr<float>(y)[i] = float(v); break;
        default: m.ptr<double>(y)[i] = v; break;
      }
  return m;
}

using qor::bitsOf;

}  // namespace

TEST_F(Copy, IntoNewAndExistingOutputs) {
  Mat src = randomMat(3, 4, CV_MAKE_TYPE(CV_16S, 2), 1);
  Mat out;
  src.copyTo(out);
  EXPECT_TRUE(matEqual(out, src));
  EXPECT_NE(out.data, src.data);
  EXPECT_TRUE(out.isContinuous());

  // Right size and type: the block is kept, so every header sharing it sees the copy.
  Mat shared = out;
  Mat other = randomMat(3, 4, src.type(), 2);
  other.copyTo(out);
  EXPECT_EQ(out.data, shared.data);
  EXPECT_TRUE(matEqual(shared, other));

  // Another size: a new block.
  Mat small = randomMat(2, 2, src.type(), 3);
  small.copyTo(out);
  EXPECT_NE(out.data, shared.data);
  EXPECT_TRUE(matEqual(out, small));

  // Onto itself, or onto a header of the same storage: nothing changes.
  Mat before = packedCopy(out);
  out.copyTo(out);
  out(Rect(0, 0, 2, 2)).copyTo(out);
  EXPECT_TRUE(matEqual(out, before));
}

TEST_F(Copy, SubMatricesRowByRow) {
  Mat whole = randomMat(5, 6, CV_MAKE_TYPE(CV_8U, 3), 4);
  Mat sub = whole(Rect(1, 1, 4, 3));
  Mat out;
  sub.copyTo(out);
  ASSERT_TRUE(out.isContinuous());
  for (int y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(out.ptr(y), sub.ptr(y), 12));

  // Into a sub-matrix of another matrix: its neighbours keep their values.
  Mat target(5, 6, whole.type());
  target = Scalar(9, 9, 9);
  Mat want = packedCopy(target);
  sub.copyTo(target(Rect(2, 0, 4, 3)));
  for (int y = 0; y < 3; ++y) std::memcpy(want.ptr(y) + 6, sub.ptr(y), 12);
  EXPECT_TRUE(matEqual(target, want));
}

TEST_F(Copy, EmptySourceReleasesTheOutput) {
  Mat empty, out = matOf<uchar>(1, 2, {1, 2});
  Mat holder = out;
  empty.copyTo(out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(matEqual(holder, matOf<uchar>(1, 2, {1, 2})));

  // A fixed type of another type takes the conversion path before the empty test: a Scalar
  // output then fails its size check rather than the release's fixed-size check.
  Scalar s;
  EXPECT_EQ(failedCheck([&] { empty.copyTo(s); }),
            "(rows == sz.height && cols == sz.width) || (allowTransposed && rows == sz.width && cols == sz.height)");
}

TEST_F(Copy, FixedTypeOutputsConvert) {
  Mat src = matOf<uchar>(1, 3, {0, 128, 255});
  std::vector<float> f;
  src.copyTo(f);
  EXPECT_EQ(f, (std::vector<float>{0, 128, 255}));

  std::vector<short> s(2, 5);
  EXPECT_EQ(failedCheck([&] { src.copyTo(s); }), "func != 0");
  EXPECT_EQ(s, std::vector<short>(2, 5));

  std::vector<Point2f> p;
  EXPECT_EQ(failedCheck([&] { src.copyTo(p); }), "channels() == CV_GET_CN(dtype)");
  EXPECT_TRUE(p.empty());
}

// A column of a wider matrix into a vector of the same type: the vector's header is one row, so
// the rows must be placed by the column's shape.
TEST_F(Copy, ColumnIntoVector) {
  Mat m = matOf<int>(3, 2, {1, 2, 3, 4, 5, 6});
  std::vector<int> v;
  m.col(1).copyTo(v);
  EXPECT_EQ(v, (std::vector<int>{2, 4, 6}));
  std::vector<int> w;
  m.col(0).copyTo(w, matOf<uchar>(3, 1, {1, 0, 1}));
  EXPECT_EQ(w, (std::vector<int>{1, 0, 5}));
}

TEST_F(Copy, MaskedCopyOfEveryElementSize) {
  for (int type : kTypes) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    Mat src = randomMat(4, 37, type, 10 + type);
    Mat mask = patternMask(4, 37);

    // A new output: the unselected elements read 0.
    Mat out;
    src.copyTo(out, mask);
    EXPECT_TRUE(matEqual(out, maskedReference(src, mask, constantMat(4, 37, type, 0))));

    // An existing output keeps its unselected elements.
    Mat existing = randomMat(4, 37, type, 20 + type);
    Mat want = maskedReference(src, mask, existing);
    uchar* block = existing.data;
    src.copyTo(existing, mask);
    EXPECT_EQ(existing.data, block);
    EXPECT_TRUE(matEqual(existing, want));
  }
}

TEST_F(Copy, MaskedCopyOfSubMatrices) {
  Mat bigSrc = randomMat(6, 40, CV_MAKE_TYPE(CV_8U, 3), 5);
  Mat bigMask = patternMask(6, 40);
  Mat bigDst = randomMat(6, 40, bigSrc.type(), 6);
  Mat src = bigSrc(Rect(3, 1, 33, 4)), mask = bigMask(Rect(2, 2, 33, 4));
  Mat want = packedCopy(bigDst);
  Mat wantSub = want(Rect(5, 0, 33, 4));
  maskedReference(src, mask, wantSub).copyTo(wantSub);
  src.copyTo(bigDst(Rect(5, 0, 33, 4)), mask);
  EXPECT_TRUE(matEqual(bigDst, want));
}

TEST_F(Copy, MaskedCopyChecksTheMaskFirst) {
  Mat src = randomMat(2, 3, CV_32FC1, 7);
  Mat out = matOf<float>(1, 1, {5});
  EXPECT_EQ(failedCheck([&] { src.copyTo(out, Mat(2, 3, CV_8SC1)); }), "mask.type() == CV_8U");
  EXPECT_EQ(failedCheck([&] { src.copyTo(out, Mat(2, 3, CV_MAKE_TYPE(CV_8U, 3))); }), "mask.type() == CV_8U");
  EXPECT_EQ(failedCheck([&] { src.copyTo(out, Mat(3, 2, CV_8UC1)); }), "mask.size() == size()");
  EXPECT_TRUE(matEqual(out, matOf<float>(1, 1, {5})));
  // No mask: a plain copy.
  src.copyTo(out, noArray());
  EXPECT_TRUE(matEqual(out, src));
}

TEST_F(Copy, FillWithScalar) {
  // Zero by bit pattern fills bytes; -0.0 is a value like any other.
  Mat f = randomMat(3, 5, CV_MAKE_TYPE(CV_64F, 2), 8);
  f = Scalar();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(bitsOf(f.ptr<double>(y)[x]), 0u);
  Mat g(2, 3, CV_32FC1);
  g = Scalar(-0.0);
  for (int x = 0; x < 6; ++x) {
    uint32_t b;
    std::memcpy(&b, g.ptr<float>() + x, 4);
    EXPECT_EQ(b, 0x80000000u);
  }

  Mat two(2, 3, CV_MAKE_TYPE(CV_16U, 2));
  two = Scalar(1, 2, 3, 4);
  EXPECT_TRUE(matEqual(two, matOf<ushort>(2, 3, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 2)));

  // A long row whose length is not a whole number of patterns, then further planes.
  Mat whole(4, 50, CV_MAKE_TYPE(CV_8U, 3));
  whole = Scalar(7, 7, 7);
  Mat sub = whole(Rect(3, 1, 45, 2));
  sub = Scalar(10, 20, 30.6);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 50; ++x) {
      bool inside = y >= 1 && y < 3 && x >= 3 && x < 48;
      const uchar* e = whole.ptr(y) + 3 * x;
      EXPECT_EQ(e[0], inside ? 10 : 7);
      EXPECT_EQ(e[1], inside ? 20 : 7);
      EXPECT_EQ(e[2], inside ? 31 : 7);
    }
  sub = Scalar();
  EXPECT_EQ(whole.ptr(1)[3 * 2], 7);
  EXPECT_EQ(whole.ptr(1)[3 * 3], 0);
  EXPECT_EQ(whole.ptr(2)[3 * 47 + 2], 0);
  EXPECT_EQ(whole.ptr(2)[3 * 48], 7);

  Mat five(1, 2, CV_MAKE_TYPE(CV_8U, 5));
  EXPECT_EQ(failedCheck([&] { five = Scalar(1); }), "cn <= 4");
  five = Scalar();
}

TEST_F(Copy, SetToRoundsAndSaturatesIntoEveryDepth) {
  struct Case {
    int depth;
    double value, want;
  } cases[] = {{CV_8U, 2.5, 3},        {CV_8U, -2.5, 0},        {CV_8U, 300.7, 255},
               {CV_8S, 200, 127},      {CV_8S, -2.5, -3},       {CV_16U, -1, 0},
               {CV_16U, 70000, 65535}, {CV_16S, -40000, -32768}, {CV_16S, 2.5, 3},
               {CV_32S, 3e10, INT_MAX}, {CV_32S, -2.5, -3},     {CV_32F, 0.1, double(0.1f)},
               {CV_64F, 0.1, 0.1}};
  for (const Case& c : cases) {
    Mat m(2, 3, c.depth);
    m.setTo(c.value);
    Mat d;
    m.convertTo(d, CV_64F);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.ptr<double>()[i], c.want) << c.depth << " " << c.value;
  }
  // A value of another depth: the integer 300 into 8-bit channels.
  Mat m(1, 2, CV_MAKE_TYPE(CV_8U, 4));
  m.setTo(matOf<int>(1, 1, {300}));
  EXPECT_TRUE(matEqual(m, matOf<uchar>(1, 2, {255, 255, 255, 255, 255, 255, 255, 255}, 4)));
}

TEST_F(Copy, SetToValueShapes) {
  Mat m(2, 2, CV_MAKE_TYPE(CV_8U, 3));
  m.setTo(5.0);
  EXPECT_TRUE(matEqual(m, matOf<uchar>(2, 2, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 3)));
  m.setTo(matOf<double>(3, 1, {1, 2, 3}));
  EXPECT_TRUE(matEqual(m, matOf<uchar>(2, 2, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 3)));
  m.setTo(matOf<float>(1, 3, {4, 5, 6}));
  EXPECT_TRUE(matEqual(m, matOf<uchar>(2, 2, {4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 5, 6}, 3)));
  m.setTo(Scalar(7, 8, 9, 10));
  EXPECT_TRUE(matEqual(m, matOf<uchar>(2, 2, {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}, 3)));
  // A 1 x 1 value of several channels gives its first value to every channel.
  m.setTo(matOf<uchar>(1, 1, {11, 12, 13}, 3));
  EXPECT_TRUE(matEqual(m, matOf<uchar>(2, 2, {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11}, 3)));

  Mat before = packedCopy(m);
  const char* check = "checkScalar(value, type(), _value.kind(), _InArr::MAT)";
  EXPECT_EQ(failedCheck([&] { m.setTo(matOf<double>(2, 1, {1, 2})); }), check);
  EXPECT_EQ(failedCheck([&] { m.setTo(matOf<double>(2, 2, {1, 2, 3, 4})); }), check);
  EXPECT_EQ(failedCheck([&] { m.setTo(Mat()); }), check);
  Mat wide = matOf<double>(3, 2, {1, 0, 2, 0, 3, 0});
  EXPECT_EQ(failedCheck([&] { m.setTo(wide.col(0)); }), check);
  Mat five(1, 1, CV_MAKE_TYPE(CV_8U, 5));
  EXPECT_EQ(failedCheck([&] { five.setTo(Scalar(1)); }), check);
  EXPECT_TRUE(matEqual(m, before));
}

TEST_F(Copy, SetToOnAnEmptyMatrixChecksNothing) {
  Mat empty;
  empty.setTo(matOf<double>(2, 2, {1, 2, 3, 4}), Mat(5, 5, CV_32FC1));
  EXPECT_TRUE(empty.empty());
}

TEST_F(Copy, SetToUnderAMask) {
  for (int type : kTypes) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    // Long enough for several 1 KB blocks.
    Mat m = randomMat(3, 1500, type, 30 + type), mask = patternMask(3, 1500);
    Mat want = maskedReference(constantMat(3, 1500, type, 3), mask, m);
    m.setTo(3.0, mask);
    EXPECT_TRUE(matEqual(m, want));
  }
  // Sub-matrices of the matrix and of the mask are walked row by row.
  Mat whole = randomMat(5, 40, CV_MAKE_TYPE(CV_16S, 3), 9), bigMask = patternMask(6, 41);
  Mat sub = whole(Rect(2, 1, 35, 3)), mask = bigMask(Rect(1, 2, 35, 3));
  Mat want = packedCopy(whole);
  Mat value(3, 35, sub.type());
  value = Scalar(-1, -2, -3);
  Mat wantSub = want(Rect(2, 1, 35, 3));
  maskedReference(value, mask, wantSub).copyTo(wantSub);
  sub.setTo(Scalar(-1, -2, -3), mask);
  EXPECT_TRUE(matEqual(whole, want));

  Mat before = packedCopy(whole);
  EXPECT_EQ(failedCheck([&] { sub.setTo(1.0, Mat(3, 35, CV_MAKE_TYPE(CV_16U, 1))); }),
            "mask.empty() || mask.type() == CV_8U");
  EXPECT_EQ(failedCheck([&] { sub.setTo(1.0, Mat(3, 34, CV_8UC1)); }), "A.size() == arrays[i0]->size()");
  EXPECT_TRUE(matEqual(whole, before));
}

TEST_F(Copy, ConvertAndUnrollScalar) {
  uchar buf[64];
  std::memset(buf, 0xEE, sizeof(buf));
  convertAndUnrollScalar(matOf<double>(4, 1, {10, 20, 30, 40}), CV_MAKE_TYPE(CV_8U, 3), buf, 2);
  const uchar want1[] = {10, 20, 30, 10, 20, 30, 0xEE};
  EXPECT_EQ(0, std::memcmp(buf, want1, sizeof(want1)));

  std::memset(buf, 0xEE, sizeof(buf));
  convertAndUnrollScalar(matOf<int>(1, 1, {300}), CV_MAKE_TYPE(CV_8U, 4), buf, 3);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(buf[i], 255) << i;
  EXPECT_EQ(buf[12], 0xEE);

  // Depths without a public conversion still saturate.
  short s[4];
  convertAndUnrollScalar(matOf<double>(2, 1, {-40000, 2.5}), CV_MAKE_TYPE(CV_16S, 2), reinterpret_cast<uchar*>(s), 2);
  EXPECT_EQ(s[0], -32768);
  EXPECT_EQ(s[1], 3);
  EXPECT_EQ(s[2], -32768);
  EXPECT_EQ(s[3], 3);

  EXPECT_EQ(failedCheck([&] {
              convertAndUnrollScalar(matOf<double>(2, 1, {1, 2}), CV_MAKE_TYPE(CV_8U, 3), buf, 1);
            }),
            "scn == 1");
}

TEST_F(Copy, RepeatTiles) {
  Mat src = matOf<uchar>(2, 2, {1, 2, 3, 4});
  Mat out;
  repeat(src, 2, 3, out);
  EXPECT_TRUE(matEqual(out, matOf<uchar>(4, 6, {1, 2, 1, 2, 1, 2,  //
                                                3, 4, 3, 4, 3, 4,  //
                                                1, 2, 1, 2, 1, 2,  //
                                                3, 4, 3, 4, 3, 4})));
  repeat(src, 1, 1, out);
  EXPECT_TRUE(matEqual(out, src));
  EXPECT_NE(out.data, src.data);

  // A three-channel sub-matrix into a sub-matrix output.
  Mat whole = randomMat(4, 5, CV_MAKE_TYPE(CV_32F, 3), 11);
  Mat tile = whole(Rect(1, 1, 2, 2));
  Mat target(7, 8, tile.type());
  target = Scalar(-1, -1, -1);
  repeat(tile, 3, 3, target(Rect(1, 1, 6, 6)));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 8; ++x) {
      const float* got = target.ptr<float>(y) + 3 * x;
      bool inside = y >= 1 && x >= 1 && x < 7;
      for (int c = 0; c < 3; ++c) {
        float want = inside ? tile.ptr<float>((y - 1) % 2)[3 * ((x - 1) % 2) + c] : -1.0f;
        ASSERT_EQ(got[c], want) << y << " " << x << " " << c;
      }
    }

  // In place: the source's data stays alive until the tiles are written.
  Mat m = matOf<short>(1, 2, {5, -6});
  repeat(m, 2, 2, m);
  EXPECT_TRUE(matEqual(m, matOf<short>(2, 4, {5, -6, 5, -6, 5, -6, 5, -6})));

  // A column into a vector, which reports itself as one row.
  Mat col = matOf<int>(2, 2, {1, 2, 3, 4}).col(0);
  std::vector<int> v;
  repeat(col, 3, 1, v);
  EXPECT_EQ(v, (std::vector<int>{1, 3, 1, 3, 1, 3}));

  Mat empty;
  repeat(empty, 2, 2, out);
  EXPECT_TRUE(out.empty());
}

TEST_F(Copy, RepeatRefusesBadCounts) {
  Mat src = matOf<uchar>(2, 2, {1, 2, 3, 4});
  Mat out = matOf<uchar>(1, 1, {9});
  for (auto counts : {std::make_pair(0, 1), std::make_pair(1, 0), std::make_pair(-2, 3), std::make_pair(INT_MIN, 1)}) {
    qortest::Outcome o = outcomeOf([&] { repeat(src, counts.first, counts.second, out); });
    EXPECT_EQ(o.code, ERR_BAD_ARGUMENT) << counts.first << " " << counts.second;
    EXPECT_EQ(o.pending, ERR_BAD_ARGUMENT);
  }
  qortest::Outcome o = outcomeOf([&] { repeat(src, INT_MAX, 1, out); });
  EXPECT_EQ(o.code, ERR_BAD_SIZE);
  EXPECT_TRUE(matEqual(out, matOf<uchar>(1, 1, {9})));
}
