/*
 * Checks norm() on whole matrices, in its one-array and two-array forms, with and without a mask.
 * Small cases compare against values worked out by hand, while larger random ones compare against
 * referenceNorm, which walks the elements one by one through channel(). Many tests run the same
 * data twice, as a view into a wider matrix and as a packed copy, because the two are cut into
 * planes differently and must still agree. Comparisons are exact, so the tests pin the order and
 * precision of the summation as well as the result.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/core/stat.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"
#include "stat_test_data.hpp"

using namespace qor;
using qortest::failedCheck;
using qortest::outcomeOf;
using qortest::matOf;
using qortest::packedCopy;
using qortest::randomMat;
using stattest::cellsOf;
using stattest::randomMask;

namespace {

struct Norm : qortest::NoPendingError {};

// The kinds that work for every depth used here. The Hamming kinds are left out because norm()
// accepts them only for single-channel 8U data.
const int kVectorKinds[] = {NORM_INF, NORM_L1, NORM_L2SQR, NORM_L2};

// Channel c of element (y, x) as a double.
double channel(const Mat& m, int y, int x, int c) {
  // Index of the scalar within its row: element 2 of a 3-channel row, channel 1, is 2 * 3 + 1 = 7.
  // The row itself comes from ptr(y), so gaps between the rows of a view do no harm.
  int i = x * m.channels() + c;
  switch (m.depth()) {
    case CV_8U: return m.ptr<uchar>(y)[i];
    case CV_8S: return m.ptr<schar>(y)[i];
    case CV_16U: return m.ptr<ushort>(y)[i];
    case CV_16S: return m.ptr<short>(y)[i];
    case CV_32S: return m.ptr<int32_t>(y)[i];
    case CV_32F: return m.ptr<float>(y)[i];
    // Meant for 64F. A depth without a case above would also be read as double, so a new one needs
    // its own case.
    default: return m.ptr<double>(y)[i];
  }
}

// The norm by its definition, for integer data whose sums are exact in double; differences are
// exact (32S ones too).
double referenceNorm(const Mat& a, const Mat* b, int kind, const Mat* mask) {
  // Starting from zero also gives the expected result when the array is empty or the mask selects
  // nothing.
  double r = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x) {
      // One mask byte decides for all channels of the element, and any nonzero value selects it.
      if (mask && mask->at<uchar>(y, x) == 0) continue;
      for (int c = 0; c < a.channels(); ++c) {
        double v = channel(a, y, x, c);
        // The subtraction happens after widening, so INT_MAX - INT_MIN gives 4294967295 instead of
        // wrapping.
        if (b) v -= channel(*b, y, x, c);
        if (kind == NORM_INF)
          r = std::max(r, std::fabs(v));
        else if (kind == NORM_L1)
          r += std::fabs(v);
        else
          r += v * v;
      }
    }
  // NORM_L2 accumulates the same squares as NORM_L2SQR and takes the root once, at the end.
  return kind == NORM_L2 ? std::sqrt(r) : r;
}

// A rows x cols view inside a larger random matrix: every row is a plane of its own.
Mat randomView(int rows, int cols, int type, uint64_t seed) {
  // The extra rows and columns leave unrelated random values on all sides of the view, so reading
  // past a row's end changes the result. A 13 x 37 view is cut from 16 x 42.
  Mat whole = randomMat(rows + 3, cols + 5, type, seed);
  return whole(Rect(2, 1, cols, rows));
}

// Sets every byte, not every value: 0xFF makes 255 in 8U but 65535 in 16U.
Mat filled(int rows, int cols, int type, uchar byte) {
  Mat m(rows, cols, type);
  for (int y = 0; y < rows; ++y) std::memset(m.ptr(y), byte, m.cols * m.elemSize());
  return m;
}

// By hand for 1, 2, 3: the squares are 1 + 4 + 9 = 14, the set bits 1 + 1 + 2 = 4, and the nonzero
// bit pairs 1 + 1 + 1 = 3, since 0x03 fills a single pair.
TEST_F(Norm, SmallByteArrayEveryKind) {
  Mat a = matOf<uchar>(1, 3, {1, 2, 3});
  struct Case {
    int normType;
    double expected;
  } cases[] = {
      {NORM_INF, 3}, {NORM_L1, 6}, {NORM_L2SQR, 14}, {NORM_L2, 3.7416573867739413}, {NORM_HAMMING, 4},
      {NORM_HAMMING2, 3},
      // The one-array form ignores the relative flag and every bit above it.
      {NORM_L1 | NORM_RELATIVE, 6}, {NORM_L2SQR | 0x100, 14},
  };
  for (const Case& c : cases) EXPECT_EQ(norm(a, c.normType), c.expected) << "normType " << c.normType;
}

// The most negative value has no positive counterpart in its own type, so the magnitude must be
// taken in a wider one: |-128| is 128, and its square 16384. For INT_MIN the L1 case gives
// 2147483648 + 5, and the square is 2^62, which double holds exactly.
TEST_F(Norm, ExtremeValuesCountTheirTrueMagnitude) {
  struct Case {
    Mat src;
    int normType;
    double expected;
  } cases[] = {
      {matOf<schar>(1, 1, {-128}), NORM_INF, 128},
      {matOf<schar>(1, 1, {-128}), NORM_L2SQR, 16384},
      {matOf<short>(1, 1, {-32768}), NORM_INF, 32768},
      {matOf<short>(1, 1, {-32768}), NORM_L1, 32768},
      {matOf<int32_t>(1, 2, {INT_MIN, 5}), NORM_INF, 2147483648.0},
      {matOf<int32_t>(1, 2, {INT_MIN, 5}), NORM_L1, 2147483653.0},
      {matOf<int32_t>(1, 1, {INT_MIN}), NORM_L2SQR, 4611686018427387904.0},
      {matOf<float>(1, 2, {-2.5f, 1.0f}), NORM_INF, 2.5},
      {matOf<double>(1, 2, {1.0, -1e300}), NORM_INF, 1e300},
  };
  for (const Case& c : cases)
    EXPECT_EQ(norm(c.src, c.normType), c.expected) << "depth " << c.src.depth() << " normType " << c.normType;
}

TEST_F(Norm, IntegerDataMatchesDefinition) {
  // The sums stay far below 2^53, which is what allows exact comparison. The largest is for 16S
  // with two channels: 13 * 37 * 2 squared differences of at most 65535^2 add up to about 4.1e12.
  const int types[] = {CV_8UC1, CV_MAKE_TYPE(CV_8U, 3), CV_8SC1, CV_MAKE_TYPE(CV_16U, 1), CV_MAKE_TYPE(CV_16S, 2),
                       CV_MAKE_TYPE(CV_32S, 1)};
  // Three seeds are used per type, so a, b and the mask differ from each other and from one type
  // to the next.
  uint64_t seed = 1;
  for (int type : types) {
    Mat a = randomView(13, 37, type, seed++), b = randomView(13, 37, type, seed++);
    Mat mask = randomMask(13, 37, seed++);
    for (int kind : kVectorKinds) {
      // Squares of 32-bit values are not exact in double, so their sums depend on the order.
      if (CV_GET_DEPTH(type) == CV_32S && kind != NORM_INF && kind != NORM_L1) continue;
      SCOPED_TRACE("type " + std::to_string(type) + " kind " + std::to_string(kind));
      EXPECT_EQ(norm(a, kind), referenceNorm(a, nullptr, kind, nullptr));
      EXPECT_EQ(norm(a, kind, mask), referenceNorm(a, nullptr, kind, &mask));
      EXPECT_EQ(norm(a, b, kind), referenceNorm(a, &b, kind, nullptr));
      EXPECT_EQ(norm(a, b, kind, mask), referenceNorm(a, &b, kind, &mask));
      // The continuous data runs as one plane, the view as one plane per row.
      EXPECT_EQ(norm(packedCopy(a), kind), norm(a, kind));
      EXPECT_EQ(norm(packedCopy(a), packedCopy(b), kind, mask), norm(a, b, kind, mask));
    }
  }
}

// Each pair lies so far apart that the difference does not fit the element type. For 8S, 127 -
// (-128) = 255, whose square is 65025; for 32S, INT_MAX - (-1) = 2^31, one more than int can hold.
TEST_F(Norm, DifferenceExtremes) {
  struct Case {
    Mat a, b;
    int normType;
    double expected;
  } cases[] = {
      {matOf<uchar>(1, 1, {0xFF}), matOf<uchar>(1, 1, {0x00}), NORM_HAMMING, 8},
      {matOf<uchar>(1, 1, {0xFF}), matOf<uchar>(1, 1, {0x00}), NORM_HAMMING2, 4},
      {matOf<uchar>(1, 1, {0xFF}), matOf<uchar>(1, 1, {0x00}), NORM_INF, 255},
      {matOf<schar>(1, 1, {127}), matOf<schar>(1, 1, {-128}), NORM_L2SQR, 65025},
      {matOf<short>(1, 1, {32767}), matOf<short>(1, 1, {-32768}), NORM_INF, 65535},
      {matOf<short>(1, 1, {32767}), matOf<short>(1, 1, {-32768}), NORM_L2SQR, 65535.0 * 65535.0},
      {matOf<int32_t>(1, 1, {INT_MAX}), matOf<int32_t>(1, 1, {-1}), NORM_INF, 2147483648.0},
      {matOf<int32_t>(1, 1, {INT_MAX}), matOf<int32_t>(1, 1, {-1}), NORM_L1, 2147483648.0},
      {matOf<int32_t>(1, 1, {INT_MAX}), matOf<int32_t>(1, 1, {-1}), NORM_L2SQR, 4611686018427387904.0},
      // The largest 32S difference needs the whole unsigned range of the slot.
      {matOf<int32_t>(1, 1, {INT_MAX}), matOf<int32_t>(1, 1, {INT_MIN + 1}), NORM_INF, 4294967294.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(norm(c.a, c.b, c.normType), c.expected) << "depth " << c.a.depth() << " normType " << c.normType;
}

TEST_F(Norm, DescriptorRows) {
  Mat a = randomMat(1, 32, CV_8UC1, 7), complement(1, 32, CV_8UC1);
  // ~ works on the value promoted to int, and the cast keeps the low eight bits: 0x0F becomes
  // 0xF0.
  for (int i = 0; i < 32; ++i) complement.at<uchar>(0, i) = uchar(~a.at<uchar>(0, i));
  EXPECT_EQ(norm(a, a, NORM_HAMMING), 0.0);
  // All 32 * 8 = 256 bits differ, which makes 32 * 4 = 128 differing bit pairs for NORM_HAMMING2.
  EXPECT_EQ(norm(a, complement, NORM_HAMMING), 256.0);
  EXPECT_EQ(norm(a, complement, NORM_HAMMING2), 128.0);
  // Rows of a wider matrix: the same counts.
  Mat both = randomMat(2, 40, CV_8UC1, 8);
  // Both rows start at column 3 of the 40 columns, so neither begins where its matrix row begins.
  Mat r0 = both(Rect(3, 0, 32, 1)), r1 = both(Rect(3, 1, 32, 1));
  EXPECT_EQ(norm(r0, r1, NORM_HAMMING), norm(packedCopy(r0), packedCopy(r1), NORM_HAMMING));
}

TEST_F(Norm, HammingOfViewsAndMasks) {
  Mat a = randomView(9, 21, CV_8UC1, 11), b = randomView(9, 21, CV_8UC1, 12);
  Mat mask = randomMask(9, 21, 13);
  for (int kind : {NORM_HAMMING, NORM_HAMMING2}) {
    SCOPED_TRACE(kind);
    // Width in bits of the unit being counted. A unit counts once if any of its bits is set, so
    // 0x0F weighs 4 with one-bit cells and 2 with two-bit cells.
    int cell = kind == NORM_HAMMING ? 1 : 2;
    int weight = 0, diff = 0, maskedWeight = 0, maskedDiff = 0;
    for (int y = 0; y < a.rows; ++y)
      for (int x = 0; x < a.cols; ++x) {
        uchar va = a.at<uchar>(y, x), vb = b.at<uchar>(y, x), m = mask.at<uchar>(y, x);
        weight += cellsOf(va, cell);
        // XOR leaves a one wherever the two bytes differ, so the distance is the weight of the
        // XOR.
        diff += cellsOf(uchar(va ^ vb), cell);
        // The mask bytes are ANDed into the data, not used to select elements.
        maskedWeight += cellsOf(uchar(va & m), cell);
        maskedDiff += cellsOf(uchar((va ^ vb) & m), cell);
      }
    EXPECT_EQ(norm(a, kind), weight);
    EXPECT_EQ(norm(packedCopy(a), kind), weight);
    EXPECT_EQ(norm(a, b, kind), diff);
    EXPECT_EQ(norm(a, kind, mask), maskedWeight);
    EXPECT_EQ(norm(a, b, kind, mask), maskedDiff);
  }
  // 0xFF & 0x0F leaves four bits and 0xFF & 0x00 none. Selecting whole elements by the mask would
  // give 8 here.
  EXPECT_EQ(norm(matOf<uchar>(1, 2, {0xFF, 0xFF}), NORM_HAMMING, matOf<uchar>(1, 2, {0x0F, 0x00})), 4.0);
}

TEST_F(Norm, MaskSelectsWholeElements) {
  // Two 3-channel elements; only the second counts.
  Mat a = matOf<uchar>(1, 2, {9, 9, 9, 1, 2, 3}, 3), b = matOf<uchar>(1, 2, {0, 0, 0, 4, 4, 4}, 3);
  // The 7 shows that any nonzero byte selects, not just 1 or 255.
  Mat mask = matOf<uchar>(1, 2, {0, 7});
  // The excluded element holds three nines, so a mask applied to the wrong scalars would give 9
  // instead of 3.
  EXPECT_EQ(norm(a, NORM_INF, mask), 3.0);
  EXPECT_EQ(norm(a, NORM_L1, mask), 6.0);
  // The second element's differences are -3, -2 and -1: the magnitudes sum to 6 and the squares to
  // 14.
  EXPECT_EQ(norm(a, b, NORM_L1, mask), 6.0);
  EXPECT_EQ(norm(a, b, NORM_L2SQR, mask), 14.0);

  // Used as the all-zero mask throughout, and below also as the second operand of the Hamming
  // difference.
  Mat zeros = filled(1, 2, CV_8UC1, 0);
  for (int kind : {NORM_INF, NORM_L1, NORM_L2SQR, NORM_L2}) {
    EXPECT_EQ(norm(a, kind, zeros), 0.0) << kind;
    EXPECT_EQ(norm(a, b, kind, zeros), 0.0) << kind;
  }
  Mat byteData = matOf<uchar>(1, 2, {0xFF, 0x0F});
  for (int kind : {NORM_HAMMING, NORM_HAMMING2}) {
    EXPECT_EQ(norm(byteData, kind, zeros), 0.0) << kind;
    EXPECT_EQ(norm(byteData, zeros, kind, zeros), 0.0) << kind;
  }
}

TEST_F(Norm, EmptyArraysGiveZero) {
  // Two ways of being empty: no rows and no columns, or four rows without columns.
  Mat empty, emptyFloat(0, 0, CV_32FC1), noCols(4, 0, CV_MAKE_TYPE(CV_16S, 1));
  for (int kind : {NORM_INF, NORM_L1, NORM_L2SQR, NORM_L2, NORM_HAMMING, NORM_HAMMING2}) {
    EXPECT_EQ(norm(empty, kind), 0.0) << kind;
    EXPECT_EQ(norm(empty, empty, kind), 0.0) << kind;
  }
  // The typed arrays go through these kinds only, since Hamming kinds need 8U data.
  for (int kind : kVectorKinds) {
    EXPECT_EQ(norm(emptyFloat, kind), 0.0) << kind;
    EXPECT_EQ(norm(noCols, noCols, kind), 0.0) << kind;
  }
}

// Sums in double follow the kernels' order: groups of four add into a partial sum first.
TEST_F(Norm, DoubleSumsFollowTheGroupOrder) {
  const double big = 9007199254740992.0;  // 2^53: adding 1 to it alone rounds away
  Mat d = matOf<double>(1, 8, {big, 1, 1, 1, 1, 1, 1, 1});
  // In the first group each 1 added to 2^53 rounds away, leaving 2^53. The second group sums to 4
  // on its own, and 2^53 + 4 is representable. Adding the values one at a time would lose all
  // seven ones.
  EXPECT_EQ(norm(d, NORM_L1), 9007199254740996.0);
  // The vector is a temporary that lives until the end of the full expression, so the pointer
  // passed to Mat stays valid while norm() runs.
  EXPECT_EQ(norm(d, Mat(1, 8, CV_64FC1, std::vector<double>(8, 0.0).data()), NORM_L1), 9007199254740996.0);
  Mat f = matOf<float>(1, 8, {float(big), 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(norm(f, NORM_L1), 9007199254740996.0);
  EXPECT_EQ(norm(f, Mat(1, 8, CV_32FC1, std::vector<float>(8, 0.0f).data()), NORM_L1), 9007199254740996.0);
}

// Continuous float data runs as one run: each group of four squares is summed in single
// precision. A column view runs one value per plane, every square in double.
TEST_F(Norm, FloatSquaresOfContinuousData) {
  const float v = 1.0f + 1.0f / 4096;
  Mat row(1, 5, CV_32FC1);
  for (int i = 0; i < 5; ++i) row.at<float>(0, i) = v;
  // The exact square of v is 1 + 2^-11 + 2^-24, and single precision drops the last term. Four
  // such squares give 4.001953125, and the fifth, left over from the group, is added in double
  // with its last term kept.
  EXPECT_EQ(norm(row, NORM_L2SQR), 5.002441465854645);
  EXPECT_EQ(norm(row, NORM_L2), std::sqrt(5.002441465854645));

  Mat wide(5, 2, CV_32FC1);
  for (int y = 0; y < 5; ++y) wide.at<float>(y, 0) = wide.at<float>(y, 1) = v;
  // All five squares keep the 2^-24 term here, so the result is larger than for the row by 4 *
  // 2^-24.
  EXPECT_EQ(norm(wide.col(0), NORM_L2SQR), 5.002441704273224);
}

// 8- and 16-bit sums are flushed from their 32-bit block sum before it could wrap.
TEST_F(Norm, IntegerBlocksNeverWrap) {
  Mat u16 = filled(1, 40000, CV_MAKE_TYPE(CV_16U, 1), 0xFF);
  // 40000 * 65535 = 2621400000 is above INT_MAX, so a signed 32-bit sum that is never flushed
  // would wrap.
  EXPECT_EQ(norm(u16, NORM_L1), 40000.0 * 65535);
  // The same values in 200 planes of 200 elements: the block sum carries across planes.
  Mat u16view = filled(200, 203, CV_MAKE_TYPE(CV_16U, 1), 0xFF)(Rect(1, 0, 200, 200));
  EXPECT_EQ(norm(u16view, NORM_L1), 40000.0 * 65535);
  EXPECT_EQ(norm(u16view, filled(200, 200, CV_MAKE_TYPE(CV_16U, 1), 0), NORM_L1), 40000.0 * 65535);

  // Three channels: blocks of 32768 / 3 elements.
  Mat c3 = filled(1, 20000, CV_MAKE_TYPE(CV_8U, 3), 0xFF);
  // A block holds 10922 elements, so the 20000 need two. A full block reaches 32766 * 65025 =
  // 2130609150, just under INT_MAX, while the total of 3901500000 is well above it.
  EXPECT_EQ(norm(c3, NORM_L2SQR), 60000.0 * 65025);
  EXPECT_EQ(norm(c3, NORM_L2), std::sqrt(60000.0 * 65025));

  // Five elements more than 2^23. With a difference of 255 in each, the sum is 2139096315, which
  // is close to INT_MAX.
  const int n = (1 << 23) + 5;
  Mat ones = filled(1, n, CV_8UC1, 0xFF), zeros = filled(1, n, CV_8UC1, 0);
  EXPECT_EQ(norm(ones, zeros, NORM_L1), 255.0 * n);
}

TEST_F(Norm, RelativeDividesByTheSecondNorm) {
  // This is DBL_EPSILON. Added to the divisor, it turns division by a zero norm into a large
  // finite number and 0 / 0 into 0.
  const double eps = 2.220446049250313e-16;
  Mat three = matOf<double>(1, 1, {3.0}), two = matOf<double>(1, 1, {2.0}), zero = matOf<double>(1, 1, {0.0});
  // 2.0 + eps rounds back to 2.0, so for ordinary norms the added term does not disturb the
  // quotient.
  EXPECT_EQ(norm(three, two, NORM_INF | NORM_RELATIVE), 1.0 / (2.0 + eps));
  EXPECT_EQ(norm(three, zero, NORM_INF | NORM_RELATIVE), 3.0 / eps);
  EXPECT_EQ(norm(zero, zero, NORM_INF | NORM_RELATIVE), 0.0);
  Mat a = matOf<uchar>(1, 3, {1, 2, 3}), b = matOf<uchar>(1, 3, {0, 2, 5});
  // The mask applies to both norms: the differences give |1 - 0| + |3 - 5| = 3, and the second
  // array gives 0 + 5 = 5.
  EXPECT_EQ(norm(a, b, NORM_L1 | NORM_RELATIVE, matOf<uchar>(1, 3, {1, 0, 1})), 3.0 / (5.0 + eps));
}

TEST_F(Norm, BadArgumentsFailTheirCheck) {
  // These strings are compared with the text of the failed check, so rewording a check in norm()
  // means changing them too.
  const std::string kind1 =
      "normType == NORM_INF || normType == NORM_L1 || normType == NORM_L2 || normType == NORM_L2SQR || "
      "((normType == NORM_HAMMING || normType == NORM_HAMMING2) && src.type() == CV_8U)";
  const std::string kind2 =
      "normType == NORM_INF || normType == NORM_L1 || normType == NORM_L2 || normType == NORM_L2SQR || "
      "((normType == NORM_HAMMING || normType == NORM_HAMMING2) && src1.type() == CV_8U)";
  const std::string sameShape = "src1.size() == src2.size() && src1.type() == src2.type()";
  const std::string maskType = "mask.empty() || mask.type() == CV_8U";
  const std::string maskSize = "A.size() == arrays[i0]->size()";

  Mat u8 = randomMat(3, 4, CV_8UC1, 1), u8b = randomMat(3, 4, CV_8UC1, 2);
  Mat u8c3 = randomMat(3, 4, CV_MAKE_TYPE(CV_8U, 3), 3), u16 = randomMat(3, 4, CV_MAKE_TYPE(CV_16U, 1), 4);
  Mat f32 = randomMat(3, 4, CV_32FC1, 5), f32b = randomMat(3, 4, CV_32FC1, 6);
  Mat mask16 = randomMat(3, 4, CV_MAKE_TYPE(CV_16U, 1), 7), mask2 = randomMat(3, 4, CV_MAKE_TYPE(CV_8U, 2), 8);
  // smallMask has a valid mask type and only its size is wrong. It also serves below as a second
  // array of another size.
  Mat smallMask = randomMat(3, 3, CV_8UC1, 9), mask = randomMat(3, 4, CV_8UC1, 10), empty;

  // Where a case breaks two rules at once, the expected expression tells which check runs first.
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string expression;
  } cases[] = {
      {"kind 0", [&] { norm(u8, 0); }, kind1},
      {"kind 3", [&] { norm(f32, 3); }, kind1},
      {"Hamming of 3 channels", [&] { norm(u8c3, NORM_HAMMING); }, kind1},
      {"Hamming of 16U", [&] { norm(u16, NORM_HAMMING2); }, kind1},
      {"kind checked before the mask", [&] { norm(u8, 3, mask16); }, kind1},
      {"16U mask", [&] { norm(u8, NORM_L1, mask16); }, maskType},
      {"2-channel mask", [&] { norm(f32, NORM_INF, mask2); }, maskType},
      {"mask of another size", [&] { norm(u16, NORM_L1, smallMask); }, maskSize},
      {"mask over no data", [&] { norm(empty, NORM_L1, mask); }, "!src.empty() || mask.empty()"},
      {"difference: kind 0", [&] { norm(u8, u8b, 0); }, kind2},
      {"difference: Hamming of 32F", [&] { norm(f32, f32b, NORM_HAMMING); }, kind2},
      {"difference: sizes", [&] { norm(u8, smallMask, NORM_L1); }, sameShape},
      {"difference: types", [&] { norm(u8, u8c3, NORM_L1); }, sameShape},
      {"difference: shape checked before kind", [&] { norm(u8, u16, 0); }, sameShape},
      {"difference: 16U mask", [&] { norm(f32, f32b, NORM_L2, mask16); }, maskType},
      {"difference: mask of another size", [&] { norm(u8, u8b, NORM_L2, smallMask); }, maskSize},
      {"difference: mask over no data", [&] { norm(empty, empty, NORM_INF, mask); },
       "!src1.empty() || mask.empty()"},
  };
  for (const Case& c : cases) EXPECT_EQ(failedCheck(c.call), c.expression) << c.what;

  // On the Hamming paths the mask is an operand of the bitwise AND, whose size rule applies.
  EXPECT_EQ(outcomeOf([&] { norm(u8, NORM_HAMMING, smallMask); }).code, qor::ERR_SIZES_MISMATCH);
  // Only the error code is compared here, unlike the cases above, which match the text of the
  // check.
  EXPECT_EQ(outcomeOf([&] { norm(u8, u8b, NORM_HAMMING, smallMask); }).code, qor::ERR_SIZES_MISMATCH);
}

}  // namespace
