// Output and working depths of the arithmetic operations, scalar depths, the multiplicative path,
// and the position-dependent kernel rules as the drivers cut rows and blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "arithm_ops_check.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/arithm_kernels.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using opcheck::masked;
using opcheck::randomMask;
using opcheck::zeros;
using qor::Mat;
using qor::Scalar;
using qortest::matEqual;
using qortest::matOf;
using qortest::randomMat;
using qortest::withDepth;

double valueAt(const Mat& m, int y, int i) {
  double v = 0;
  withDepth(m.depth(), [&](auto t) { v = double(m.ptr<decltype(t)>(y)[i]); });
  return v;
}

// The exact result of f on every value pair, stored into dtype by the library's one rule.
Mat exactly(const Mat& a, const Mat& b, int dtype, const std::function<double(double, double)>& f) {
  Mat d(a.rows, a.cols, dtype);
  withDepth(d.depth(), [&](auto t) {
    typedef decltype(t) T;
    for (int y = 0; y < a.rows; ++y)
      for (int i = 0; i < a.cols * a.channels(); ++i)
        d.ptr<T>(y)[i] = qor::saturate_cast<T>(f(valueAt(a, y, i), valueAt(b, y, i)));
  });
  return d;
}

// Mixed 8- and 16-bit operands into every output depth: the working depth holds the exact sum,
// difference and product (a product in 32F is rounded once, as an exact product would be), so the
// result is the exact value stored into the output depth. Blocks, sub-matrices and masks included.
TEST(ElementwiseDepths, MixedIntegerOperandsGiveTheExactResultInEveryOutputDepth) {
  const int depths[] = {CV_8U, CV_8S, CV_16U, CV_16S};
  struct Op {
    const char* name;
    bool masked;
    void (*run)(const Mat& a, const Mat& b, Mat& d, const Mat& mask, int dtype);
    double (*exact)(double a, double b, int ddepth);
  } ops[] = {
      {"add", true, [](const Mat& a, const Mat& b, Mat& d, const Mat& m, int t) { qor::add(a, b, d, m, t); },
       [](double a, double b, int) { return a + b; }},
      {"subtract", true, [](const Mat& a, const Mat& b, Mat& d, const Mat& m, int t) { qor::subtract(a, b, d, m, t); },
       [](double a, double b, int) { return a - b; }},
      {"multiply", false, [](const Mat& a, const Mat& b, Mat& d, const Mat&, int t) { qor::multiply(a, b, d, 1, t); },
       [](double a, double b, int ddepth) { return ddepth == CV_64F ? a * b : double(float(a * b)); }},
  };
  for (const Op& op : ops)
    for (int d1 : depths)
      for (int d2 : depths)
        for (int ddepth = CV_8U; ddepth <= CV_64F; ++ddepth) {
          SCOPED_TRACE(std::string(op.name) + " " + std::to_string(d1) + " and " + std::to_string(d2) + " into " +
                       std::to_string(ddepth));
          Mat pa = randomMat(4, 230, CV_MAKE_TYPE(d1, 2), 20 + d1), b = randomMat(3, 220, CV_MAKE_TYPE(d2, 2), 30 + d2);
          Mat a = pa(qor::Rect(5, 1, 220, 3));
          int dtype = CV_MAKE_TYPE(ddepth, 2);
          Mat want = exactly(a, b, dtype, [&](double x, double y) { return op.exact(x, y, ddepth); });
          Mat d;
          op.run(a, b, d, Mat(), ddepth);
          EXPECT_TRUE(matEqual(d, want));
          if (op.masked) {
            Mat mask = randomMask(3, 220, 40), md;
            op.run(a, b, md, mask, ddepth);
            EXPECT_TRUE(matEqual(md, masked(want, mask, zeros(3, 220, dtype)))) << "masked";
          }
        }
}

struct Case {
  const char* what;
  std::function<Mat()> run;
  Mat want;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      EXPECT_TRUE(matEqual(c.run(), c.want));
    } catch (const qor::Failure& f) {
      ADD_FAILURE() << "failed with " << f.code;
      qor::getAndResetErrorCode();
    }
  }
}

template <typename F>
std::function<Mat()> into(F f) {
  return [f]() {
    Mat d;
    f(d);
    return d;
  };
}

// The scalar's depth decides the working depth of the additive operations: integers that fit
// another depth than the array's work in 32S, fractions in 32F (or 64F) unless an integer output
// asks for 32S.
TEST(ElementwiseDepths, ScalarValuesChooseTheWorkingDepth) {
  const Mat u8 = matOf<qor::uchar>(1, 3, {1, 0, 254});
  expectCases({
      {"8U + 10 stays 8U", into([](Mat& d) {
         qor::add(matOf<qor::uchar>(1, 2, {250, 3}), 10.0, d);
       }),
       matOf<qor::uchar>(1, 2, {255, 13})},
      {"8U + 2.5 adds 3 in 32S", into([&](Mat& d) { qor::add(u8, 2.5, d); }), matOf<qor::uchar>(1, 3, {4, 3, 255})},
      {"8U + 2.5 into 32F adds 2.5",
       into([](Mat& d) { qor::add(matOf<qor::uchar>(1, 1, {1}), 2.5, d, qor::noArray(), CV_32F); }),
       matOf<float>(1, 1, {3.5f})},
      {"8S + 0.5 rounds the scalar to 1", into([](Mat& d) {
         qor::add(matOf<qor::schar>(1, 2, {-100, 127}), 0.5, d);
       }),
       matOf<qor::schar>(1, 2, {-99, 127})},
      {"16S + -1 saturates", into([](Mat& d) {
         qor::add(matOf<short>(1, 2, {-32768, 5}), -1.0, d);
       }),
       matOf<short>(1, 2, {-32768, 4})},
      {"32S + 1 wraps", into([](Mat& d) {
         qor::add(matOf<int>(1, 2, {2147483647, 5}), 1.0, d);
       }),
       matOf<int>(1, 2, {-2147483647 - 1, 6})},
      {"32F + 2.5", into([](Mat& d) {
         qor::add(matOf<float>(1, 2, {1.25f, -3.0f}), 2.5, d);
       }),
       matOf<float>(1, 2, {3.75f, -0.5f})},
      {"10 - 8U, scalar first", into([](Mat& d) {
         qor::subtract(Scalar(10), matOf<qor::uchar>(1, 2, {20, 3}), d);
       }),
       matOf<qor::uchar>(1, 2, {0, 7})},
      {"8U - 10", into([](Mat& d) {
         qor::subtract(matOf<qor::uchar>(1, 2, {20, 3}), Scalar(10), d);
       }),
       matOf<qor::uchar>(1, 2, {10, 0})},
      {"300 - 8U is not 255 - 8U", into([](Mat& d) {
         qor::subtract(300.0, matOf<qor::uchar>(1, 3, {0, 100, 255}), d);
       }),
       matOf<qor::uchar>(1, 3, {255, 200, 45})},
      {"8U - -128 (8S scalar)", into([](Mat& d) {
         qor::subtract(matOf<qor::uchar>(1, 2, {0, 200}), -128.0, d);
       }),
       matOf<qor::uchar>(1, 2, {128, 255})},
      {"16U - -129 (16S scalar)", into([](Mat& d) {
         qor::subtract(matOf<qor::ushort>(1, 2, {0, 65500}), -129.0, d);
       }),
       matOf<qor::ushort>(1, 2, {129, 65535})},
      {"|8U - 256| (16U scalar)", into([](Mat& d) {
         qor::absdiff(matOf<qor::uchar>(1, 2, {0, 200}), 256.0, d);
       }),
       matOf<qor::uchar>(1, 2, {255, 56})},
      {"4 x 1 array + Scalar uses the first value", into([](Mat& d) {
         qor::add(matOf<qor::uchar>(4, 1, {1, 2, 3, 4}), Scalar(10, 20, 30, 40), d);
       }),
       matOf<qor::uchar>(4, 1, {11, 12, 13, 14})},
      {"Scalar per channel, scalar first", into([](Mat& d) {
         qor::subtract(Scalar(10, 20, 30), matOf<qor::uchar>(1, 2, {1, 2, 3, 4, 5, 6}, 3), d);
       }),
       matOf<qor::uchar>(1, 2, {9, 18, 27, 6, 15, 24}, 3)},
      {"1 x 1 array and a number with dtype: array op array in 32S",
       into([](Mat& d) { qor::add(matOf<qor::uchar>(1, 1, {5}), 2.5, d, qor::noArray(), CV_8U); }),
       matOf<qor::uchar>(1, 1, {8})},
  });
}

// Floating operands of an integer result are rounded to 32S before the operation.
TEST(ElementwiseDepths, FloatOperandsOfAnIntegerResultAreRoundedFirst) {
  Mat f = matOf<float>(1, 4, {-0.5f, 1.5f, 2.5f, 300.25f});
  Mat u = matOf<qor::uchar>(1, 4, {1, 1, 1, 1});
  Mat d;
  qor::add(f, u, d, qor::noArray(), CV_8U);
  EXPECT_TRUE(matEqual(d, matOf<qor::uchar>(1, 4, {0, 3, 4, 255})));
  qor::add(f, u, d, qor::noArray(), CV_16S);
  EXPECT_TRUE(matEqual(d, matOf<short>(1, 4, {0, 3, 4, 301})));
  // 32S operands above the 16-bit range wrap in the working depth, then saturate.
  qor::add(matOf<int>(1, 2, {2147483647, 70000}), matOf<short>(1, 2, {1, 5}), d, qor::noArray(), CV_16U);
  EXPECT_TRUE(matEqual(d, matOf<qor::ushort>(1, 2, {0, 65535})));
}

// A number converted to the array's type, with saturation; the result keeps the array's type.
TEST(ElementwiseDepths, MinMaxAndBitwiseConvertTheNumberToTheArrayType) {
  expectCases({
      {"max 16S, 2.5", into([](Mat& d) {
         qor::max(matOf<short>(1, 3, {-5, 300, -300}), 2.5, d);
       }),
       matOf<short>(1, 3, {3, 300, 3})},
      {"max 8U, 300", into([](Mat& d) {
         qor::max(matOf<qor::uchar>(1, 2, {0, 7}), 300.0, d);
       }),
       matOf<qor::uchar>(1, 2, {255, 255})},
      {"min 8S, -200", into([](Mat& d) {
         qor::min(matOf<qor::schar>(1, 2, {-5, 100}), -200.0, d);
       }),
       matOf<qor::schar>(1, 2, {-128, -128})},
      {"min 32S, 1e10", into([](Mat& d) {
         qor::min(matOf<int>(1, 2, {-5, 2147483647}), 1e10, d);
       }),
       matOf<int>(1, 2, {-5, 2147483647})},
      {"xor 32F with 1.0 clears equal floats", into([](Mat& d) {
         qor::bitwise_xor(matOf<float>(1, 2, {1.0f, -1.0f}), 1.0, d);
       }),
       matOf<float>(1, 2, {0.0f, -0.0f})},
      {"a 4 x 1 double matrix against a Scalar takes its first value", into([](Mat& d) {
         qor::bitwise_or(matOf<double>(4, 1, {0, 0, 0, 0}), Scalar(1, 2, 3, 4), d);
       }),
       matOf<double>(4, 1, {1, 1, 1, 1})},
      {"and of two 32F matrices by bytes",
       into([](Mat& d) { qor::bitwise_and(matOf<float>(1, 1, {3.0f}), matOf<float>(1, 1, {-5.0f}), d); }),
       matOf<float>(1, 1, {2.0f})},
  });
}

// multiply, divide and addWeighted: mixed operands and scalars meet in a floating depth; two arrays of
// one type and no dtype stay in their depth with the scale passed to the kernel.
TEST(ElementwiseDepths, MultiplicativeOperations) {
  const Mat a = matOf<qor::uchar>(1, 2, {3, 5}), ones = matOf<qor::uchar>(1, 2, {1, 1});
  expectCases({
      {"8U * 8U, scale 0.5: integer factor 0", into([&](Mat& d) { qor::multiply(a, ones, d, 0.5); }),
       matOf<qor::uchar>(1, 2, {0, 0})},
      {"8U * 8U, scale 2.9: factor 2",
       into([](Mat& d) { qor::multiply(matOf<qor::uchar>(1, 1, {10}), matOf<qor::uchar>(1, 1, {10}), d, 2.9); }),
       matOf<qor::uchar>(1, 1, {200})},
      {"8U * 8U, scale 0.5 into 32F", into([&](Mat& d) { qor::multiply(a, ones, d, 0.5, CV_32F); }),
       matOf<float>(1, 2, {1.5f, 2.5f})},
      {"8U * 0.5 works in 64F and rounds halves away", into([&](Mat& d) { qor::multiply(a, Scalar(0.5), d); }),
       matOf<qor::uchar>(1, 2, {2, 3})},
      {"8U * 16S into 32S",
       into([](Mat& d) { qor::multiply(matOf<qor::uchar>(1, 1, {255}), matOf<short>(1, 1, {-32768}), d, 1, CV_32S); }),
       matOf<int>(1, 1, {-8355840})},
      {"8U / 8U: zero divisor gives 0", into([](Mat& d) {
         qor::divide(matOf<qor::uchar>(1, 2, {60, 7}), matOf<qor::uchar>(1, 2, {0, 2}), d);
       }),
       matOf<qor::uchar>(1, 2, {0, 4})},
      {"12 / 8U, scalar first", into([](Mat& d) {
         qor::divide(Scalar(12), matOf<qor::uchar>(1, 3, {0, 4, 5}), d);
       }),
       matOf<qor::uchar>(1, 3, {0, 3, 2})},
      {"8U / 4", into([](Mat& d) {
         qor::divide(matOf<qor::uchar>(1, 3, {0, 4, 10}), Scalar(4), d);
       }),
       matOf<qor::uchar>(1, 3, {0, 1, 3})},
      {"1 / 8U", into([](Mat& d) {
         qor::divide(1.0, matOf<qor::uchar>(1, 3, {0, 2, 4}), d);
       }),
       matOf<qor::uchar>(1, 3, {0, 1, 0})},
      {"1 / 8U into 32F", into([](Mat& d) {
         qor::divide(1.0, matOf<qor::uchar>(1, 3, {0, 2, 4}), d, CV_32F);
       }),
       matOf<float>(1, 3, {0.0f, 0.5f, 0.25f})},
      {"addWeighted 8U and 16U into 32F", into([](Mat& d) {
         qor::addWeighted(matOf<qor::uchar>(1, 1, {4}), 0.5, matOf<qor::ushort>(1, 1, {8}), 0.25, 1, d, CV_32F);
       }),
       matOf<float>(1, 1, {5.0f})},
      {"addWeighted with a scalar", into([](Mat& d) {
         qor::addWeighted(matOf<short>(1, 2, {-4, 7}), 0.5, Scalar(3), 2, 0.25, d);
       }),
       matOf<short>(1, 2, {4, 10})},
      // A scalar keeps 64F: in 32F, 16777217 would become 16777216 and -2147483647 would saturate.
      {"32S * scalar 1 stays exact in 64F", into([](Mat& d) {
         qor::multiply(matOf<int>(1, 2, {16777217, -2147483647}), Scalar(1), d);
       }),
       matOf<int>(1, 2, {16777217, -2147483647})},
      // Given first, the scalar takes alpha: 3 * 2 + a * 1, exact in 64F (16777221 is no float).
      {"addWeighted with the scalar first", into([](Mat& d) {
         qor::addWeighted(Scalar(3), 2, matOf<int>(1, 2, {16777215, -1}), 1, 0, d);
       }),
       matOf<int>(1, 2, {16777221, 5})},
  });
}

// Any output of fixed type takes the result in its own type; a vector operand is an array too.
TEST(ElementwiseDepths, FixedTypeOutputsAndVectorOperands) {
  std::vector<float> out;
  qor::add(matOf<qor::uchar>(1, 3, {200, 100, 1}), matOf<qor::uchar>(1, 3, {100, 100, 2}), out);
  EXPECT_EQ(out, (std::vector<float>{300.0f, 200.0f, 3.0f}));
  std::vector<int> v = {1, -2, 3};
  Mat d;
  qor::subtract(matOf<int>(1, 3, {10, 10, 10}), v, d);
  EXPECT_TRUE(matEqual(d, matOf<int>(1, 3, {9, 12, 7})));
  qor::multiply(v, matOf<int>(1, 3, {2, 2, 2}), d, 1.5);
  EXPECT_TRUE(matEqual(d, matOf<int>(1, 3, {2, -4, 6}))) << "integer factor 1 of the 32S kernel";
}

// 32F products with a scale: four values per vector step in single precision, the rest of a row
// through double. Whole continuous data is one row; a sub-matrix goes row by row.
TEST(ElementwiseDepths, SinglePrecisionProductFollowsTheRowsItIsGiven) {
  const float vec = 0.1f * (3.0f * 7.0f), rest = float(3.0 * 7.0 * 0.1);
  ASSERT_NE(vec, rest);
  Mat a = opcheck::filled(3, 7, CV_32FC1, Scalar(3)), b = opcheck::filled(3, 7, CV_32FC1, Scalar(7)), d;
  qor::multiply(a, b, d, 0.1);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(d.ptr<float>()[i], i < 20 ? vec : rest) << "value " << i;

  Mat pa = opcheck::filled(3, 9, CV_32FC1, Scalar(3));
  qor::multiply(pa.colRange(1, 8), b, d, 0.1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(d.at<float>(y, x), x < 4 ? vec : rest) << "row " << y << " x " << x;
}

// Division works in groups of four values, the last (width mod 4) of each call one by one. In a
// 3-channel 64F working depth a block is 43 elements (129 values), so the groups restart at every
// block and the last value of each block is divided on its own.
TEST(ElementwiseDepths, DivisionGroupsRestartAtEveryBlock) {
  const qor::uchar num[] = {140, 60, 221, 46};
  const double den[] = {49, 8, 128, 164};
  const int n = 100, values = n * 3;
  Mat a(1, n, CV_MAKE_TYPE(CV_8U, 3)), b(1, n, CV_MAKE_TYPE(CV_64F, 3));
  for (int i = 0; i < values; ++i) {
    a.ptr()[i] = num[i % 4];
    b.ptr<double>()[i] = den[i % 4];
  }
  double scale = 1;
  // The 64F kernel over runs of the given length, each result stored into 8U.
  auto byRuns = [&](int run) {
    Mat w(1, values, CV_64FC1), s(1, values, CV_64FC1), r(1, values, CV_8UC1);
    for (int i = 0; i < values; ++i) w.ptr<double>()[i] = a.ptr()[i];
    for (int i = 0; i < values; i += run)
      qor::divTab[CV_64F](w.ptr() + i * 8, 0, b.ptr() + i * 8, 0, s.ptr() + i * 8, 0,
                          qor::Size(std::min(run, values - i), 1), &scale);
    for (int i = 0; i < values; ++i) r.ptr()[i] = qor::saturate_cast<qor::uchar>(s.ptr<double>()[i]);
    return r.reshape(3);
  };
  Mat blocked = byRuns(129);
  ASSERT_FALSE(matEqual(blocked, byRuns(values))) << "the data must tell the two cuts apart";
  Mat d;
  qor::divide(a, b, d, 1, CV_8U);
  EXPECT_TRUE(matEqual(d, blocked));
}

// The 8U weighted sum of two 8U arrays is one kernel call over the whole data.
TEST(ElementwiseDepths, WeightedSumOfOneTypeIsOneKernelCall) {
  Mat a = randomMat(5, 67, CV_8UC1, 50), b = randomMat(5, 67, CV_8UC1, 51), d;
  double w[3] = {0.5, 0.5, 0};
  Mat want(5, 67, CV_8UC1);
  qor::addWeightedTab[CV_8U](a.ptr(), 0, b.ptr(), 0, want.ptr(), 0, qor::Size(5 * 67, 1), w);
  qor::addWeighted(a, 0.5, b, 0.5, 0, d);
  EXPECT_TRUE(matEqual(d, want));
}

// Converted operands, a converted result and a mask together still fit the buffer in the frame:
// an existing output of the right type means no allocation at all.
TEST(ElementwiseDepths, BlockBuffersNeedNoAllocation) {
  Mat a = randomMat(3, 500, CV_MAKE_TYPE(CV_8U, 16), 60), b = randomMat(3, 500, CV_MAKE_TYPE(CV_32F, 16), 61);
  Mat mask = randomMask(3, 500, 62), d(3, 500, CV_MAKE_TYPE(CV_16S, 16)), c(3, 500, CV_MAKE_TYPE(CV_8U, 16));
  qortest::AllocSpy spy;
  qor::add(a, b, d, mask, CV_16S);
  qor::multiply(a, 2.0, d, 1, CV_16S);
  qor::compare(a, 7.5, c, qor::CMP_GT);
  EXPECT_EQ(spy.allocations(), 0);
}

}  // namespace
