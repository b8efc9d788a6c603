/*
 * Checks the counting, smoothing, normalising, comparison and back-projection of 2048-bin colour
 * histograms against plain scalar references and hand-worked values. A histogram is one row of
 * 2048 ints, a flattened 16 x 16 x 8 cube in which blue varies slowest and red fastest. The
 * helpers convert between that row and a vector, so references work on vectors while the library
 * calls get matrices. Expected values are exact, since integer truncation at every step is part of
 * what is tested.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "color_fixtures.hpp"
#include "quv/base/numeric.hpp"
#include "quv/imgproc/histogram.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using colortest::GuardedMat;
using colortest::randomView;
using colortest::rowWidths;
using qortest::matEqual;
using qortest::outcomeOf;
using qortest::packedCopy;

namespace {

struct Hist : qortest::NoPendingError {};

// Blue and green keep 4 bits and red keeps 3, so the result runs from 0 to 15·128 + 15·8 + 7 =
// 2047.
int binOf(const uchar* p) { return (p[0] >> 4) * 128 + (p[1] >> 4) * 8 + (p[2] >> 5); }

// Returns a copy, so a test can go on using the counts after the same matrix has been filled
// again. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::vector<int> bins(const Mat& hist) {
  EXPECT_EQ(hist.type(), CV_32SC1);
  EXPECT_EQ(hist.size(), Size(2048, 1));
  return std::vector<int>(hist.ptr<int>(), hist.ptr<int>() + 2048);
}

std::vector<int> countReference(const Mat& img, const Mat& mask) {
  std::vector<int> h(2048, 0);
  // Rows are reached through ptr(y), so a view whose rows are not adjacent in memory is counted
  // correctly. A mask without data counts every pixel; otherwise any nonzero mask value counts its
  // pixel once.
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x)
      if (!mask.data || mask.at<uchar>(y, x)) h[binOf(img.ptr(y) + 3 * x)]++;
  return h;
}

// The inverse of bins. The vector must not hold more than 2048 entries, because all of it is
// copied into the row.
Mat histOf(const std::vector<int>& b) {
  Mat h(1, 2048, CV_32SC1);
  std::copy(b.begin(), b.end(), h.ptr<int>());
  return h;
}

// A row of n pixels, each (b, g, r).
Mat colourRow(int n, uchar b, uchar g, uchar r) {
  Mat m(1, n, CV_8UC3);
  // The commas join the three stores into one loop body.
  for (int x = 0; x < n; ++x) m.ptr(0)[3 * x] = b, m.ptr(0)[3 * x + 1] = g, m.ptr(0)[3 * x + 2] = r;
  return m;
}

TEST_F(Hist, CountsMatchTheBinRuleWithAndWithoutMask) {
  uint64_t seed = 1;
  for (int w : rowWidths()) {
    SCOPED_TRACE(testing::Message() << "width " << w);
    const GuardedMat img = randomView(3, w, CV_8UC3, seed++);
    GuardedMat mask = randomView(3, w, CV_8UC1, seed++);
    const Mat packedImg = packedCopy(img.view), packedMask = packedCopy(mask.view);
    // Views and packed copies are paired in all four combinations, since the image and the mask
    // can each be continuous or not, independently of the other.
    for (const Mat& i : {img.view, packedImg}) {
      Mat hist;
      calcColorHist(i, hist, Mat(), false, false);
      EXPECT_EQ(bins(hist), countReference(i, Mat()));
      for (const Mat& m : {mask.view, packedMask}) {
        // hist still holds the previous counts here, so the call has to start again from zero
        // instead of adding to them.
        calcColorHist(i, hist, m, false, false);
        EXPECT_EQ(bins(hist), countReference(i, m)) << i.isContinuous() << m.isContinuous();
      }
    }
  }
}

TEST_F(Hist, BinsOfWorkedPixels) {
  struct Case {
    uchar b, g, r;
    int bin;
  };
  // The cases sit on bin edges: 15 is the last blue or green value of bin 0 and 16 the first of
  // bin 1, while red changes bin at 32. For (17, 33, 100) the parts are 1, 2 and 3, giving 128 +
  // 16 + 3 = 147.
  const Case cases[] = {{255, 255, 255, 2047}, {0, 0, 0, 0}, {16, 0, 0, 128}, {0, 16, 0, 8}, {0, 0, 32, 1},
                        {15, 15, 31, 0},       {17, 33, 100, 128 + 16 + 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(colorHistBin(c.b, c.g, c.r), c.bin);
    Mat hist;
    calcColorHist(colourRow(37, c.b, c.g, c.r), hist, Mat(), false, false);
    const std::vector<int> h = bins(hist);
    // The row has 37 pixels of one colour, so a full count in this bin leaves none for the others.
    EXPECT_EQ(h[c.bin], 37) << c.bin;
  }
}

// The three passes written on the 16 x 16 x 8 cube.
std::vector<int> smoothReference(std::vector<int> h) {
  auto at = [](int b, int g, int r) { return b * 128 + g * 8 + r; };
  // Smooths along one axis: u numbers the 2048 / n lines parallel to it, j is the position on a
  // line, and index turns the pair into a bin. Results go to a separate vector so that each
  // neighbour is read before smoothing, not after.
  auto pass = [](const std::vector<int>& in, int n, auto index) {
    std::vector<int> out(in.size());
    for (int u = 0; u < 2048 / n; ++u)
      for (int j = 0; j < n; ++j) {
        const int c = in[index(u, j)];
        // An end has a single neighbour, so its weights are 2 and 1 over 3; inner positions use 1,
        // 2, 1 over 4. Each division drops its remainder.
        out[index(u, j)] = j == 0       ? (2 * c + in[index(u, 1)]) / 3
                           : j == n - 1 ? (2 * c + in[index(u, n - 2)]) / 3
                                        : (in[index(u, j - 1)] + 2 * c + in[index(u, j + 1)]) >> 2;
      }
    return out;
  };
  // Red first, then green, then blue. The order matters because every pass truncates, so another
  // order can give different counts. u is split into the two fixed coordinates: by 16 for blue and
  // green here, by 8 below where red is one of them.
  h = pass(h, 8, [&](int u, int j) { return at(u / 16, u % 16, j); });
  h = pass(h, 16, [&](int u, int j) { return at(u / 8, j, u % 8); });
  return pass(h, 16, [&](int u, int j) { return at(j, u / 8, u % 8); });
}

TEST_F(Hist, SmoothingSpreadsOverTheNeighbours) {
  // 64 pixels in an inner bin: 64 · (1/4, 1/2, 1/4) along each axis, exactly.
  Mat hist;
  // Value 128 falls in blue bin 8, green bin 8 and red bin 4, away from the ends on every axis.
  calcColorHist(colourRow(64, 8 * 16, 8 * 16, 4 * 32), hist, Mat(), true, false);
  std::vector<int> h = bins(hist);
  int sum = 0;
  for (int db = -1; db <= 1; ++db)
    for (int dg = -1; dg <= 1; ++dg)
      for (int dr = -1; dr <= 1; ++dr) {
        // Each axis on which the bin is off centre halves the count once more. The centre gets 64
        // / 8 = 8 and a corner gets 8 >> 3 = 1.
        const int off = (db != 0) + (dg != 0) + (dr != 0);
        EXPECT_EQ(h[(8 + db) * 128 + (8 + dg) * 8 + (4 + dr)], 8 >> off) << db << dg << dr;
      }
  for (int v : h) sum += v;
  EXPECT_EQ(sum, 64);

  // 81 pixels in the first and the last bin: the ends take (2·end + neighbour) / 3 per axis.
  Mat two(1, 162, CV_8UC3);
  two = Scalar::all(0);
  colourRow(81, 255, 255, 255).copyTo(two.colRange(81, 162));
  calcColorHist(two, hist, Mat(), true, false);
  h = bins(hist);
  // The end bin goes 81, 54, 36, 24. Its red neighbour starts as 81 >> 2 = 20, then becomes 40 / 3
  // = 13 and 26 / 3 = 8; without truncation it would be 9.
  EXPECT_EQ(h[0], 24);
  EXPECT_EQ(h[1], 8);
  EXPECT_EQ(h[2047], 24);
  EXPECT_EQ(h[2046], 8);

  // Small counts vanish; a random histogram follows the passes in their order.
  calcColorHist(colourRow(1, 100, 100, 100), hist, Mat(), true, false);
  // A lone pixel in an inner bin is lost in the first pass, as 2·1 >> 2 is 0.
  EXPECT_EQ(bins(hist), std::vector<int>(2048, 0));
  std::vector<int> r(2048);
  qortest::Rng rng(5);
  for (int& v : r) v = int(rng.below(1000));
  // The reference has to be taken first, because smoothColorHist overwrites r.
  const std::vector<int> want = smoothReference(r);
  smoothColorHist(r.data());
  EXPECT_EQ(r, want);
}

TEST_F(Hist, NormalisationTruncatesEachBin) {
  Mat img(1, 3, CV_8UC3), hist;
  img = Scalar::all(0);
  // at<uchar> indexes bytes here, so 3 and 6 are the blue values of the second and third pixels.
  img.at<uchar>(0, 3) = img.at<uchar>(0, 6) = 255;
  calcColorHist(img, hist, Mat(), false, true);
  const std::vector<int> h = bins(hist);
  // One pixel of three gives 32768 / 3 = 10922.67 and two give 21845.33. Truncated, the bins add
  // up to 32767, not 32768.
  EXPECT_EQ(h[0], 10922);
  EXPECT_EQ(h[128 * 15], 21845);

  // Nothing counted: every bin 0, and nothing is similar to it.
  Mat mask(1, 3, CV_8UC1), none, full;
  mask = Scalar::all(0);
  calcColorHist(img, none, mask, true, true);
  EXPECT_EQ(bins(none), std::vector<int>(2048, 0));
  calcColorHist(img, full, Mat(), true, true);
  EXPECT_EQ(compareColorHist(none, full), 0.0);
  EXPECT_EQ(compareColorHist(none, none), 0.0);

  // An empty image counts nothing.
  calcColorHist(Mat(0, 4, CV_8UC3), hist, Mat(), true, true);
  EXPECT_EQ(bins(hist), std::vector<int>(2048, 0));
}

// The similarity as written: products and sum in 32 bits.
double compare32(const Mat& h1, const Mat& h2) {
  uint32_t s = 0;
  // Two bins of 32768 multiply to 2^30, which fits; 65536 · 65536 is 2^32 and wraps to 0.
  for (int i = 0; i < 2048; ++i) s += isqrt(uint32_t(h1.ptr<int>()[i]) * uint32_t(h2.ptr<int>()[i]));
  return std::min(s / 32768.0, 1.0);
}

TEST_F(Hist, Similarity) {
  // Normalised histograms (bins <= 32768) give the 32-bit result.
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    Mat h1, h2;
    calcColorHist(randomView(13, 17, CV_8UC3, seed).view, h1, Mat(), seed % 2, true);
    calcColorHist(randomView(9, 31, CV_8UC3, seed + 50).view, h2, Mat(), seed % 3, true);
    EXPECT_EQ(compareColorHist(h1, h2), compare32(h1, h2));
    int64_t total = 0;
    for (int v : bins(h1)) total += v;
    // Each root of a square is the bin itself, so a histogram compared with itself scores its own
    // total, which truncation can leave slightly below 1.
    EXPECT_EQ(compareColorHist(h1, h1), total / 32768.0);
  }
  // Disjoint histograms.
  Mat a, b;
  calcColorHist(colourRow(5, 0, 0, 0), a, Mat(), false, true);
  calcColorHist(colourRow(5, 255, 0, 0), b, Mat(), false, true);
  EXPECT_EQ(compareColorHist(a, b), 0.0);
  EXPECT_EQ(compareColorHist(a, a), 1.0);

  // Bins that are not normalised: 65536 · 65536 needs 64 bits; the sum of roots is above 32768.
  std::vector<int> big(2048, 0);
  big[7] = 65536;
  EXPECT_EQ(compare32(histOf(big), histOf(big)), 0.0) << "the 32-bit product wraps";
  EXPECT_EQ(compareColorHist(histOf(big), histOf(big)), 1.0);
  big[7] = 40000;
  big[9] = INT32_MAX;
  // The roots add up to 40000 + INT32_MAX, far above 32768, and the score is capped at 1.
  EXPECT_EQ(compareColorHist(histOf(big), histOf(big)), 1.0);
}

TEST_F(Hist, BackProjection) {
  std::vector<int> a(2048, 0), b(2048, 0);
  // (0, 0, 255) falls in a bin that is empty in both.
  const int only1 = colorHistBin(0, 0, 0), only2 = colorHistBin(255, 0, 0), mixed = colorHistBin(0, 255, 0),
            huge = colorHistBin(255, 255, 255);
  // Expected values are 255·a / (a + b), truncated: 3 against 1 gives 191.25, so 191, and a bin
  // empty in both gives 0. For the huge bin a + b is 2^31, one more than an int holds, and the
  // result is 127.5, so 127.
  a[only1] = 5, b[only2] = 9, a[mixed] = 3, b[mixed] = 1;
  a[huge] = 1 << 30, b[huge] = 1 << 30;
  const uchar px[][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const int want[] = {255, 0, 191, 0, 127};
  for (int w : rowWidths()) {
    GuardedMat img(2, w, CV_8UC3);
    // The second row starts one colour later, so a column never holds the same colour twice.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) std::copy(px[(x + y) % 5], px[(x + y) % 5] + 3, img.view.ptr(y) + 3 * x);
    Mat dst;
    backProjectColorHist(histOf(a), histOf(b), img.view, dst);
    ASSERT_EQ(dst.type(), CV_8UC1);
    ASSERT_EQ(dst.size(), img.view.size());
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(int(dst.at<uchar>(y, x)), want[(x + y) % 5]) << w << " " << x;
  }
  Mat dst;
  backProjectColorHist(histOf(a), histOf(b), Mat(0, 3, CV_8UC3), dst);
  // Size takes the width first: three columns and no rows.
  EXPECT_EQ(dst.size(), Size(3, 0));
}

TEST_F(Hist, InputsAreCheckedBeforeAnythingIsRead) {
  const Mat img(4, 4, CV_8UC3), good = histOf(std::vector<int>(2048, 1));
  Mat hist;
  const char* imgCheck = "img.type() == CV_8UC3";
  const char* maskCheck = "mask.type() == CV_8UC1 && mask.size() == img.size()";
  const char* histCheck = "h.data && h.type() == CV_32SC1 && h.size() == Size(COLOR_HIST_BINS, 1)";
  EXPECT_EQ(qortest::failedCheck([&] { calcColorHist(Mat(4, 4, CV_8UC4), hist, Mat(), 0, 0); }), imgCheck);
  EXPECT_EQ(qortest::failedCheck([&] { calcColorHist(Mat(4, 4, CV_8UC1), hist, Mat(), 0, 0); }), imgCheck);
  EXPECT_EQ(qortest::failedCheck([&] { calcColorHist(Mat(4, 4, CV_16UC3), hist, Mat(), 0, 0); }), imgCheck);
  EXPECT_EQ(qortest::failedCheck([&] { calcColorHist(img, hist, Mat(4, 5, CV_8UC1), 0, 0); }), maskCheck);
  EXPECT_EQ(qortest::failedCheck([&] { calcColorHist(img, hist, Mat(3, 4, CV_8UC1), 0, 0); }), maskCheck);
  EXPECT_EQ(qortest::failedCheck([&] { calcColorHist(img, hist, Mat(4, 4, CV_8UC3), 0, 0); }), maskCheck);
  EXPECT_TRUE(hist.empty()) << "hist is made after the checks";

  // Each entry breaks one part of the check: no data, one bin short, transposed, wrong depth, an
  // extra row, a second channel.
  const Mat bad[] = {Mat(), Mat(1, 2047, CV_32SC1), Mat(2048, 1, CV_32SC1), Mat(1, 2048, CV_32FC1),
                     Mat(2, 2048, CV_32SC1), Mat(1, 2048, CV_32SC2)};
  for (const Mat& h : bad) {
    // The bad histogram is tried in both positions beside a good one, so only it can cause the
    // refusal.
    EXPECT_EQ(qortest::failedCheck([&] { compareColorHist(h, good); }), histCheck);
    EXPECT_EQ(qortest::failedCheck([&] { compareColorHist(good, h); }), histCheck);
    EXPECT_EQ(qortest::failedCheck([&] { backProjectColorHist(h, good, img, hist); }), histCheck);
    EXPECT_EQ(qortest::failedCheck([&] { backProjectColorHist(good, h, img, hist); }), histCheck);
  }
  Mat dst;
  EXPECT_EQ(qortest::failedCheck([&] { backProjectColorHist(good, good, Mat(2, 2, CV_8UC4), dst); }), imgCheck);
  EXPECT_TRUE(dst.empty());
}

// The histogram or the map may be the image's own header.
TEST_F(Hist, OutputMayBeTheInput) {
  const GuardedMat g = randomView(5, 21, CV_8UC3, 9);
  Mat img = packedCopy(g.view), want;
  calcColorHist(g.view, want, Mat(), true, true);
  // The output has another size and type than the image, so img's header is replaced during the
  // call, and the pixels must stay readable until they are counted.
  calcColorHist(img, img, Mat(), true, true);
  EXPECT_TRUE(matEqual(img, want));

  Mat other = packedCopy(g.view), map;
  // The separate map is computed first because the next call replaces the pixels of other.
  backProjectColorHist(want, want, other, map);
  backProjectColorHist(want, want, other, other);
  EXPECT_TRUE(matEqual(other, map));
}

}  // namespace
