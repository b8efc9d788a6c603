// Box filter: every kernel against a scalar statement of the rule (in-place order included) over
// widths that meet the vector stretch and the tail at several positions, the worked values of the
// rule, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter_border.hpp"
#include "quv/imgproc/smooth.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using filtertest::outsidePos;
using qor::Mat;
using qor::uchar;
using qor::ushort;
using qortest::matEqual;
using qortest::matOf;

// The filter as stated: row y's vertical sums read the rows as they are when row y is filtered
// (rows above already written when filtering in place), then the horizontal sums with the border
// columns, then the normalisation of the kernel. Integer sums in 64 bits, reduced as the
// destination type does; float sums in the stated order.
template <typename ST, typename DT>
Mat reference(const Mat& src, int ddepth, bool normalize, int border, bool inPlace) {
  Mat work;
  src.copyTo(work);
  Mat out(src.rows, src.cols, CV_MAKE_TYPE(ddepth, src.channels()));
  const int rows = src.rows, cols = src.cols, cn = src.channels();
  std::vector<DT> row(size_t(cols) * cn);
  for (int y = 0; y < rows; ++y) {
    const Mat& from = inPlace ? work : src;
    auto value = [&](int r, int c, int k) -> ST {
      const int rr = outsidePos(r, rows, border), cc = outsidePos(c, cols, border);
      return rr < 0 || cc < 0 ? ST(0) : from.ptr<ST>(rr)[cc * cn + k];
    };
    for (int x = 0; x < cols; ++x)
      for (int k = 0; k < cn; ++k) {
        if constexpr (std::is_same<ST, float>::value) {
          float v[3];
          for (int d = -1; d <= 1; ++d) v[d + 1] = (value(y, x + d, k) + value(y - 1, x + d, k)) + value(y + 1, x + d, k);
          const float s = (v[0] + v[1]) + v[2];
          row[size_t(x) * cn + k] = normalize ? s * 0.11111111f : s;
        } else {
          int64_t s = 0;
          for (int d = -1; d <= 1; ++d)
            for (int e = -1; e <= 1; ++e) s += value(y + e, x + d, k);
          if (std::is_same<DT, int>::value) {
            const int32_t w = int32_t(uint32_t(uint64_t(s)));
            row[size_t(x) * cn + k] = DT(normalize ? w / 9 : w);
          } else {
            row[size_t(x) * cn + k] = DT(normalize ? s / 9 : s & (std::is_same<DT, uchar>::value ? 0xFF : 0xFFFF));
          }
        }
      }
    std::memcpy(out.ptr(y), row.data(), row.size() * sizeof(DT));
    if (inPlace) std::memcpy(work.ptr(y), row.data(), row.size() * sizeof(DT));
  }
  return out;
}

struct Pair {
  int sdepth, ddepth;
};

Mat referenceFor(const Pair& p, const Mat& src, bool normalize, int border, bool inPlace) {
  if (p.sdepth == CV_32F) return reference<float, float>(src, p.ddepth, normalize, border, inPlace);
  if (p.sdepth == CV_32S) return reference<int, int>(src, p.ddepth, normalize, border, inPlace);
  if (p.ddepth == CV_16U) return reference<uchar, ushort>(src, p.ddepth, normalize, border, inPlace);
  if (p.ddepth == CV_16S) return reference<uchar, short>(src, p.ddepth, normalize, border, inPlace);
  return reference<uchar, uchar>(src, p.ddepth, normalize, border, inPlace);
}

const Pair kPairs[] = {{CV_8U, CV_8U}, {CV_8U, CV_16U}, {CV_8U, CV_16S}, {CV_32S, CV_32S}, {CV_32F, CV_32F}};
const int kBorders[] = {qor::BORDER_REPLICATE, qor::BORDER_CONSTANT, qor::BORDER_REFLECT, qor::BORDER_WRAP,
                        qor::BORDER_REFLECT_101};

// Random images of every kernel, border type and normalisation, one and three channels, through a
// view of a wider image (so rows have gaps), into a separate destination and in place.
TEST(BoxFilter, MatchesTheRuleOverWidthsAndBorders) {
  // One-channel 8-bit rows of 32 and more keep their sums in registers, 16 at a time, and end
  // with 0 to 15 single values: 32, 33, 47, 48 and 67 meet every kind of end.
  std::vector<int> widths = qortest::kernelWidths();
  widths.insert(widths.end(), {47, 48});
  uint64_t seed = 1;
  for (const Pair& p : kPairs)
    for (int cn : {1, 3})
      for (int w : widths)
        for (int rows : {1, 2, 4}) {
          if (w == 0 || (cn == 3 && w > 17)) continue;
          Mat parent = qortest::randomMat(rows + 2, w + 5, CV_MAKE_TYPE(p.sdepth, cn), seed++);
          const Mat src = parent(qor::Rect(2, 1, w, rows));
          for (int border : kBorders)
            for (bool normalize : {false, true}) {
              SCOPED_TRACE(::testing::Message() << "depths " << p.sdepth << "->" << p.ddepth << " cn " << cn
                                                << " " << rows << "x" << w << " border " << border << " normalize "
                                                << normalize);
              Mat dst;
              qor::boxFilter3x3(src, dst, p.ddepth, normalize, border);
              EXPECT_TRUE(matEqual(dst, referenceFor(p, src, normalize, border, false)));
              if (p.sdepth != p.ddepth) continue;
              Mat copy;
              parent.copyTo(copy);
              Mat view = copy(qor::Rect(2, 1, w, rows));
              qor::boxFilter3x3(view, view, p.ddepth, normalize, border);
              EXPECT_TRUE(matEqual(view, referenceFor(p, src, normalize, border, true)));
            }
        }
}

// Rows beyond the fixed row table and rows beyond the fixed sum row take heap scratch.
TEST(BoxFilter, LargeScratchMatchesTheRule) {
  const struct {
    int rows, cols, type;
  } cases[] = {{1000, 3, CV_8UC1}, {2, 2100, CV_8UC1}, {3, 1000, CV_32SC1}, {2, 400, CV_32FC3}};
  uint64_t seed = 77;
  for (const auto& c : cases) {
    const Mat src = qortest::randomMat(c.rows, c.cols, c.type, seed++);
    const Pair p{CV_GET_DEPTH(c.type), CV_GET_DEPTH(c.type)};
    Mat dst;
    qor::boxFilter3x3(src, dst, p.ddepth, true, qor::BORDER_REFLECT_101);
    EXPECT_TRUE(matEqual(dst, referenceFor(p, src, true, qor::BORDER_REFLECT_101, false))) << c.rows << "x" << c.cols;
    Mat inPlace;
    src.copyTo(inPlace);
    qor::boxFilter3x3(inPlace, inPlace, p.ddepth, true, qor::BORDER_REFLECT_101);
    EXPECT_TRUE(matEqual(inPlace, referenceFor(p, src, true, qor::BORDER_REFLECT_101, true))) << c.rows << "x" << c.cols;
  }
}

TEST(BoxFilter, WorkedValues) {
  const struct {
    const char* what;
    Mat src;
    int ddepth;
    bool normalize, inPlace;
    int border;
    Mat want;
  } cases[] = {
      {"1x1 mean, reflect 101", matOf<uchar>(1, 1, {200}), CV_8U, true, false, qor::BORDER_REFLECT_101,
       matOf<uchar>(1, 1, {200})},
      {"1x1 mean, replicate", matOf<uchar>(1, 1, {7}), CV_8U, true, true, qor::BORDER_REPLICATE, matOf<uchar>(1, 1, {7})},
      {"1x1 sum wraps in 8U", matOf<uchar>(1, 1, {255}), CV_8U, false, false, qor::BORDER_REFLECT_101,
       matOf<uchar>(1, 1, {247})},
      {"1x1 sum into 16U", matOf<uchar>(1, 1, {255}), CV_16U, false, false, qor::BORDER_REFLECT_101,
       matOf<ushort>(1, 1, {2295})},
      {"column, separate", matOf<uchar>(3, 1, {9, 0, 0}), CV_8U, true, false, qor::BORDER_REFLECT_101,
       matOf<uchar>(3, 1, {3, 3, 0})},
      {"column, in place", matOf<uchar>(3, 1, {9, 0, 0}), CV_8U, true, true, qor::BORDER_REFLECT_101,
       matOf<uchar>(3, 1, {3, 1, 0})},
      {"centre, separate", matOf<uchar>(3, 3, {0, 0, 0, 0, 9, 0, 0, 0, 0}), CV_8U, true, false, qor::BORDER_REFLECT_101,
       matOf<uchar>(3, 3, {4, 2, 4, 2, 1, 2, 4, 2, 4})},
      {"centre, in place", matOf<uchar>(3, 3, {0, 0, 0, 0, 9, 0, 0, 0, 0}), CV_8U, true, true, qor::BORDER_REFLECT_101,
       matOf<uchar>(3, 3, {4, 2, 4, 2, 2, 2, 1, 1, 1})},
      {"32S sum -1 truncates to 0", matOf<int>(1, 1, {-1}), CV_32S, true, false, qor::BORDER_CONSTANT,
       matOf<int>(1, 1, {0})},
      {"32S sum -10 truncates to -1", matOf<int>(1, 1, {-10}), CV_32S, true, false, qor::BORDER_CONSTANT,
       matOf<int>(1, 1, {-1})},
      {"32S sum wraps", matOf<int>(1, 1, {INT32_MAX}), CV_32S, false, false, qor::BORDER_REPLICATE,
       matOf<int>(1, 1, {INT32_MAX - 8})},
      {"32F mean multiplies by the float nearest 1/9", matOf<float>(1, 1, {1.0f}), CV_32F, true, false,
       qor::BORDER_REPLICATE, matOf<float>(1, 1, {9.0f * 0.11111111f})},
  };
  for (const auto& c : cases) {
    Mat dst;
    if (c.inPlace) {
      c.src.copyTo(dst);
      qor::boxFilter3x3(dst, dst, c.ddepth, c.normalize, c.border);
    } else {
      qor::boxFilter3x3(c.src, dst, c.ddepth, c.normalize, c.border);
    }
    EXPECT_TRUE(matEqual(dst, c.want)) << c.what;
  }
}

TEST(BoxFilter, RefusesWhatItCannotFilter) {
  const Mat u8 = qortest::randomMat(4, 5, CV_8UC1, 3);
  const struct {
    const char* what;
    Mat src;
    int ddepth;
  } pairs[] = {{"16U to 16U", qortest::randomMat(4, 5, CV_16UC1, 4), CV_16U},
               {"8U to 32F", u8, CV_32F},
               {"no depth of its own", u8, -1}};
  for (const auto& p : pairs) {
    Mat dst;
    EXPECT_EQ(qortest::failedCheck([&] { qor::boxFilter3x3(p.src, dst, p.ddepth, true, qor::BORDER_REFLECT_101); }),
              "func != 0")
        << p.what;
    EXPECT_EQ(dst.size(), p.src.size()) << p.what << ": created before the kernel is chosen";
  }

  for (int border : {int(qor::BORDER_TRANSPARENT), qor::BORDER_REFLECT_101 | qor::BORDER_ISOLATED, 6}) {
    Mat dst(4, 5, CV_8UC1);
    dst = qor::Scalar(33);
    const qortest::Outcome o = qortest::outcomeOf([&] { qor::boxFilter3x3(u8, dst, CV_8U, true, border); });
    EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT) << border;
    EXPECT_EQ(o.message, "Unknown/unsupported border type") << border;
    EXPECT_TRUE(matEqual(dst, Mat(4, 5, CV_8UC1) = qor::Scalar(33))) << border << ": nothing written";
  }

  // Filtering in place into another depth would re-create the matrix being read.
  Mat same;
  u8.copyTo(same);
  EXPECT_EQ(qortest::failedCheck([&] { qor::boxFilter3x3(same, same, CV_16U, true, qor::BORDER_REFLECT_101); }),
            "&dst != &src || ddepth == sdepth");
  EXPECT_TRUE(matEqual(same, u8));

  // Nothing to filter: no border position is looked at.
  Mat empty(0, 5, CV_8UC1), dst;
  qor::boxFilter3x3(empty, dst, CV_8U, true, qor::BORDER_TRANSPARENT);
  EXPECT_TRUE(dst.empty());
}

}  // namespace
