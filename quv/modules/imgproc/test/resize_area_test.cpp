#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "quv/base/saturate.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/imgproc/resize_private.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Rect;
using qor::Rect4d;
using qor::Size;
using qor::uchar;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::matOf;
using qortest::randomMat;
using qortest::withDepth;

namespace {

// A float mean stored into T: integers by the library's rounding, floats as they are.
template <typename T>
T stored(float v) {
  if constexpr (std::is_floating_point<T>::value)
    return T(v);
  else
    return qor::saturate_cast<T>(v);
}

// Integer-factor means by the rule: (sum + 2) >> 2 for 2 x 2 cells of 1, 3 or 4 integer channels,
// the sum times the float scale for other full cells (groups of four added first for floats), the
// sum over the count for cells the source edge cuts, 0 for cells wholly outside.
template <typename T>
Mat areaFastRule(const Mat& src, int sx, int sy, Size dsize) {
  Mat want(dsize, src.type());
  const int cn = src.channels();
  const bool quarter = std::is_integral<T>::value && sx == 2 && sy == 2 && cn != 2;
  const float scale = 1.f / float(sx * sy);
  for (int dy = 0; dy < dsize.height; ++dy)
    for (int dx = 0; dx < dsize.width; ++dx)
      for (int k = 0; k < cn; ++k) {
        T& out = want.ptr<T>(dy)[dx * cn + k];
        const bool full = dy * sy + sy <= src.rows && dx < src.cols / sx;
        std::vector<T> v;
        for (int r = 0; r < sy && dy * sy + r < src.rows; ++r)
          for (int c = 0; c < sx && dx * sx + c < src.cols; ++c) v.push_back(src.ptr<T>(dy * sy + r)[(dx * sx + c) * cn + k]);
        if (v.empty()) {
          out = T(0);
        } else if (full && quarter) {
          out = T((int(v[0]) + int(v[1]) + int(v[2]) + int(v[3]) + 2) >> 2);
        } else if (full && std::is_integral<T>::value) {
          int64_t sum = 0;
          for (T x : v) sum += x;
          out = stored<T>(float(sum) * scale);
        } else if (full) {
          T sum = 0;
          size_t i = 0;
          for (; i + 4 <= v.size(); i += 4) sum += T(T(T(v[i] + v[i + 1]) + v[i + 2]) + v[i + 3]);
          for (; i < v.size(); ++i) sum += v[i];
          out = std::is_same<T, double>::value ? T(sum * double(scale)) : T(float(sum) * scale);
        } else {
          // Summed in the work type: exactly for integers, in float for float images.
          typedef typename std::conditional<std::is_integral<T>::value, int64_t, T>::type Sum;
          Sum sum = 0;
          for (T x : v) sum += x;
          out = stored<T>(float(sum) / float(v.size()));
        }
      }
  return want;
}

Mat areaFastRule(const Mat& src, int sx, int sy, Size dsize) {
  Mat want;
  withDepth(src.depth(), [&](auto tag) { want = areaFastRule<decltype(tag)>(src, sx, sy, dsize); });
  return want;
}

struct Weight {
  int s, d;
  float w;
};

int ceilOf(double v) {
  const int i = qor::roundHalfAway(v);
  return i < v ? i + 1 : i;
}

// The weights of count destination pixels of scale source pixels each over n source pixels.
std::vector<Weight> areaWeights(int n, int count, double scale) {
  std::vector<Weight> tab;
  for (int d = 0; d < count; ++d) {
    const double f1 = d * scale, f2 = f1 + scale, cw = std::min(scale, n - f1);
    int s1 = ceilOf(f1), s2 = int(std::floor(f2));
    s2 = std::min(s2, n - 1);
    s1 = std::min(s1, s2);
    if (s1 - f1 > 1e-3) tab.push_back({s1 - 1, d, float((s1 - f1) / cw)});
    for (int s = s1; s < s2; ++s) tab.push_back({s, d, float(1 / cw)});
    if (f2 - s2 > 1e-3) tab.push_back({s2, d, float(std::min(std::min(f2 - s2, 1.), cw) / cw)});
  }
  return tab;
}

// General area means by the rule: each source row of a destination row resampled across in table
// order, then weighted into the row's sum, first entry first.
template <typename T>
Mat areaRule(const Mat& src, double fx, double fy, Size dsize) {
  typedef typename std::conditional<std::is_same<T, double>::value, double, float>::type WT;
  Mat want(dsize, src.type());
  const int cn = src.channels();
  const std::vector<Weight> xs = areaWeights(ceilOf(dsize.width * fx), dsize.width, fx);
  const std::vector<Weight> ys = areaWeights(ceilOf(dsize.height * fy), dsize.height, fy);
  for (int dy = 0; dy < dsize.height; ++dy) {
    std::vector<WT> acc(size_t(dsize.width) * cn, WT(0));
    for (const Weight& y : ys) {
      if (y.d != dy) continue;
      std::vector<WT> line(acc.size(), WT(0));
      for (const Weight& x : xs)
        for (int c = 0; c < cn; ++c) line[x.d * cn + c] += WT(src.ptr<T>(y.s)[x.s * cn + c]) * WT(x.w);
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += WT(y.w) * line[i];
    }
    for (size_t i = 0; i < acc.size(); ++i) want.ptr<T>(dy)[i] = qor::saturate_cast<T>(acc[i]);
  }
  return want;
}

Mat areaRule(const Mat& src, double fx, double fy, Size dsize) {
  Mat want;
  withDepth(src.depth(), [&](auto tag) { want = areaRule<decltype(tag)>(src, fx, fy, dsize); });
  return want;
}

// A source whose first pixel sits at an odd byte address, so wide loads are unaligned.
Mat oddlyPlaced(int rows, int cols, int type, uint64_t seed) {
  static std::vector<Mat> parents;
  parents.push_back(randomMat(rows + 1, cols + 1, type, seed));
  return Mat(parents.back(), Rect(1, 1, cols, rows));
}

struct AreaTest : qortest::NoPendingError {};

}  // namespace

TEST_F(AreaTest, CellMeans) {
  const struct {
    const char* what;
    Mat src;
    int sx, sy;
    double want;
  } cases[] = {
      {"1 2 2 2", matOf<uchar>(2, 2, {1, 2, 2, 2}), 2, 2, 2},
      {"0 0 0 2", matOf<uchar>(2, 2, {0, 0, 0, 2}), 2, 2, 1},
      {"0 0 1 0", matOf<uchar>(2, 2, {0, 0, 1, 0}), 2, 2, 0},
      {"16S -1 -1 0 0", matOf<short>(2, 2, {-1, -1, 0, 0}), 2, 2, 0},
      {"16S two channels", matOf<short>(2, 2, {-1, 5, -1, 5, 0, 5, 0, 5}, 2), 2, 2, -1},
      {"2 x 1 of 1 2", matOf<uchar>(1, 2, {1, 2}), 2, 1, 2},
      {"16S 2 x 1 of -1 -2", matOf<short>(1, 2, {-1, -2}), 2, 1, -2},
      {"3 x 3 summing 40", matOf<uchar>(3, 3, {4, 4, 4, 4, 4, 4, 4, 4, 8}), 3, 3, 4},
      {"3 x 3 summing 41", matOf<uchar>(3, 3, {4, 4, 4, 4, 4, 4, 4, 4, 9}), 3, 3, 5},
      {"float 1 2 2 2", matOf<float>(2, 2, {1, 2, 2, 2}), 2, 2, 1.75},
      {"float 3 x 1 of ones", matOf<float>(1, 3, {1, 1, 1}), 3, 1, 1.0},
      {"double 3 x 1 of ones", matOf<double>(1, 3, {1, 1, 1}), 3, 1, 1.0000000298023224},
  };
  for (const auto& c : cases) {
    Mat dst(1, 1, c.src.type());
    qor::resizeAreaFast(c.src, dst, c.sx, c.sy);
    double got = 0;
    withDepth(dst.depth(), [&](auto tag) { got = double(dst.ptr<decltype(tag)>(0)[0]); });
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(AreaTest, CellsAtAndBeyondTheSourceEdge) {
  // Five columns in cells of two: the third cell holds column 4 alone, a fourth cell nothing.
  const Mat row = matOf<uchar>(1, 5, {10, 20, 30, 40, 51});
  Mat three(1, 3, CV_8UC1), four(1, 4, CV_8UC1);
  qor::resizeAreaFast(row, three, 2, 1);
  qor::resizeAreaFast(row, four, 2, 1);
  EXPECT_TRUE(matEqual(three, matOf<uchar>(1, 3, {15, 35, 51})));
  EXPECT_TRUE(matEqual(four, matOf<uchar>(1, 4, {15, 35, 51, 0})));
  // A band cut by the bottom edge averages what is there; a band below the last row is 0.
  const Mat col = matOf<qor::ushort>(5, 1, {1, 2, 3, 4, 1000});
  Mat dst(3, 1, CV_16UC1);
  qor::resizeAreaFast(col, dst, 1, 2);
  EXPECT_TRUE(matEqual(dst, matOf<qor::ushort>(3, 1, {2, 4, 1000})));
  Mat deeper(5, 1, CV_16UC1);
  qor::resizeAreaFast(col, deeper, 1, 2);
  EXPECT_TRUE(matEqual(deeper, matOf<qor::ushort>(5, 1, {2, 4, 1000, 0, 0})));
}

TEST_F(AreaTest, IntegerFactorsMatchTheRule) {
  const int types[] = {CV_8UC1,  CV_8UC2,  CV_8UC3,  CV_8UC4,  CV_16UC1, CV_16UC3, CV_16UC4,
                       CV_16SC1, CV_16SC2, CV_16SC4, CV_32FC1, CV_32FC3, CV_64FC1, CV_64FC2};
  const struct {
    int sx, sy, cols, rows;  // source size; the destination is the rule's count of cells
    int dcols, drows;
  } cases[] = {{2, 2, 70, 6, 35, 3}, {2, 2, 66, 5, 33, 3}, {3, 3, 31, 9, 11, 3}, {2, 1, 9, 2, 5, 3},
               {1, 3, 4, 7, 4, 3},   {4, 2, 33, 4, 9, 2},  {5, 7, 10, 14, 2, 2}};
  uint64_t seed = 500;
  for (int type : types)
    for (const auto& c : cases) {
      const Mat src = oddlyPlaced(c.rows, c.cols, type, seed++);
      Mat dst(c.drows, c.dcols, type);
      qor::resizeAreaFast(src, dst, c.sx, c.sy);
      EXPECT_TRUE(matEqual(dst, areaFastRule(src, c.sx, c.sy, dst.size())))
          << "type " << type << " factors " << c.sx << "x" << c.sy << " cols " << c.cols;
    }
}

TEST_F(AreaTest, HalvingRowsOfEveryWidth) {
  // The vector stretch and the scalar end meet at every place of a step, for the halving the
  // resize front end sends there, from aligned and unaligned sources.
  uint64_t seed = 700;
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16SC1, CV_16UC4, CV_16SC4})
    for (int w = 1; w <= 35; ++w)
      for (bool odd : {false, true}) {
        const Mat src = odd ? oddlyPlaced(4, 2 * w, type, seed++) : randomMat(4, 2 * w, type, seed++);
        Mat dst;
        qor::resize(src, dst, Size(w, 2), 0, 0, qor::INTER_LINEAR);
        EXPECT_TRUE(matEqual(dst, areaFastRule(src, 2, 2, Size(w, 2)))) << "type " << type << " width " << w;
      }
}

TEST_F(AreaTest, FrontEndSendsWholeFactorsHere) {
  const Mat src = randomMat(30, 45, CV_8UC3, 801);
  Mat dst;
  qor::resize(src, dst, Size(15, 10), 0, 0, qor::INTER_AREA);
  EXPECT_TRUE(matEqual(dst, areaFastRule(src, 3, 3, Size(15, 10))));
  // An exact halving from an integer origin inside the source uses the blocks from there.
  qor::resize(src, dst, Rect4d(3, 1, 40, 26), Size(20, 13), qor::INTER_LINEAR);
  EXPECT_TRUE(matEqual(dst, areaFastRule(Mat(src, Rect(3, 1, 40, 26)), 2, 2, Size(20, 13))));
}

TEST_F(AreaTest, GeneralAreaWorkedValues) {
  Mat two(1, 2, CV_8UC1);
  qor::resizeArea(matOf<uchar>(1, 5, {10, 20, 30, 40, 50}), two, 2.5, 1);
  EXPECT_TRUE(matEqual(two, matOf<uchar>(1, 2, {18, 42})));
  Mat one(1, 1, CV_8UC1);
  qor::resizeArea(matOf<uchar>(1, 2, {2, 3}), one, 2, 1);
  EXPECT_EQ(one.at<uchar>(0, 0), 3);
  Mat s16(1, 1, CV_16SC1);
  qor::resizeArea(matOf<short>(1, 2, {-1, 0}), s16, 2, 1);
  EXPECT_EQ(s16.at<short>(0, 0), -1);

  // Each source column alone shows its weights; a share of 0.001 or less is left out.
  const double f = 3.0004;
  const float w1 = float(1 / f), col3 = float((4 - f) / f), col6 = float((7 - 2 * f) / f);
  const float col9 = float((2 * f + f - 9) / f);
  const float want[10][3] = {{w1, 0, 0}, {w1, 0, 0}, {w1, 0, 0},    {0, col3, 0}, {0, w1, 0},
                             {0, w1, 0}, {0, 0, col6}, {0, 0, w1}, {0, 0, w1},   {0, 0, col9}};
  for (int k = 0; k < 10; ++k) {
    Mat unit(1, 10, CV_32FC1);
    unit = qor::Scalar(0);
    unit.at<float>(0, k) = 1;
    Mat dst(1, 3, CV_32FC1);
    qor::resizeArea(unit, dst, f, 1);
    for (int d = 0; d < 3; ++d) EXPECT_EQ(dst.at<float>(0, d), want[k][d]) << "column " << k << " into " << d;
  }
}

TEST_F(AreaTest, GeneralAreaMatchesTheRule) {
  // Rows of 1 to 13 floats cross the four-value vector steps of the accumulator at every place.
  const int types[] = {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4, CV_16UC1, CV_16SC3, CV_32FC1, CV_32FC4, CV_64FC1, CV_64FC3};
  const struct {
    int cols, rows;
    double fx, fy;
    int dcols, drows;
  } cases[] = {{8, 5, 2.5, 1.5, 3, 3},     {11, 6, 1.1, 1.7, 9, 3},  {13, 4, 1.3, 1, 10, 4},
               {40, 9, 3.0004, 2.25, 13, 4}, {7, 7, 7, 3.5, 1, 2},  {9, 9, 1.8, 1.8, 5, 5}};
  uint64_t seed = 900;
  for (int type : types)
    for (const auto& c : cases) {
      const Mat src = oddlyPlaced(c.rows, c.cols, type, seed++);
      Mat dst(c.drows, c.dcols, type);
      qor::resizeArea(src, dst, c.fx, c.fy);
      EXPECT_TRUE(matEqual(dst, areaRule(src, c.fx, c.fy, dst.size())))
          << "type " << type << " fx " << c.fx << " fy " << c.fy;
    }
  // Through the front end: factors 2.6 and 1.5 of the whole source.
  const Mat src = randomMat(30, 52, CV_8UC1, 999);
  Mat dst;
  qor::resize(src, dst, Size(20, 20), 0, 0, qor::INTER_AREA);
  EXPECT_TRUE(matEqual(dst, areaRule(src, 1 / (20 / 52.0), 1 / (20 / 30.0), Size(20, 20))));
}

TEST_F(AreaTest, GeneralAreaReadsNothingPastTheCoveredPixels) {
  // Columns and rows past ceil(dst size x factor) hold NaN: none may reach a destination value.
  Mat src(9, 12, CV_32FC1);
  src = qor::Scalar(std::numeric_limits<double>::quiet_NaN());
  Mat covered(src, Rect(0, 0, 8, 7));
  qortest::fillRandom(covered, 5);
  Mat dst(4, 5, CV_32FC1);
  qor::resizeArea(src, dst, 1.5, 1.7);
  for (int y = 0; y < dst.rows; ++y)
    for (int x = 0; x < dst.cols; ++x) EXPECT_FALSE(std::isnan(dst.at<float>(y, x))) << y << "," << x;
}

TEST_F(AreaTest, RefusedDepthsAndChannels) {
  Mat dst(2, 2, CV_8UC(5));
  EXPECT_EQ(failedCheck([&] { qor::resizeArea(randomMat(5, 5, CV_8UC(5), 1), dst, 2.5, 2.5); }),
            "func != 0 && cn <= 4");
  Mat s8(2, 2, CV_8SC1), s32(2, 2, CV_32SC1);
  EXPECT_EQ(failedCheck([&] { qor::resizeArea(randomMat(5, 5, CV_8SC1, 2), s8, 2.5, 2.5); }), "func != 0 && cn <= 4");
  EXPECT_EQ(failedCheck([&] { qor::resizeAreaFast(randomMat(4, 4, CV_32SC1, 3), s32, 2, 2); }), "func != 0");
  // Through the front end, 8S and 32S fail for area requests too.
  Mat out;
  EXPECT_EQ(failedCheck([&] { qor::resize(randomMat(10, 10, CV_8SC1, 4), out, Size(4, 4), 0, 0, qor::INTER_AREA); }),
            "func != 0 && cn <= 4");
}

TEST_F(AreaTest, ResultsDoNotDependOnTheStripeCount) {
  const Mat src = randomMat(1030, 2050, CV_8UC1, 1001);
  const struct {
    Size dsize;
    int code;
  } cases[] = {{{1025, 515}, qor::INTER_LINEAR}, {{1000, 600}, qor::INTER_AREA}};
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
    EXPECT_TRUE(matEqual(one, eight)) << c.dsize.width;
  }
}
