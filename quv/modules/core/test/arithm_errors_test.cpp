// Failures of the element-wise operations: operand shapes, scalar forms, output types, masks and
// depths without kernels. Each ends the call before the output is touched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "arithm_ops_check.hpp"
#include "quv/core/arithm.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using qor::Mat;
using qor::Scalar;
using qortest::matOf;
using qortest::outcomeOf;

// Expected by the bitwise and min/max cases, whose operands must agree in type as well as size.
// The 8U and 16U pair therefore fails here with the sizes code, although both arrays are 2 x 2.
const std::string kBinarySizes =
    "The operation is neither 'array op array' (where arrays have the same size and type), nor 'array op scalar', "
    "nor 'scalar op array'";
// The arithmetic operations ask only for equal size and channel count at this point. Two arrays
// that differ just in depth pass it and fail later with kNoType and another code.
const std::string kArithmSizes =
    "The operation is neither 'array op array' (where arrays have the same size and the same number of channels), "
    "nor 'array op scalar', nor 'scalar op array'";
const std::string kNoType =
    "When the input arrays in add/subtract/multiply/divide functions have different types, the output array type "
    "must be explicitly specified";
// The text is the failed condition itself. A 3 x 1 CV_64F value breaks the row part, and an 8U 1 x
// 1 value breaks the type part.
const std::string kScalarForm = "src2.type() == CV_64F && (src2.rows == 4 || src2.rows == 1)";
const std::string kArithmMaskType = "mask.type() == CV_8UC1 || mask.type() == CV_8SC1";
// Same condition as kArithmMaskType, but with outer parentheses. The bitwise cases expect this
// spelling and add and subtract the bare one, so the two constants cannot be merged.
const std::string kBinaryMaskType = "(mask.type() == CV_8UC1 || mask.type() == CV_8SC1)";
const std::string kMaskSize = "mask.size() == src1.size()";

using opcheck::FailureCase;

// Each row spoils one aspect of an otherwise acceptable call, so that the expected check is the
// one reached. When adding a row, keep the other operands valid, or an earlier check may answer
// instead.
TEST(ElementwiseErrors, EveryFailureHasItsCodeAndTextAndLeavesTheOutput) {
  const Mat u8 = matOf<qor::uchar>(2, 2, {1, 2, 3, 4});
  // Each of these differs from u8 in a single property: s8 in signedness, u16 in depth, wide in
  // its column count.
  const Mat u16(2, 2, CV_MAKE_TYPE(CV_16U, 1)), s8(2, 2, CV_8SC1), wide(2, 3, CV_8UC1);
  const Mat c3(2, 2, CV_MAKE_TYPE(CV_8U, 3)), c2(2, 2, CV_MAKE_TYPE(CV_8U, 2));
  // Against three channels, col2 has too few values and fails as a size mismatch, while col3 has
  // one value per channel and fails on its form, since only 1 or 4 rows are allowed. one8u serves
  // twice: as src2 of a 2 x 2 array it is a scalar of the wrong type, but as src1 with a number
  // both sides are 1 x 1, so the call counts as array op array with different types.
  const Mat col2(2, 1, CV_64FC1), col3(3, 1, CV_64FC1), one8u = matOf<qor::uchar>(1, 1, {1});
  const Mat mask16(2, 2, CV_MAKE_TYPE(CV_16U, 1)), mask2c(2, 2, CV_MAKE_TYPE(CV_8U, 2)), maskWide(2, 3, CV_8UC1);
  // Depth 7 is one past CV_64F. Given twice, bogus agrees with itself in size and type, so the
  // call gets as far as the kernel lookup. The rows that mix depths pass a dtype, or kNoType would
  // be reported first.
  const Mat bogus(2, 2, 7);
  const int check = qor::ERR_CHECK_FAILED, sizes = qor::ERR_SIZES_MISMATCH, bad = qor::ERR_BAD_ARGUMENT;
  const FailureCase cases[] = {
      {"and: sizes", [&](Mat& d) { qor::bitwise_and(u8, wide, d); }, sizes, kBinarySizes},
      {"or: types", [&](Mat& d) { qor::bitwise_or(u8, u16, d); }, sizes, kBinarySizes},
      {"max: types", [&](Mat& d) { qor::max(u8, s8, d); }, sizes, kBinarySizes},
      {"xor: 2 x 1 value for 3 channels", [&](Mat& d) { qor::bitwise_xor(c3, col2, d); }, sizes, kBinarySizes},
      {"and: Scalar for 5 channels", [&](Mat& d) { qor::bitwise_and(Mat(2, 2, CV_MAKE_TYPE(CV_8U, 5)), Scalar(1), d); },
       sizes, kBinarySizes},
      {"add: sizes", [&](Mat& d) { qor::add(u8, wide, d); }, sizes, kArithmSizes},
      {"add: channels", [&](Mat& d) { qor::add(u8, c2, d); }, sizes, kArithmSizes},
      {"add: 2 x 1 value for 3 channels", [&](Mat& d) { qor::add(c3, col2, d); }, sizes, kArithmSizes},
      {"add: 3 x 1 value", [&](Mat& d) { qor::add(c3, col3, d); }, check, kScalarForm},
      {"add: 8U 1 x 1 value", [&](Mat& d) { qor::add(u8, one8u, d); }, check, kScalarForm},
      {"add: types", [&](Mat& d) { qor::add(u8, u16, d); }, bad, kNoType},
      {"subtract: types", [&](Mat& d) { qor::subtract(u8, s8, d); }, bad, kNoType},
      {"absdiff: types", [&](Mat& d) { qor::absdiff(u8, u16, d); }, bad, kNoType},
      {"multiply: types", [&](Mat& d) { qor::multiply(u8, u16, d); }, bad, kNoType},
      {"divide: types", [&](Mat& d) { qor::divide(u8, u16, d); }, bad, kNoType},
      {"addWeighted: types", [&](Mat& d) { qor::addWeighted(u8, 0.5, u16, 0.5, 0, d); }, bad, kNoType},
      {"add: 1 x 1 array and a number", [&](Mat& d) { qor::add(one8u, 2.5, d); }, bad, kNoType},
      {"add: mask type", [&](Mat& d) { qor::add(u8, u8, d, mask16); }, check, kArithmMaskType},
      {"subtract: 2-channel mask", [&](Mat& d) { qor::subtract(u8, 3.0, d, mask2c); }, check, kArithmMaskType},
      {"add: mask size", [&](Mat& d) { qor::add(u8, u8, d, maskWide); }, check, kMaskSize},
      {"and: mask type", [&](Mat& d) { qor::bitwise_and(u8, u8, d, mask16); }, check, kBinaryMaskType},
      {"or: mask type with a scalar", [&](Mat& d) { qor::bitwise_or(u8, 1.0, d, mask2c); }, check, kBinaryMaskType},
      {"not: mask size", [&](Mat& d) { qor::bitwise_not(u8, d, maskWide); }, check, kMaskSize},
      {"add: no depth 7 kernel", [&](Mat& d) { qor::add(bogus, bogus, d); }, check, "func != 0"},
      {"max: no depth 7 kernel", [&](Mat& d) { qor::max(bogus, bogus, d); }, check, "func != 0"},
      {"min: no depth 7 kernel for a number", [&](Mat& d) { qor::min(bogus, 1.0, d); }, check, "func != 0"},
      {"xor: no depth 7 scalar", [&](Mat& d) { qor::bitwise_xor(bogus, 1.0, d); }, check, "func != 0"},
      {"add: no conversion from depth 7", [&](Mat& d) { qor::add(bogus, u8, d, qor::noArray(), CV_8U); }, check,
       "func != 0"},
      {"add: no output depth 7", [&](Mat& d) { qor::add(u8, s8, d, qor::noArray(), 7); }, check, "func != 0"},
  };
  // The lambdas hold references to the matrices above, so they must run before this test returns.
  opcheck::expectFailuresLeaveOutput(cases);
}

// An output of fixed type or size that cannot take the result fails in its create, untouched.
TEST(ElementwiseErrors, FixedOutputsThatCannotTakeTheResult) {
  // Three values, the same length as f, so in the first two calls only the element type stands in
  // the way.
  const Mat a = matOf<qor::uchar>(1, 3, {1, 2, 3});
  // No result below contains 9 (the and gives 1, 2, 3 and the sum 2, 4, 6), so a write to f would
  // show.
  std::vector<float> f(3, 9.0f);
  EXPECT_EQ(outcomeOf([&] { qor::bitwise_and(a, a, f); }).code, qor::ERR_CHECK_FAILED);
  // The explicit CV_16S is what makes this fail: without a dtype, add takes the element type of a
  // fixed-type output and would accept the float vector.
  EXPECT_EQ(outcomeOf([&] { qor::add(a, a, f, qor::noArray(), CV_16S); }).code, qor::ERR_CHECK_FAILED);
  EXPECT_EQ(f, std::vector<float>(3, 9.0f));
  // Here the shape is the obstacle: the sum is 1 x 3 and a Scalar cannot be resized from its four
  // values.
  Scalar s(1, 2, 3, 4);
  EXPECT_EQ(outcomeOf([&] { qor::add(a, a, s); }).code, qor::ERR_CHECK_FAILED) << "fixed size 4 x 1";
  EXPECT_EQ(s, Scalar(1, 2, 3, 4));
}

}  // namespace
