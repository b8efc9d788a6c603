/*
 * Checks the border position mapping and copyMakeBorder against a slow reference built here.
 * walked follows a mapping step by step, mappedRef adds replication and positions inside, and
 * bordered uses it to build the whole expected image pixel by pixel. The mapping tests compare
 * single positions, including the ends of the int range, while the image tests compare complete
 * matrices, also in place and on sub-matrices. Further tests hold the refusals to their exact
 * error texts and require the destination to stay unchanged.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/imgproc/border.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Rect;
using qor::Scalar;
using qor::uchar;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::outcomeOf;
using qortest::randomMat;

namespace {

// The types borderInterpolate_ maps itself; it refuses replicate and constant for a position
// outside, as a test below requires.
const int kMapped[] = {qor::BORDER_REFLECT, qor::BORDER_WRAP, qor::BORDER_REFLECT_101};

// The mapping walked as the rule states it: reflections one at a time, wrapping by the truncating
// formula. For positions a few periods from the extent only.
int64_t walked(int64_t p, int64_t len, int type) {
  if (type == qor::BORDER_WRAP) {
    // Division truncates toward zero, hence the + 1: for len 8, p = -8 gives -15 / 8 = -1 and
    // lands on 0, and p = -9 gives -16 / 8 = -2 and lands on 7.
    if (p < 0) p = p - len * ((p - len + 1) / len);
    if (p >= len) p %= len;
    return p;
  }
  // Needed for the loop to end: with one element BORDER_REFLECT_101 would swing between -1 and 1
  // for ever.
  if (len == 1) return 0;
  // d decides whether the edge element is repeated. Position -1 goes to 0 with d = 0 and to 1 with
  // d = 1; for len 8, position 8 goes to 7 or to 6.
  const int64_t d = type == qor::BORDER_REFLECT_101 ? 1 : 0;
  while (p < 0 || p >= len) p = p < 0 ? -p - 1 + d : 2 * len - 1 - p - d;
  return p;
}

// The period after which each mapping repeats.
int64_t periodOf(int64_t len, int type) {
  // For len 5 the periods are 5, 10 and 8. BORDER_REFLECT_101 with len 1 gives 0, which the caller
  // must not divide by.
  return type == qor::BORDER_WRAP ? len : type == qor::BORDER_REFLECT ? 2 * len : 2 * len - 2;
}

int64_t mappedRef(int64_t p, int64_t len, int type) {
  // A negative p turns into a huge unsigned number, so one comparison checks both ends. Positions
  // inside return before the type is looked at, which is what lets bordered pass BORDER_CONSTANT
  // here.
  if (unsigned(p) < unsigned(len)) return p;
  if (type == qor::BORDER_REPLICATE) return p < 0 ? 0 : len - 1;
  return walked(p, len, type);
}

// src extended by the margins, pixel by pixel: every border position mapped in both directions,
// or the element of the constant value.
Mat bordered(const Mat& src, int top, int bottom, int left, int right, int type, const Scalar& value) {
  Mat want(src.rows + top + bottom, src.cols + left + right, src.type());
  // More than four channels repeat value[0] in each.
  const int cn = src.channels();
  // Up to four channels, one is a whole pixel and the loop below copies it once. Beyond that it is
  // a single channel value: a pixel of five bytes is filled by five copies.
  Mat one(1, 1, cn > 4 ? CV_MAKE_TYPE(src.depth(), 1) : src.type());
  one = cn > 4 ? Scalar(value[0]) : value;
  const size_t esz = src.elemSize();
  Mat constant(1, 1, src.type());
  for (size_t k = 0; k < esz; k += one.elemSize()) std::memcpy(constant.ptr() + k, one.ptr(), one.elemSize());
  for (int y = 0; y < want.rows; ++y)
    for (int x = 0; x < want.cols; ++x) {
      // Coordinates relative to the source: negative in the top and left margins, at or past its
      // size in the bottom and right ones.
      const int sy = y - top, sx = x - left;
      const bool inside = sy >= 0 && sy < src.rows && sx >= 0 && sx < src.cols;
      const uchar* from = type == qor::BORDER_CONSTANT && !inside
                              ? constant.ptr()
                              : src.ptr(int(mappedRef(sy, src.rows, type))) + mappedRef(sx, src.cols, type) * esz;
      std::memcpy(want.ptr(y) + x * esz, from, esz);
    }
  return want;
}

// Gives the elements storage of their own, so that a snapshot survives later writes to m.
Mat copyOf(const Mat& m) {
  Mat c;
  m.copyTo(c);
  return c;
}

struct BorderTest : qortest::NoPendingError {};

}  // namespace

// The range runs about five lengths out on both sides, so positions need several reflections, and
// it crosses the extent itself, where p must come back unchanged.
TEST_F(BorderTest, MappingAgreesWithTheStepwiseRuleNearTheExtent) {
  for (int len : {1, 2, 3, 5, 8})
    for (int type : kMapped)
      for (int p = -5 * len - 3; p <= 6 * len + 3; ++p)
        ASSERT_EQ(qor::borderInterpolate_(p, len, type), walked(p, len, type))
            << "p " << p << " len " << len << " type " << type;
}

// Checks the range first and the exact value second. The lengths up to INT_MAX make sums such as 2
// * len exceed int.
TEST_F(BorderTest, MappingOfExtremePositionsLandsInsideAndKeepsThePeriod) {
  const int positions[] = {INT_MIN, INT_MIN + 1, -INT_MAX + 7, INT_MAX - 1, INT_MAX};
  for (int len : {1, 2, 3, 7, 8, 1000003, INT_MAX - 1, INT_MAX})
    for (int type : kMapped)
      for (int p : positions) {
        const int got = qor::borderInterpolate_(p, len, type);
        ASSERT_TRUE(got >= 0 && got < len) << "p " << p << " len " << len << " type " << type << ": " << got;
        const int64_t period = periodOf(len, type);
        // Stepping from INT_MIN with a short length would take hundreds of millions of
        // reflections, so p is first reduced to within one period of 0, which leaves the mapped
        // position the same. The work is in 64 bits because twice INT_MAX does not fit an int. The
        // remainder keeps the sign of p.
        const int64_t near = period == 0 ? 0 : int64_t(p) % period;
        EXPECT_EQ(got, walked(near, len, type)) << "p " << p << " len " << len << " type " << type;
      }
}

TEST_F(BorderTest, MappingKnownValues) {
  // Two of them traced: INT_MIN with len 3 under BORDER_REFLECT has period 6 and remainder -2,
  // which reflects to 1. INT_MAX with len 5 under BORDER_REFLECT_101 has period 8 and remainder 7,
  // which reflects to 10 - 1 - 7 - 1 = 1. The last case shows that a position inside is returned
  // even for an unknown type.
  const struct {
    int p, len, type, want;
  } cases[] = {{-1, 8, qor::BORDER_WRAP, 7},          {17, 8, qor::BORDER_WRAP, 1},
               {-8, 8, qor::BORDER_WRAP, 0},          {INT_MAX, 8, qor::BORDER_WRAP, 7},
               {INT_MIN, 8, qor::BORDER_WRAP, 0},     {INT_MIN, 3, qor::BORDER_REFLECT, 1},
               {INT_MAX, 5, qor::BORDER_REFLECT_101, 1}, {INT_MIN, 5, qor::BORDER_REFLECT_101, 0},
               {-7, 1, qor::BORDER_REFLECT, 0},       {INT_MIN, 1, qor::BORDER_REFLECT_101, 0},
               {5, 8, 99, 5}};
  for (const auto& c : cases) EXPECT_EQ(qor::borderInterpolate_(c.p, c.len, c.type), c.want) << c.p << " " << c.len;
  // Unlike borderInterpolate_, this function also accepts BORDER_REPLICATE, which clamps to the
  // nearest end.
  EXPECT_EQ(qor::borderInterpolate(-3, 8, qor::BORDER_REPLICATE), 0);
  EXPECT_EQ(qor::borderInterpolate(INT_MAX, 8, qor::BORDER_REPLICATE), 7);
  EXPECT_EQ(qor::borderInterpolate(-3, 8, qor::BORDER_REFLECT_101), 3);
}

TEST_F(BorderTest, MappingRefusesOtherTypesAndEmptyExtents) {
  for (int type : {int(qor::BORDER_REPLICATE), int(qor::BORDER_CONSTANT), int(qor::BORDER_TRANSPARENT),
                   int(qor::BORDER_ISOLATED),
                   qor::BORDER_REFLECT_101 | qor::BORDER_ISOLATED, 6, -1}) {
    // The position must lie outside, since one inside is returned whatever the type. The
    // BORDER_ISOLATED flag is refused here even when joined to a type that is mapped.
    const qortest::Outcome o = outcomeOf([&] { qor::borderInterpolate_(-1, 8, type); });
    EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT) << type;
    EXPECT_EQ(o.message, "Unknown/unsupported border type") << type;
  }
  EXPECT_EQ(failedCheck([] { qor::borderInterpolate_(-1, 0, qor::BORDER_REFLECT); }), "len > 0");
  EXPECT_EQ(failedCheck([] { qor::borderInterpolate_(INT_MIN, INT_MIN, qor::BORDER_WRAP); }), "len > 0");
  // Position 3 would pass for inside if -5 were compared as unsigned, so the extent has to be
  // checked before any such shortcut.
  EXPECT_EQ(failedCheck([] { qor::borderInterpolate_(3, -5, qor::BORDER_REFLECT_101); }), "len > 0");
}

TEST_F(BorderTest, RowOfEightWithThreeOnEachSide) {
  const Mat row = qortest::matOf<uchar>(1, 8, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
  // Written out by hand, independent of the reference above. The two reflections differ in the
  // edge letter: "cba" repeats the a next to the image, "dcb" does not.
  const struct {
    int type;
    const char* want;
  } cases[] = {{qor::BORDER_REPLICATE, "aaaabcdefghhhh"},
               {qor::BORDER_REFLECT, "cbaabcdefghhgf"},
               {qor::BORDER_REFLECT_101, "dcbabcdefghgfe"},
               {qor::BORDER_WRAP, "fghabcdefghabc"},
               {qor::BORDER_CONSTANT, "---abcdefgh---"}};
  for (const auto& c : cases) {
    Mat dst;
    qor::copyMakeBorder(row, dst, 0, 0, 3, 3, c.type, Scalar('-'));
    ASSERT_EQ(dst.size(), qor::Size(14, 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.ptr()), 14), c.want) << c.type;
  }
}

TEST_F(BorderTest, EveryTypeDepthAndMarginMatchesThePixelRule) {
  // Element sizes 1 to 40 bytes, in 4-byte units and in bytes; margins wider than the image.
  const int types[] = {CV_8UC1, CV_8UC3, CV_16UC2, CV_16SC3, CV_32FC1, CV_64FC2, CV_8UC(5), CV_32SC(10)};
  const struct {
    // In the second shape the margins of 9 and 11 exceed the 3 x 4 image, so positions reflect or
    // wrap more than once. The third has a single pixel, and the last has a bottom margin only.
    int rows, cols, top, bottom, left, right;
  } shapes[] = {{5, 6, 2, 3, 1, 4}, {3, 4, 9, 0, 11, 7}, {1, 1, 2, 2, 3, 3}, {4, 7, 0, 5, 0, 0}};
  const int borders[] = {qor::BORDER_REPLICATE, qor::BORDER_CONSTANT, qor::BORDER_REFLECT, qor::BORDER_WRAP,
                         qor::BORDER_REFLECT_101};
  // Each case gets its own pixels, and the fixed start makes a failure repeatable.
  uint64_t seed = 1;
  for (int type : types)
    for (const auto& s : shapes)
      for (int border : borders) {
        const Mat src = randomMat(s.rows, s.cols, type, seed++);
        // More than four channels need four equal components, otherwise copyMakeBorder refuses the
        // value. With up to four the components differ, so that swapped channels show.
        const Scalar value = CV_GET_CN(type) > 4 ? Scalar::all(-7) : Scalar(10, 20, 30, 40);
        Mat dst;
        qor::copyMakeBorder(src, dst, s.top, s.bottom, s.left, s.right, border, value);
        EXPECT_TRUE(matEqual(dst, bordered(src, s.top, s.bottom, s.left, s.right, border, value)))
            << "type " << type << " border " << border << " image " << s.rows << "x" << s.cols;
      }
}

// Byte margins of up to 32 bytes are looked up in 32 bytes of the row when their sources lie
// there: margins either side of the store sizes, rows as short as the window and some longer, one
// and three channels, each side alone and both, into a new matrix and in place around the image.
TEST_F(BorderTest, ByteMarginsMatchThePixelRuleAcrossTheirStoreSizes) {
  // cols, left and right count pixels, so the three-channel cases are three times as wide in
  // bytes: 11 columns make 33 bytes, just past the window, and a left margin of 11 is also 33
  // bytes.
  const struct {
    int type, cols, left, right;
  } cases[] = {{CV_8UC1, 32, 8, 9},  {CV_8UC1, 32, 31, 32}, {CV_8UC1, 33, 15, 16}, {CV_8UC1, 33, 17, 7},
               {CV_8UC1, 40, 24, 25}, {CV_8UC1, 40, 32, 33}, {CV_8UC1, 64, 0, 23},  {CV_8UC1, 64, 26, 0},
               {CV_8UC1, 100, 30, 31}, {CV_8UC1, 31, 12, 12}, {CV_8UC1, 20, 9, 9},  {CV_8UC1, 32, 1, 7},
               {CV_8UC1, 40, 4, 3},   {CV_8UC1, 33, 7, 1},   {CV_8UC3, 11, 3, 5},   {CV_8UC3, 40, 8, 10},
               {CV_8UC3, 12, 11, 2},  {CV_8UC3, 11, 2, 1}};
  uint64_t seed = 40;
  for (const auto& c : cases)
    for (int border : {qor::BORDER_REPLICATE, qor::BORDER_REFLECT, qor::BORDER_WRAP, qor::BORDER_REFLECT_101}) {
      const Mat src = randomMat(3, c.cols, c.type, seed++);
      const Mat want = bordered(src, 1, 2, c.left, c.right, border, Scalar());
      Mat dst;
      qor::copyMakeBorder(src, dst, 1, 2, c.left, c.right, border);
      EXPECT_TRUE(matEqual(dst, want)) << "type " << c.type << " cols " << c.cols << " margins " << c.left
                                       << ", " << c.right << " border " << border;
      Mat whole(want.rows, want.cols, c.type);
      // The filler makes a margin byte that was never written stand out from the expected image.
      whole = Scalar::all(0xEE);
      Mat inner(whole, Rect(c.left, 1, c.cols, 3));
      src.copyTo(inner);
      // inner is a view into whole, so without BORDER_ISOLATED its margins would be taken from the
      // surrounding 0xEE bytes instead of being extrapolated.
      qor::copyMakeBorder(inner, whole, 1, 2, c.left, c.right, border | qor::BORDER_ISOLATED);
      EXPECT_TRUE(matEqual(whole, want)) << "in place, type " << c.type << " cols " << c.cols << " margins "
                                         << c.left << ", " << c.right << " border " << border;
    }
}

TEST_F(BorderTest, ConstantBorderOfThreeChannels) {
  const Mat src = randomMat(2, 2, CV_8UC3, 5);
  Mat dst;
  qor::copyMakeBorder(src, dst, 1, 1, 1, 1, qor::BORDER_CONSTANT, Scalar(10, 20, 30, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      if (y >= 1 && y <= 2 && x >= 1 && x <= 2) continue;
      const uchar* p = dst.ptr(y) + 3 * x;
      // Packs the three channels into one number, so 10, 20, 30 reads 102030 and a wrong channel
      // order changes it.
      EXPECT_EQ(p[0] * 10000 + p[1] * 100 + p[2], 102030) << y << "," << x;
    }
}

TEST_F(BorderTest, SubMatrixUsesItsParentUnlessIsolated) {
  const Mat parent = randomMat(20, 20, CV_8UC1, 11);
  // Covers rows and columns 2 to 11 of the parent, which leaves two before it and eight after it
  // for margins of four.
  const Mat sub(parent, Rect(2, 2, 10, 10));
  for (int type : {qor::BORDER_REFLECT_101, qor::BORDER_REPLICATE}) {
    Mat dst, isolated;
    qor::copyMakeBorder(sub, dst, 4, 4, 4, 4, type);
    // The parent reaches two rows and columns above and left, and all four below and right: the
    // widened region is the parent's top-left 16 x 16, extrapolated by two more on top and left.
    EXPECT_TRUE(matEqual(dst, bordered(Mat(parent, Rect(0, 0, 16, 16)), 2, 0, 2, 0, type, Scalar())));
    qor::copyMakeBorder(sub, isolated, 4, 4, 4, 4, type | qor::BORDER_ISOLATED);
    // The reference is built from a detached copy, which has no parent to read from.
    EXPECT_TRUE(matEqual(isolated, bordered(copyOf(sub), 4, 4, 4, 4, type, Scalar())));
  }
}

TEST_F(BorderTest, InteriorOfTheDestinationIsKeptAndOnlyMarginsWritten) {
  for (int type : {qor::BORDER_REFLECT_101, qor::BORDER_CONSTANT}) {
    Mat dst(8, 9, CV_8UC1);
    dst = Scalar(0xEE);
    // Placed so that the margins of the call fill the rest of dst exactly: 1 + 4 + 3 rows and 2 +
    // 5 + 2 columns.
    Mat inner(dst, Rect(2, 1, 5, 4));
    qortest::fillRandom(inner, 3);
    // inner shares its memory with dst, so the expected image needs a copy taken before the call.
    const Mat before = copyOf(inner);
    const uchar* data = dst.data;
    qor::copyMakeBorder(inner, dst, 1, 3, 2, 2, type | qor::BORDER_ISOLATED, Scalar(9));
    // The same address shows that dst was written where it is and not allocated again.
    EXPECT_EQ(dst.data, data);
    EXPECT_TRUE(matEqual(dst, bordered(before, 1, 3, 2, 2, type, Scalar(9)))) << type;
  }
}

TEST_F(BorderTest, NoMarginsIsACopyWhateverTheType) {
  const Mat src = randomMat(3, 5, CV_16SC2, 4);
  Mat dst;
  // With no margins the type is not examined: BORDER_TRANSPARENT, refused elsewhere, and the
  // unknown 77 below both pass.
  qor::copyMakeBorder(src, dst, 0, 0, 0, 0, qor::BORDER_TRANSPARENT);
  EXPECT_TRUE(matEqual(dst, src));
  EXPECT_NE(dst.data, src.data);
  Mat same = copyOf(src);
  const uchar* data = same.data;
  qor::copyMakeBorder(same, same, 0, 0, 0, 0, 77);
  EXPECT_EQ(same.data, data);
  EXPECT_TRUE(matEqual(same, src));
  // A sub-matrix whose margins all lie inside its parent is a copy of that part of the parent.
  const Mat parent = randomMat(6, 6, CV_8UC1, 6);
  Mat part;
  // One pixel on each side exists in the parent, so nothing is left to extrapolate and the type
  // again does not matter.
  qor::copyMakeBorder(Mat(parent, Rect(1, 1, 3, 3)), part, 1, 1, 1, 1, qor::BORDER_TRANSPARENT);
  EXPECT_TRUE(matEqual(part, copyOf(Mat(parent, Rect(0, 0, 5, 5)))));
}

TEST_F(BorderTest, FailuresLeaveTheDestinationUntouched) {
  const Mat src = randomMat(3, 3, CV_8UC1, 8);
  const Mat eight = randomMat(2, 2, CV_8UC(8), 9);
  const Mat empty;
  const Mat noRows(0, 4, CV_8UC1);
  // Each row breaks one rule. The size cases are worked in 64 bits: 3 + INT_MAX = 2147483650 rows,
  // and 3 + (INT_MAX - 3) + 1 = 2147483648 columns, one more than an int holds.
  const struct {
    const char* what;
    const Mat* src;
    int top, bottom, left, right, type;
    Scalar value;
    int code;
    const char* text;  // assertion text, or error message
  } cases[] = {
      {"transparent", &src, 1, 0, 0, 0, qor::BORDER_TRANSPARENT, Scalar(), qor::ERR_BAD_ARGUMENT,
       "Unknown/unsupported border type"},
      {"unknown code", &src, 0, 0, 0, 2, 6 | qor::BORDER_ISOLATED, Scalar(), qor::ERR_BAD_ARGUMENT,
       "Unknown/unsupported border type"},
      {"negative margin", &src, 0, -1, 0, 0, qor::BORDER_REFLECT, Scalar(), qor::ERR_CHECK_FAILED,
       "top >= 0 && bottom >= 0 && left >= 0 && right >= 0"},
      {"unequal value", &eight, 1, 1, 1, 1, qor::BORDER_CONSTANT, Scalar(1, 1, 2, 1), qor::ERR_CHECK_FAILED,
       "value[0] == value[1] && value[0] == value[2] && value[0] == value[3]"},
      {"empty source", &empty, 1, 0, 0, 0, qor::BORDER_REPLICATE, Scalar(), qor::ERR_CHECK_FAILED,
       "!src.empty() || (top == 0 && bottom == 0 && left == 0 && right == 0)"},
      {"no rows", &noRows, 0, 0, 2, 2, qor::BORDER_CONSTANT, Scalar(), qor::ERR_CHECK_FAILED,
       "!src.empty() || (top == 0 && bottom == 0 && left == 0 && right == 0)"},
      {"rows beyond int", &src, INT_MAX, 0, 0, 0, qor::BORDER_REFLECT_101, Scalar(), qor::ERR_BAD_SIZE,
       "Bordered size 2147483650 x 3 is beyond the int range"},
      {"columns beyond int", &src, 0, 0, INT_MAX - 3, 1, qor::BORDER_WRAP, Scalar(), qor::ERR_BAD_SIZE,
       "Bordered size 3 x 2147483648 is beyond the int range"},
  };
  for (const auto& c : cases) {
    // No case asks for a 4 x 4 one-channel result, so a destination created before the failure
    // would not pass the comparisons below.
    Mat dst = randomMat(4, 4, CV_8UC1, 10);
    const Mat before = copyOf(dst);
    const uchar* data = dst.data;
    const qortest::Outcome o =
        outcomeOf([&] { qor::copyMakeBorder(*c.src, dst, c.top, c.bottom, c.left, c.right, c.type, c.value); });
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.pending, c.code) << c.what;
    // A failed check is recognised by the text of its condition, the other errors by their
    // message.
    EXPECT_EQ(c.code == qor::ERR_CHECK_FAILED ? o.expression : o.message, c.text) << c.what;
    EXPECT_EQ(dst.data, data) << c.what;
    EXPECT_TRUE(matEqual(dst, before)) << c.what;
  }
}
