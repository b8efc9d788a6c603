// compare: two arrays through the per-depth kernels, and an array against a scalar through the
// range test, the rounding of fractional scalars and the mirrored codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "arithm_ops_check.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/arithm_kernels.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using opcheck::perValue;
using qor::Mat;
using qor::Scalar;
using qortest::matEqual;
using qortest::matOf;
using qortest::outcomeOf;
using qortest::randomMat;
using qortest::withDepth;

const int kCodes[] = {qor::CMP_EQ, qor::CMP_GT, qor::CMP_GE, qor::CMP_LT, qor::CMP_LE, qor::CMP_NE};

void* codeArg(int op) { return reinterpret_cast<void*>(intptr_t(op)); }

bool holds(double a, int op, double b) {
  switch (op) {
    case qor::CMP_EQ:
      return a == b;
    case qor::CMP_GT:
      return a > b;
    case qor::CMP_GE:
      return a >= b;
    case qor::CMP_LT:
      return a < b;
    case qor::CMP_LE:
      return a <= b;
    default:
      return a != b;
  }
}

// b's values made equal to a's at about a third of the positions, so equality is exercised.
Mat partlyEqual(const Mat& a, uint64_t seed) {
  Mat b = randomMat(a.rows, a.cols, a.type(), seed);
  size_t esz = a.elemSize1(), n = size_t(a.cols) * a.channels();
  for (int y = 0; y < a.rows; ++y)
    for (size_t i = 0; i < n; i += 3) std::memcpy(b.ptr(y) + i * esz, a.ptr(y) + i * esz, esz);
  return b;
}

// Two arrays: every value compared by the kernel of its depth, whether the data is continuous, a
// sub-matrix, or reached through different kinds of proxies.
TEST(Compare, ArraysMatchTheKernelValueByValue) {
  for (int depth = CV_8U; depth <= CV_64F; ++depth)
    for (int cn : {1, 3})
      for (int op : kCodes) {
        SCOPED_TRACE("depth " + std::to_string(depth) + " cn " + std::to_string(cn) + " op " + std::to_string(op));
        int type = CV_MAKE_TYPE(depth, cn);
        Mat a = randomMat(3, 45, type, 1), b = partlyEqual(a, 2), d;
        Mat want = perValue(qor::cmpTab[depth], a, b, CV_MAKE_TYPE(CV_8U, cn), false, codeArg(op));
        qor::compare(a, b, d, op);
        EXPECT_TRUE(matEqual(d, want)) << "continuous";

        Mat pa = randomMat(5, 50, type, 3);
        Mat sa = pa(qor::Rect(3, 1, 45, 3));
        a.copyTo(sa);
        qor::compare(sa, b, d, op);
        EXPECT_TRUE(matEqual(d, want)) << "sub-matrix";
      }
}

TEST(Compare, MatrixAndVectorOfOneShapeArePlanesOfArrays) {
  std::vector<int> v = {5, -7, 9, 2147483647};
  Mat m = matOf<int>(1, 4, {5, 7, -9, -2147483647 - 1}), d;
  qor::compare(m, v, d, qor::CMP_GE);
  EXPECT_TRUE(matEqual(d, matOf<qor::uchar>(1, 4, {255, 255, 0, 0})));
  qor::compare(v, m, d, qor::CMP_EQ);
  EXPECT_TRUE(matEqual(d, matOf<qor::uchar>(1, 4, {255, 0, 0, 0})));
}

// Against a scalar, every depth gives the mathematical relation between each value and the
// scalar's first value (as the depth's type for 32F and 64F): out-of-range scalars decide alone,
// fractional ones move to the neighbouring integer. The scalar may come first; its code is then
// mirrored. Arrays span several blocks, continuous and as rows of a sub-matrix.
TEST(Compare, ScalarsGiveTheExactRelationInEveryDepth) {
  const double scalars[] = {-1e10,   -2147483648.5, -2147483648.0, -32768.5, -129,  -128.5, -2.5,  -1,  -0.5,
                            0,       0.5,           2.5,           127,      127.5, 255,    255.5, 300, 32767,
                            65535.5, 2147483647.5,  1e10};
  for (int depth = CV_8U; depth <= CV_64F; ++depth)
    for (double s : scalars) {
      // Random values with the scalar's neighbours mixed in.
      int type = CV_MAKE_TYPE(depth, 3);
      Mat big = randomMat(3, 400, type, 4);
      withDepth(depth, [&](auto t) {
        typedef decltype(t) T;
        const double near[] = {std::floor(s) - 1, std::floor(s), std::ceil(s), std::ceil(s) + 1, s};
        for (int i = 0; i < 3 * 400 * 3; i += 7) big.ptr<T>()[i] = qor::saturate_cast<T>(near[(i / 7) % 5]);
      });
      Mat parent = randomMat(4, 405, type, 5);
      Mat sub = parent(qor::Rect(2, 1, 400, 3));
      big.copyTo(sub);
      double ref = depth == CV_32F ? double(float(s)) : s;
      for (int op : kCodes)
        for (bool first : {false, true}) {
          SCOPED_TRACE("depth " + std::to_string(depth) + " scalar " + std::to_string(s) + " op " + std::to_string(op) +
                       (first ? " first" : " second"));
          Mat want(3, 400, CV_MAKE_TYPE(CV_8U, 3));
          for (int i = 0; i < 3 * 400 * 3; ++i) {
            double v = 0;
            withDepth(depth, [&](auto t) { v = double(big.ptr<decltype(t)>()[i]); });
            want.ptr()[i] = (first ? holds(ref, op, v) : holds(v, op, ref)) ? 255 : 0;
          }
          for (const Mat& a : {big, sub}) {
            Mat d;
            if (first)
              qor::compare(s, a, d, op);
            else
              qor::compare(a, s, d, op);
            EXPECT_TRUE(matEqual(d, want)) << (a.isContinuous() ? "continuous" : "sub-matrix");
          }
        }
    }
}

// Named cases of the scalar path.
TEST(Compare, ScalarCases) {
  const Mat u = matOf<qor::uchar>(1, 6, {0, 1, 2, 3, 4, 5});
  struct {
    const char* what;
    Mat a;
    double s;
    int op;
    Mat want;
  } cases[] = {
      {"8U < 300: all", u, 300, qor::CMP_LT, matOf<qor::uchar>(1, 6, {255, 255, 255, 255, 255, 255})},
      {"8U > 300: none", u, 300, qor::CMP_GT, matOf<qor::uchar>(1, 6, {0, 0, 0, 0, 0, 0})},
      {"8U >= -1: all", u, -1, qor::CMP_GE, matOf<qor::uchar>(1, 6, {255, 255, 255, 255, 255, 255})},
      {"8U == -1: none", u, -1, qor::CMP_EQ, matOf<qor::uchar>(1, 6, {0, 0, 0, 0, 0, 0})},
      {"8U >= 2.5 is >= 3", u, 2.5, qor::CMP_GE, matOf<qor::uchar>(1, 6, {0, 0, 0, 255, 255, 255})},
      {"8U > 2.5 is > 2", u, 2.5, qor::CMP_GT, matOf<qor::uchar>(1, 6, {0, 0, 0, 255, 255, 255})},
      {"8U <= 2.5 is <= 2", u, 2.5, qor::CMP_LE, matOf<qor::uchar>(1, 6, {255, 255, 255, 0, 0, 0})},
      {"8U < 2.5 is < 3", u, 2.5, qor::CMP_LT, matOf<qor::uchar>(1, 6, {255, 255, 255, 0, 0, 0})},
      {"8U == 2.5: none", u, 2.5, qor::CMP_EQ, matOf<qor::uchar>(1, 6, {0, 0, 0, 0, 0, 0})},
      {"8U != 2.5: all", u, 2.5, qor::CMP_NE, matOf<qor::uchar>(1, 6, {255, 255, 255, 255, 255, 255})},
      {"8U >= -2.5: the range decides", u, -2.5, qor::CMP_GE, matOf<qor::uchar>(1, 6, {255, 255, 255, 255, 255, 255})},
      {"16S > 0.5", matOf<short>(1, 3, {-5, 0, 5}), 0.5, qor::CMP_GT, matOf<qor::uchar>(1, 3, {0, 0, 255})},
      {"8S <= -128", matOf<qor::schar>(1, 3, {-128, -127, 127}), -128, qor::CMP_LE,
       matOf<qor::uchar>(1, 3, {255, 0, 0})},
      {"32F == 0.5 exactly", matOf<float>(1, 3, {0.5f, 0.50000006f, 1}), 0.5, qor::CMP_EQ,
       matOf<qor::uchar>(1, 3, {255, 0, 0})},
      // NaN: never equal, always different.
      {"8U == NaN", u, std::nan(""), qor::CMP_EQ, matOf<qor::uchar>(1, 6, {0, 0, 0, 0, 0, 0})},
      {"8U != NaN", u, std::nan(""), qor::CMP_NE, matOf<qor::uchar>(1, 6, {255, 255, 255, 255, 255, 255})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mat d;
    qor::compare(c.a, c.s, d, c.op);
    EXPECT_TRUE(matEqual(d, c.want));
  }
}

// Only the scalar's first value is used, for every channel; the scalar may be of any depth and
// comes first by swapping with the mirrored code.
TEST(Compare, ScalarFormsUseTheirFirstValue) {
  Mat a = matOf<qor::uchar>(1, 2, {0, 1, 2, 1, 1, 1}, 3), d;
  qor::compare(a, Scalar(1, 2, 3, 0), d, qor::CMP_EQ);
  EXPECT_TRUE(matEqual(d, matOf<qor::uchar>(1, 2, {0, 255, 0, 255, 255, 255}, 3)));
  qor::compare(a, matOf<short>(1, 1, {2}), d, qor::CMP_LT);
  EXPECT_TRUE(matEqual(d, matOf<qor::uchar>(1, 2, {255, 255, 0, 255, 255, 255}, 3))) << "16S 1 x 1 matrix";
  qor::compare(matOf<float>(1, 1, {0.75f}), matOf<float>(2, 2, {0.5f, 0.75f, 1, 2}), d, qor::CMP_LT);
  EXPECT_TRUE(matEqual(d, matOf<qor::uchar>(2, 2, {0, 0, 255, 255}))) << "1 x 1 32F matrix first";
  qor::compare(matOf<double>(4, 1, {1, 2, 3, 4}), Scalar(1, 2, 3, 4), d, qor::CMP_EQ);
  EXPECT_TRUE(matEqual(d, matOf<qor::uchar>(4, 1, {255, 0, 0, 0}))) << "4 x 1 double matrix against a Scalar";
  qor::compare(5.0, matOf<qor::uchar>(1, 3, {4, 5, 6}), d, qor::CMP_LT);
  EXPECT_TRUE(matEqual(d, matOf<qor::uchar>(1, 3, {0, 0, 255})));
}

TEST(Compare, Failures) {
  const std::string sizes =
      "The operation is neither 'array op array' (where arrays have the same size and the same type), nor "
      "'array op scalar', nor 'scalar op array'";
  Mat a = matOf<qor::uchar>(2, 2, {1, 2, 3, 4});
  Mat bogus(2, 2, 7), bogusScalar(1, 1, 7);
  const opcheck::FailureCase cases[] = {
      {"code 6", [&](Mat& d) { qor::compare(a, a, d, 6); }, qor::ERR_CHECK_FAILED,
       "op == CMP_LT || op == CMP_LE || op == CMP_EQ || op == CMP_NE || op == CMP_GE || op == CMP_GT"},
      {"code -1 with a scalar", [&](Mat& d) { qor::compare(a, 1.0, d, -1); }, qor::ERR_CHECK_FAILED,
       "op == CMP_LT || op == CMP_LE || op == CMP_EQ || op == CMP_NE || op == CMP_GE || op == CMP_GT"},
      {"sizes", [&](Mat& d) { qor::compare(a, Mat(2, 3, CV_8UC1), d, qor::CMP_EQ); }, qor::ERR_SIZES_MISMATCH, sizes},
      {"types", [&](Mat& d) { qor::compare(a, Mat(2, 2, CV_MAKE_TYPE(CV_16U, 1)), d, qor::CMP_EQ); },
       qor::ERR_SIZES_MISMATCH, sizes},
      {"Scalar against 5 channels", [&](Mat& d) { qor::compare(Mat(2, 2, CV_MAKE_TYPE(CV_8U, 5)), Scalar(1), d, 0); },
       qor::ERR_SIZES_MISMATCH, sizes},
      {"no depth 7 kernel", [&](Mat& d) { qor::compare(bogus, bogus, d, qor::CMP_EQ); }, qor::ERR_CHECK_FAILED,
       "func != 0"},
      {"depth 7 scalar", [&](Mat& d) { qor::compare(a, bogusScalar, d, qor::CMP_EQ); }, qor::ERR_CHECK_FAILED,
       "func != 0"},
  };
  opcheck::expectFailuresLeaveOutput(cases);
  // A fixed-type output of another type fails in its create.
  std::vector<float> out(4, 1.0f);
  EXPECT_EQ(outcomeOf([&] { qor::compare(a, a, out, qor::CMP_EQ); }).code, qor::ERR_CHECK_FAILED);
  EXPECT_EQ(out, std::vector<float>(4, 1.0f));
}

}  // namespace
