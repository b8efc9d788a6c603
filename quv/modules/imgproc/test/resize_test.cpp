/*
 * Checks qor::resize against reference images built one value at a time from the sampling rules,
 * and against a few results worked by hand. linearRule and nearestRule both take their source
 * positions from sourceAt, so the routine has to land on the same fractions as they do. One table
 * of geometries drives the main bilinear and nearest tests. The others cover cases that leave
 * plain sampling, such as the averaging 2x reduction, the copy at equal size and the refusals.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Rect4d;
using qor::Size;
using qor::uchar;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::outcomeOf;
using qortest::randomMat;
using qortest::withDepth;

namespace {

// Source coordinate of destination index d: the rectangle's start plus d source pixels per
// destination pixel, with the factor formed as the resize forms it.
double sourceAt(double start, double extent, int dextent, int d) {
  // The reciprocal of a quotient rounds twice and can differ in its last bit from extent /
  // dextent. Near a whole number that bit can change a caller's floor, so the shorter form is not
  // an equal replacement.
  const double inv = dextent / extent, scale = 1 / inv;
  return start + d * scale;
}

// floor(v / 2048).
int64_t floorDiv2048(int64_t v) { return int64_t(std::floor(double(v) / 2048)); }

// Bilinear by the rule, each channel value on its own and in 64-bit arithmetic.
template <typename T>
Mat linearRule(const Mat& src, const Rect4d& r, Size dsize) {
  Mat want(dsize, src.type());
  const int cn = src.channels();
  for (int dy = 0; dy < dsize.height; ++dy) {
    const double fy = std::min(sourceAt(r.y, r.height, dsize.height, dy), double(src.rows - 1));
    // Stopping at rows - 2 guarantees a row below the base row. For a one-row source the outer max
    // turns -1 back into 0, and S1 then equals S0.
    const int sy = std::max(std::min(int(std::floor(fy)), src.rows - 2), 0);
    const int64_t beta = std::lround((fy - sy) * 2048);
    const T* S0 = src.ptr<T>(sy);
    const T* S1 = src.ptr<T>(src.rows > 1 ? sy + 1 : sy);
    for (int dx = 0; dx < dsize.width; ++dx) {
      // Enlarging 9 columns to 13 sends column 12 to 12 * 9 / 13 = 8.31, clamped to 8. The base
      // column is then 7 and alpha is 2048, which yields exactly source column 8.
      const double fx = std::min(sourceAt(r.x, r.width, dsize.width, dx), double(src.cols - 1));
      const int sx = std::max(std::min(int(std::floor(fx)), src.cols - 2), 0);
      const int sx1 = src.cols > 1 ? sx + 1 : sx;
      const int64_t alpha = std::lround((fx - sx) * 2048);
      for (int c = 0; c < cn; ++c) {
        const int64_t a = S0[sx * cn + c], b = S0[sx1 * cn + c], cc = S1[sx * cn + c], d = S1[sx1 * cn + c];
        // Each interpolation is floored on its own, the horizontal pairs first, so one merged
        // weighted sum would give other values. For 32-bit depths b - a alone can reach 2^32 - 1.
        const int64_t t0 = a + floorDiv2048((b - a) * alpha), t1 = cc + floorDiv2048((d - cc) * alpha);
        // The cast loses nothing: with weights from 0 to 2048 each floored step stays between its
        // two inputs, so no saturation is needed.
        want.ptr<T>(dy)[dx * cn + c] = T(t0 + floorDiv2048((t1 - t0) * beta));
      }
    }
  }
  return want;
}

// Chooses the element type from the run-time depth through the type of the tag. The explicit
// template argument selects the template above, so this overload does not call itself.
Mat linearRule(const Mat& src, const Rect4d& r, Size dsize) {
  Mat want;
  withDepth(src.depth(), [&](auto tag) { want = linearRule<decltype(tag)>(src, r, dsize); });
  return want;
}

// Nearest neighbour by the rule: whole elements.
Mat nearestRule(const Mat& src, const Rect4d& r, Size dsize) {
  Mat want(dsize, src.type());
  const size_t esz = src.elemSize();
  for (int dy = 0; dy < dsize.height; ++dy) {
    const int sy = std::min(int(std::floor(sourceAt(r.y, r.height, dsize.height, dy))), src.rows - 1);
    for (int dx = 0; dx < dsize.width; ++dx) {
      // Positions are floored, not rounded to the closest pixel: 9 columns reduced to 4 give 0,
      // 2.25, 4.5 and 6.75, which read columns 0, 2, 4 and 6.
      const int sx = std::min(int(std::floor(sourceAt(r.x, r.width, dsize.width, dx))), src.cols - 1);
      std::memcpy(want.ptr(dy) + dx * esz, src.ptr(sy) + sx * esz, esz);
    }
  }
  return want;
}

Rect4d whole(const Mat& m) { return Rect4d(0, 0, m.cols, m.rows); }

// Source sizes, rectangles and destination sizes that reach every stretch of the row kernels:
// upscales, ratios whose 8-value blocks fit 16- and 32-byte windows or neither, sub-pixel
// rectangles, one-pixel sources, rows exactly one window long.
struct Geometry {
  Size ssize;
  Rect4d rect;  // width 0: the whole source
  Size dsize;
};
// The 39x5 rectangle keeps its size but starts at 0.5, so it must interpolate instead of copy. The
// last entry is an exact 2x reduction, which the bilinear test skips and the nearest test keeps.
const Geometry kGeometries[] = {
    {{53, 9}, {}, {33, 6}},   {{13, 7}, {}, {41, 15}},  {{61, 5}, {}, {24, 4}},
    {{97, 6}, {}, {19, 3}},   {{40, 12}, {3.25, 1.5, 30.3, 8.7}, {27, 7}},
    {{1, 9}, {}, {5, 4}},     {{9, 1}, {}, {4, 5}},     {{1, 1}, {}, {3, 2}},
    {{40, 5}, {0.5, 0, 39, 5}, {39, 5}},               {{16, 4}, {}, {20, 3}},
    {{200, 3}, {1.75, 0.25, 150.5, 2.5}, {37, 2}},     {{30, 4}, {0, 0, 30, 4}, {15, 2}},
};

// Five 8-bit channels are absent because bilinear resizing refuses them, as the Refusals test
// expects. A type added here needs a bilinear function.
const int kLinearTypes[] = {CV_8UC1,  CV_8UC2,  CV_8UC3,  CV_8UC4,  CV_8SC1,  CV_8SC3,  CV_8UC(6), CV_8SC(8),
                            CV_16UC1, CV_16SC1, CV_16UC2, CV_16SC3, CV_16UC4, CV_32SC1, CV_32SC2};

struct ResizeTest : qortest::NoPendingError {};

}  // namespace

TEST_F(ResizeTest, BilinearMatchesTheRuleForEveryKernel) {
  uint64_t seed = 100;
  for (int type : kLinearTypes)
    for (const Geometry& g : kGeometries) {
      // randomMat takes rows first, Size takes width first. The seed advances before the skip
      // below, so a skipped geometry does not shift later seeds.
      const Mat src = randomMat(g.ssize.height, g.ssize.width, type, seed++);
      const Rect4d r = g.rect.width > 0 ? g.rect : whole(src);
      // The whole-source 2x case of the list is the exact halving: it averages and is tested apart.
      if (g.rect.width > 0 && r.width == 2 * g.dsize.width && r.height == 2 * g.dsize.height) continue;
      Mat dst;
      qor::resize(src, dst, r, g.dsize, qor::INTER_LINEAR);
      EXPECT_TRUE(matEqual(dst, linearRule(src, r, g.dsize)))
          << "type " << type << " " << g.ssize.width << "x" << g.ssize.height << " -> " << g.dsize.width << "x"
          << g.dsize.height;
    }
}

TEST_F(ResizeTest, BilinearRowsOfEveryWidth) {
  // Destination rows ending at each place of a block of 8 values, for 8-bit rows of 1 to 4
  // channels, from a source whose rows are and are not a window long.
  for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4, CV_8SC1})
    for (int scols : {20, 50})
      for (int w = 1; w <= 34; ++w) {
        const Mat src = randomMat(4, scols, type, uint64_t(w * 7 + scols));
        // The samples stay clear of the edge clamp at every width tried: with 34 columns from 20
        // the last position is 0.375 + 33 * 18.5 / 34 = 18.33, which still has a right neighbour.
        const Rect4d r(0.375, 0.5, scols - 1.5, 3.25);
        Mat dst;
        qor::resize(src, dst, r, Size(w, 3), qor::INTER_LINEAR);
        EXPECT_TRUE(matEqual(dst, linearRule(src, r, Size(w, 3)))) << "type " << type << " width " << w;
      }
}

TEST_F(ResizeTest, BilinearOfExtremeValuesKeepsEachChannelApart) {
  // Neighbours at the ends of their range: products that overflow 32 bits for 32-bit values,
  // borrows that would cross into the next channel for packed 8-bit values.
  for (int type : {CV_32SC1, CV_32SC2, CV_8UC2, CV_8UC4, CV_16UC1, CV_16SC3}) {
    Mat src(3, 9, type);
    const size_t n = size_t(src.cols) * src.channels();
    for (int y = 0; y < src.rows; ++y)
      for (size_t i = 0; i < n; ++i) {
        // i counts channel values, not pixels. With an odd channel count horizontal neighbours are
        // opposite extremes; with two or four channels they are equal, and the contrast lies
        // between adjacent channels and between rows.
        const bool hi = (i + y) % 2 == 0;
        withDepth(src.depth(), [&](auto tag) {
          typedef decltype(tag) T;
          src.ptr<T>(y)[i] = hi ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        });
      }
    for (const Rect4d& r : {Rect4d(0.3, 0.6, 8, 2), Rect4d(0, 0, 9, 3)}) {
      Mat dst;
      qor::resize(src, dst, r, Size(13, 4), qor::INTER_LINEAR);
      EXPECT_TRUE(matEqual(dst, linearRule(src, r, Size(13, 4)))) << type;
    }
  }
}

TEST_F(ResizeTest, PackedTwoAndFourChannelPlanesEqualTheirChannelsResizedApart) {
  for (int type : {CV_8UC2, CV_8UC4}) {
    const Mat plane = randomMat(24, 64, type, uint64_t(type));
    std::vector<Mat> channels;
    qor::split(plane, channels);
    for (Size dsize : {Size(41, 13), Size(100, 40), Size(32, 24)}) {
      Mat packed;
      qor::resize(plane, packed, dsize, 0, 0, qor::INTER_LINEAR);
      for (int c = 0; c < plane.channels(); ++c) {
        Mat alone;
        qor::resize(channels[c], alone, dsize, 0, 0, qor::INTER_LINEAR);
        int bad = 0;
        for (int y = 0; y < dsize.height; ++y)
          for (int x = 0; x < dsize.width; ++x) bad += packed.ptr(y)[x * plane.channels() + c] != alone.at<uchar>(y, x);
        EXPECT_EQ(bad, 0) << "type " << type << " channel " << c << " size " << dsize.width;
      }
    }
  }
}

TEST_F(ResizeTest, HalfPixelShiftIsTheFloorMeanOfNeighbours) {
  const Mat a = qortest::matOf<uchar>(1, 4, {0, 1, 3, 10});
  Mat dst;
  // Samples fall at 0.5, 1.5 and 2.5, giving 0 + floor(0.5) = 0, 1 + 1 = 2 and 3 + floor(3.5) = 6.
  // The falling pair below gives 1 + floor(-0.5) = 0, where truncation would leave 1.
  qor::resize(a, dst, Rect4d(0.5, 0, 3, 1), Size(3, 1), qor::INTER_LINEAR);
  EXPECT_TRUE(matEqual(dst, qortest::matOf<uchar>(1, 3, {0, 2, 6})));
  const Mat b = qortest::matOf<uchar>(1, 2, {1, 0});
  qor::resize(b, dst, Rect4d(0.5, 0, 1, 1), Size(1, 1), qor::INTER_LINEAR);
  EXPECT_EQ(dst.at<uchar>(0, 0), 0);
}

TEST_F(ResizeTest, ExactHalvingAveragesBlocksAndOtherRatiosSampleFromTheCorner) {
  const Mat src = randomMat(48, 64, CV_8UC1, 21);
  Mat half;
  qor::resize(src, half, Size(32, 24), 0, 0, qor::INTER_LINEAR);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      const int sum = src.at<uchar>(2 * y, 2 * x) + src.at<uchar>(2 * y, 2 * x + 1) + src.at<uchar>(2 * y + 1, 2 * x) +
                      src.at<uchar>(2 * y + 1, 2 * x + 1);
      // Halves round up: a block summing to 6 gives (6 + 2) >> 2 = 2. Bilinear sampling at this
      // ratio would have zero fractions and return only the top-left pixel of each block.
      ASSERT_EQ(half.at<uchar>(y, x), (sum + 2) >> 2) << y << "," << x;
    }
  Mat third;
  // 64 / 1.5 = 42.67 becomes 43. The reference below therefore steps by 64 / 43, not by 1.5: the
  // whole source is spread over the rounded size.
  qor::resize(src, third, Size(0, 0), 1 / 1.5, 1 / 1.5, qor::INTER_LINEAR);
  EXPECT_EQ(third.size(), Size(43, 32));
  EXPECT_EQ(third.at<uchar>(0, 0), src.at<uchar>(0, 0));
  EXPECT_TRUE(matEqual(third, linearRule(src, whole(src), Size(43, 32))));
  // From a half-pixel origin the halving samples bilinearly.
  Mat shifted;
  qor::resize(src, shifted, Rect4d(0.5, 0, 62, 48), Size(31, 24), qor::INTER_LINEAR);
  EXPECT_TRUE(matEqual(shifted, linearRule(src, Rect4d(0.5, 0, 62, 48), Size(31, 24))));
}

TEST_F(ResizeTest, NearestCopiesWholeElementsOfEverySize) {
  // 1 to 16 bytes, with and without a dedicated copy.
  const int types[] = {CV_8UC1, CV_8UC2,  CV_8UC3,  CV_32SC1,   CV_8UC(5), CV_16UC3,
                       CV_32SC2, CV_16SC(5), CV_32SC3, CV_32SC4};
  uint64_t seed = 300;
  for (int type : types)
    for (const Geometry& g : kGeometries) {
      const Mat src = randomMat(g.ssize.height, g.ssize.width, type, seed++);
      const Rect4d r = g.rect.width > 0 ? g.rect : whole(src);
      Mat dst;
      qor::resize(src, dst, r, g.dsize, qor::INTER_NEAREST);
      EXPECT_TRUE(matEqual(dst, nearestRule(src, r, g.dsize))) << "type " << type << " -> " << g.dsize.width;
    }
}

TEST_F(ResizeTest, FactorsGiveTheSizeAndTheSourcePartThatMapsOntoIt) {
  const Mat src = randomMat(75, 101, CV_8UC1, 31);
  Mat byFactors, byRect;
  qor::resize(src, byFactors, Size(), 0.5, 0.5, qor::INTER_LINEAR);
  // 50.5 and 37.5 become 51 and 38, whereas rounding halves to even would give 50 for the first.
  // The step is then 101 / 51, so this is not an exact halving.
  EXPECT_EQ(byFactors.size(), Size(51, 38));
  qor::resize(src, byRect, Rect4d(0, 0, 101, 75), Size(51, 38), qor::INTER_LINEAR);
  EXPECT_TRUE(matEqual(byFactors, byRect));
  // A given size overrides the factors.
  Mat sized;
  qor::resize(src, sized, Size(40, 30), 7, 7, qor::INTER_NEAREST);
  EXPECT_TRUE(matEqual(sized, nearestRule(src, whole(src), Size(40, 30))));
}

TEST_F(ResizeTest, SameSizeFromAnIntegerOriginIsACopyWhateverTheCode) {
  const Mat src = randomMat(10, 12, CV_16SC3, 41);
  Mat dst;
  // The Refusals test sees code 7 rejected at another size. Success here means the equal-size copy
  // is chosen before the code is examined.
  qor::resize(src, dst, Rect4d(2, 3, 7, 5), Size(7, 5), 7);
  EXPECT_TRUE(matEqual(dst, Mat(src, qor::Rect(2, 3, 7, 5))));
  EXPECT_NE(dst.data, src.data);
}

TEST_F(ResizeTest, AreaWithAnEnlargementIsBilinear) {
  const Mat src = randomMat(9, 20, CV_8UC3, 51);
  Mat area, linear;
  // The width halves while the height grows from 9 to 14: growth in one direction is enough.
  qor::resize(src, area, Size(10, 14), 0, 0, qor::INTER_AREA);
  qor::resize(src, linear, Size(10, 14), 0, 0, qor::INTER_LINEAR);
  EXPECT_TRUE(matEqual(area, linear));
}

TEST_F(ResizeTest, ResultsDoNotDependOnTheStripeCount) {
  const Mat src = randomMat(700, 1100, CV_8UC1, 61);
  const struct {
    Size dsize;
    int code;
  } cases[] = {{{1024, 576}, qor::INTER_LINEAR}, {{1024, 600}, qor::INTER_NEAREST}, {{550, 350}, qor::INTER_LINEAR}};
  // The cases take three routes: bilinear, nearest and, for 1100x700 to 550x350, the averaging
  // halving.
  for (const auto& c : cases) {
    Mat one, eight;
    {
      qortest::ScopedCpuCount cpus(1);
      qor::resize(src, one, c.dsize, 0, 0, c.code);
    }
    {
      qortest::ScopedCpuCount cpus(8);
      qor::resize(src, eight, c.dsize, 0, 0, c.code);
    }
    EXPECT_TRUE(matEqual(one, eight)) << c.dsize.width << " code " << c.code;
  }
}

TEST_F(ResizeTest, Refusals) {
  const Mat u8 = randomMat(6, 8, CV_8UC1, 71);
  const Mat f32 = randomMat(6, 8, CV_32FC1, 72);
  const Mat five = randomMat(6, 8, CV_8UC(5), 73);
  const Mat s8 = randomMat(6, 8, CV_8SC1, 74);
  const Mat s32 = randomMat(6, 8, CV_32SC1, 75);
  const Mat empty;
  // Expected texts are compared whole, so rewording a condition in resize means changing it here
  // too. Extents of -5 and -5 multiply to a positive area of 25, which leaves inSize to refuse
  // them.
  const char* const kRect = "srect.area() > 0 && srect.inSize(ssize.cast<double>())";
  const struct {
    const char* what;
    std::function<void(Mat&)> call;
    const char* text;
  } cases[] = {
      {"empty source", [&](Mat& d) { qor::resize(empty, d, Size(2, 2)); }, "ssize.area() > 0"},
      {"no size, no factors", [&](Mat& d) { qor::resize(u8, d, Size(), 0, 0.5); },
       "dsize.area() > 0 || (inv_scale_x > 0 && inv_scale_y > 0)"},
      {"factors too small", [&](Mat& d) { qor::resize(u8, d, Size(), 1e-3, 1e-3); }, "dsize.area() > 0"},
      {"float", [&](Mat& d) { qor::resize(f32, d, Size(3, 3)); }, "depth < CV_32F"},
      {"empty destination", [&](Mat& d) { qor::resize(u8, d, whole(u8), Size(0, 4)); },
       "ssize.area() > 0 && dsize.area() > 0"},
      {"rectangle outside", [&](Mat& d) { qor::resize(u8, d, Rect4d(1, 0, 7.5, 6), Size(3, 3)); }, kRect},
      {"empty rectangle", [&](Mat& d) { qor::resize(u8, d, Rect4d(1, 1, 0, 3), Size(3, 3)); }, kRect},
      {"negative extents", [&](Mat& d) { qor::resize(u8, d, Rect4d(1, 1, -5, -5), Size(3, 3), qor::INTER_NEAREST); },
       kRect},
      {"NaN corner", [&](Mat& d) { qor::resize(u8, d, Rect4d(NAN, 0, 2, 2), Size(3, 3)); }, kRect},
      {"five channels bilinear", [&](Mat& d) { qor::resize(five, d, Size(5, 5)); }, "func != 0"},
      {"8S exact halving", [&](Mat& d) { qor::resize(s8, d, Size(4, 3)); }, "func != 0"},
      {"32S exact halving", [&](Mat& d) { qor::resize(s32, d, Size(4, 3)); }, "func != 0"},
      {"area from an offset", [&](Mat& d) { qor::resize(u8, d, Rect4d(1, 0, 6, 6), Size(4, 4), qor::INTER_AREA); },
       "is_int_offset && isoffset == Point(0, 0)"},
  };
  for (const auto& c : cases) {
    Mat dst;
    EXPECT_EQ(failedCheck([&] { c.call(dst); }), c.text) << c.what;
  }
  Mat dst;
  const qortest::Outcome o = outcomeOf([&] { qor::resize(u8, dst, Size(5, 5), 0, 0, 7); });
  EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT);
  EXPECT_EQ(o.message, "Unknown interpolation method");
  // The destination is already resized when the method is rejected, so dst does not keep its
  // earlier state after this error.
  EXPECT_EQ(dst.size(), Size(5, 5));
  // Other ratios of 8S and 32S sample bilinearly.
  qor::resize(s8, dst, Size(5, 3));
  // Going from 8x6 to 5x3 halves only the height, so it is not the refused exact halving.
  EXPECT_TRUE(matEqual(dst, linearRule(s8, whole(s8), Size(5, 3))));
  qor::resize(s32, dst, Size(4, 4));
  EXPECT_TRUE(matEqual(dst, linearRule(s32, whole(s32), Size(4, 4))));
}
