#include "quv/features2d/fast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"
#include "rendered_view.hpp"

using namespace qor;
using featuretest::renderedView;
using qortest::outcomeOf;

namespace {

struct Fast : qortest::NoPendingError {};

// The circles as (dx, dy) in circle order.
const int kC16[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                         {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};
const int kC12[12][2] = {{0, 2},  {1, 2},   {2, 1},   {2, 0},  {2, -1}, {1, -2},
                         {0, -2}, {-1, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}};
const int kC8[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

const int (*circle(int S))[2] { return S == 16 ? kC16 : S == 12 ? kC12 : kC8; }

// Circle entry k (k up to 24, wrapping) of the pixel at (x, y).
int entry(const Mat& img, int x, int y, int S, int k) {
  const int(*c)[2] = circle(S);
  return img.at<uchar>(y + c[k % S][1], x + c[k % S][0]);
}

// The segment test as the detector defines it: the quick test on opposite pairs, then the walk
// over entries 0 .. S + S/2 for a run of more than S/2 darker or brighter pixels.
bool refIsCorner(const Mat& img, int x, int y, int S, int t) {
  const int v = img.at<uchar>(y, x), K = S / 2, N = S + K + 1;
  auto cls = [&](int k) {
    int d = entry(img, x, y, S, k) - v;
    return d < -t ? 1 : d > t ? 2 : 0;
  };
  int m = cls(0) | cls(8);
  if (!m) return false;
  m &= (cls(2) | cls(10)) & (cls(4) | cls(12)) & (cls(6) | cls(14));
  if (!m) return false;
  m &= (cls(1) | cls(9)) & (cls(3) | cls(11)) & (cls(5) | cls(13)) & (cls(7) | cls(15));
  for (int kind = 1; kind <= 2; ++kind) {
    if (!(m & kind)) continue;
    int count = 0;
    for (int k = 0; k < N; ++k) {
      int p = entry(img, x, y, S, k);
      bool in = kind == 1 ? p < v - t : p > v + t;
      count = in ? count + 1 : 0;
      if (count > K) return true;
    }
  }
  return false;
}

// max(t, max over arcs of the smallest v - p, max over arcs of -(the largest v - p)) - 1, the arcs
// being the S runs of S/2 + 1 consecutive entries.
int refScore(const std::vector<int>& d, int S, int t) {
  const int K = S / 2;
  int best = t;
  for (int s = 0; s < S; ++s) {
    int lo = d[s], hi = d[s];
    for (int k = s; k <= s + K; ++k) {
      lo = std::min(lo, d[k]);
      hi = std::max(hi, d[k]);
    }
    best = std::max(best, std::max(lo, -hi));
  }
  return best - 1;
}

int refScoreAt(const Mat& img, int x, int y, int S, int t) {
  std::vector<int> d(25);
  for (int k = 0; k < 25; ++k) d[k] = img.at<uchar>(y, x) - entry(img, x, y, S, k);
  return refScore(d, S, t);
}

struct Corner {
  int x, y;
  float response;
  bool operator==(const Corner& o) const { return x == o.x && y == o.y && response == o.response; }
};

std::ostream& operator<<(std::ostream& os, const Corner& c) {
  return os << "(" << c.x << ", " << c.y << ": " << c.response << ")";
}

// Every candidate pixel, then the 3x3 suppression by strict > on the scores (0 where no corner).
std::vector<Corner> refFast(const Mat& img, int S, int threshold, bool nonmax) {
  const int t = std::min(std::max(threshold, 0), 255);
  std::vector<Corner> out;
  if (img.rows <= 5 || img.cols <= 6) return out;
  std::vector<int> score(img.total(), 0);
  std::vector<char> corner(img.total(), 0);
  for (int y = 3; y <= img.rows - 4; ++y)
    for (int x = 3; x <= img.cols - 4; ++x)
      if (refIsCorner(img, x, y, S, t)) {
        corner[size_t(y) * img.cols + x] = 1;
        score[size_t(y) * img.cols + x] = refScoreAt(img, x, y, S, t);
      }
  for (int y = 3; y <= img.rows - 4; ++y) {
    for (int x = 3; x <= img.cols - 4; ++x) {
      if (!corner[size_t(y) * img.cols + x]) continue;
      const int s = score[size_t(y) * img.cols + x];
      bool keep = true;
      for (int dy = -1; dy <= 1 && nonmax; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && !(s > score[size_t(y + dy) * img.cols + x + dx])) keep = false;
      if (keep) out.push_back({x, y, nonmax ? float(s) : 0.f});
    }
  }
  return out;
}

std::vector<Corner> corners(const KeyPointList& kps) {
  std::vector<Corner> out;
  for (const KeyPoint& k : kps) out.push_back({int(k.pt.x), int(k.pt.y), k.response});
  return out;
}

std::vector<Corner> runFast(const Mat& img, int S, int t, bool nonmax) {
  KeyPointList kps;
  if (S == 16) FAST_t<16>(img, kps, t, nonmax);
  if (S == 12) FAST_t<12>(img, kps, t, nonmax);
  if (S == 8) FAST_t<8>(img, kps, t, nonmax);
  return corners(kps);
}

Mat checkerboard(int width, int height, int square, uchar a, uchar b) {
  Mat m(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) m.at<uchar>(y, x) = ((x / square + y / square) & 1) ? a : b;
  return m;
}

// Random values in lo .. lo + span: thresholds 0 and 1 find corners right at the saturation of
// v +- t near 0 and 255.
Mat nearFlat(int width, int height, int lo, int span, uint64_t seed) {
  Mat m = qortest::randomMat(height, width, CV_8UC1, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) m.at<uchar>(y, x) = uchar(lo + m.at<uchar>(y, x) % (span + 1));
  return m;
}

struct Image {
  std::string name;
  std::function<Mat(int width, int height)> make;
};

const std::vector<Image>& images() {
  static const std::vector<Image> list = {
      {"random", [](int w, int h) { return qortest::randomMat(h, w, CV_8UC1, uint64_t(w) * 31 + h); }},
      {"rendered", [](int w, int h) { return renderedView(w, h, uint64_t(w), 1.2); }},
      {"checkerboard", [](int w, int h) { return checkerboard(w, h, 3, 40, 210); }},
      {"near0", [](int w, int h) { return nearFlat(w, h, 0, 3, uint64_t(w)); }},
      {"near255", [](int w, int h) { return nearFlat(w, h, 252, 3, uint64_t(w) + 5); }},
  };
  return list;
}

const int kThresholds[] = {0, 1, 20, 254, 255};

// Widths 20 .. 51 put the end of the 16-column blocks (and of their 8-column restarts) at every
// residue modulo 16 before the scalar tail.
TEST_F(Fast, SixteenPixelCircleEqualsTheSegmentTestOnEveryPixel) {
  for (const Image& im : images()) {
    for (int w = 20; w < 52; ++w) {
      const Mat img = im.make(w, 11);
      for (int t : kThresholds)
        for (bool nonmax : {false, true})
          ASSERT_EQ(runFast(img, 16, t, nonmax), refFast(img, 16, t, nonmax))
              << im.name << " width " << w << " t " << t << " nonmax " << nonmax;
    }
  }
}

TEST_F(Fast, LargerImagesEqualTheSegmentTest) {
  for (const Image& im : images()) {
    const Mat img = im.make(141, 67);
    for (int S : {16, 12, 8})
      for (int t : {0, 7, 20, 40})
        for (bool nonmax : {false, true})
          ASSERT_EQ(runFast(img, S, t, nonmax), refFast(img, S, t, nonmax))
              << im.name << " circle " << S << " t " << t << " nonmax " << nonmax;
  }
}

TEST_F(Fast, TwelveAndEightPixelCirclesEqualTheSegmentTest) {
  for (const Image& im : images()) {
    for (int w : {7, 8, 9, 16, 23, 30}) {
      const Mat img = im.make(w, 9);
      for (int S : {12, 8})
        for (int t : kThresholds)
          for (bool nonmax : {false, true})
            ASSERT_EQ(runFast(img, S, t, nonmax), refFast(img, S, t, nonmax))
                << im.name << " width " << w << " circle " << S << " t " << t << " nonmax " << nonmax;
    }
  }
}

// A sub-matrix keeps its parent's row step; wide rows take the scratch from the heap, rows near
// the size of the stack buffer either side of it.
TEST_F(Fast, RowStepAndScratchSizeDoNotChangeTheCorners) {
  const Mat parent = qortest::randomMat(40, 700, CV_8UC1, 3);
  for (int w : {150, 270, 271, 272, 273, 274, 600}) {
    const Mat img = parent(Rect(5, 3, w, 30));
    for (bool nonmax : {false, true})
      ASSERT_EQ(runFast(img, 16, 20, nonmax), refFast(img, 16, 20, nonmax)) << w;
  }
}

TEST_F(Fast, ThresholdsOutsideTheByteRangeAreClamped) {
  const Mat img = renderedView(64, 48, 4, 1.2);
  EXPECT_EQ(runFast(img, 16, -5, true), runFast(img, 16, 0, true));
  EXPECT_EQ(runFast(img, 16, 1000, true), runFast(img, 16, 255, true));
  EXPECT_EQ(runFast(img, 12, -1, false), runFast(img, 12, 0, false));
}

// Every circle over random circles, bright and dark arcs of every length and start, and every
// threshold, against the formula over all arcs.
TEST_F(Fast, CornerScoreIsTheBestArcThreshold) {
  qortest::Rng rng(11);
  Mat patch(7, 7, CV_8UC1);
  for (int S : {16, 12, 8}) {
    const int(*c)[2] = circle(S);
    int pixel[25];
    for (int k = 0; k < 25; ++k) pixel[k] = c[k % S][0] + c[k % S][1] * int(patch.step);
    for (int trial = 0; trial < 600; ++trial) {
      const int v = int(rng.below(256));
      patch = Scalar::all(v);
      const int kind = trial % 3;
      const int len = int(rng.below(uint32_t(S + 1))), start = int(rng.below(uint32_t(S)));
      for (int k = 0; k < S; ++k) {
        int p = int(rng.below(256));
        const bool onArc = (k - start + S) % S < len;
        if (kind == 1 && onArc) p = v + int(rng.below(uint32_t(256 - v)));
        if (kind == 2 && onArc) p = int(rng.below(uint32_t(v + 1)));
        patch.at<uchar>(3 + c[k][1], 3 + c[k][0]) = uchar(p);
      }
      // Negative thresholds and thresholds past 255 included: the formula holds for any int.
      const int t = trial % 8 == 0   ? int(rng.below(600)) - 300
                    : trial % 4 == 0 ? int(rng.below(256))
                                     : int(rng.below(40));
      ASSERT_EQ(S == 16   ? cornerScore<16>(patch.ptr(3) + 3, pixel, t)
                : S == 12 ? cornerScore<12>(patch.ptr(3) + 3, pixel, t)
                          : cornerScore<8>(patch.ptr(3) + 3, pixel, t),
                refScoreAt(patch, 3, 3, S, t))
          << "circle " << S << " trial " << trial;
    }
  }
}

TEST_F(Fast, FlatImagesHaveNoCorners) {
  for (int value : {0, 1, 2, 128, 253, 254, 255}) {
    Mat flat(24, 40, CV_8UC1);
    flat = Scalar::all(value);
    for (int S : {16, 12, 8})
      for (int t : {0, 1, 20, 255})
        EXPECT_TRUE(runFast(flat, S, t, true).empty()) << value << " " << S << " " << t;
  }
}

// v + t above 255 admits no brighter pixel: a 250 among 255s is no corner at t = 20, at any
// column (vector blocks, restarts and the scalar tail); 230 is one everywhere.
TEST_F(Fast, SaturatedThresholdAdmitsNoBrighterPixel) {
  for (int x = 3; x <= 36; ++x) {
    Mat img(9, 40, CV_8UC1);
    img = Scalar::all(255);
    img.at<uchar>(4, x) = 250;
    EXPECT_TRUE(runFast(img, 16, 20, true).empty()) << x;
    img.at<uchar>(4, x) = 230;
    const std::vector<Corner> expected = {{x, 4, 0.f}};
    EXPECT_EQ(runFast(img, 16, 20, false), expected) << x;
  }
}

TEST_F(Fast, EightPixelCircleNeedsAllEightNeighbours) {
  Mat img(7, 7, CV_8UC1);
  img = Scalar::all(100);
  for (int k = 0; k < 8; ++k) img.at<uchar>(3 + kC8[k][1], 3 + kC8[k][0]) = 50;
  const std::vector<Corner> centre = {{3, 3, 0.f}};
  EXPECT_EQ(runFast(img, 8, 20, false), centre);
  for (int similar = 0; similar < 8; ++similar) {
    Mat one;
    img.copyTo(one);
    one.at<uchar>(3 + kC8[similar][1], 3 + kC8[similar][0]) = 95;
    EXPECT_TRUE(runFast(one, 8, 20, false).empty()) << similar;
  }
}

TEST_F(Fast, SuppressionKeepsStrictMaximaAndDropsEqualNeighbours) {
  // Two dark pixels side by side in a bright field: both are corners with equal scores.
  Mat img(11, 12, CV_8UC1);
  img = Scalar::all(200);
  img.at<uchar>(5, 5) = 10;
  img.at<uchar>(5, 6) = 10;
  const std::vector<Corner> both = runFast(img, 16, 20, false);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].response, 0.f);
  EXPECT_EQ(both[1].response, 0.f);
  EXPECT_TRUE(runFast(img, 16, 20, true).empty());
  // One of them darker: it alone stays, with its score.
  img.at<uchar>(5, 6) = 0;
  const std::vector<Corner> one = {{6, 5, float(refScoreAt(img, 6, 5, 16, 20))}};
  EXPECT_EQ(runFast(img, 16, 20, true), one);
}

TEST_F(Fast, CornersStayThreePixelsInsideAndComeOutInRowOrder) {
  // A 7 x 7 image has one candidate, the centre.
  Mat small(7, 7, CV_8UC1);
  small = Scalar::all(180);
  small.at<uchar>(3, 3) = 20;
  const std::vector<Corner> centre = {{3, 3, 0.f}};
  EXPECT_EQ(runFast(small, 16, 20, false), centre);

  const Mat img = qortest::randomMat(40, 50, CV_8UC1, 9);
  const std::vector<Corner> got = runFast(img, 16, 10, false);
  ASSERT_GT(got.size(), 20u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_GE(got[i].x, 3);
    EXPECT_LE(got[i].x, 46);
    EXPECT_GE(got[i].y, 3);
    EXPECT_LE(got[i].y, 36);
    if (i > 0) {
      EXPECT_TRUE(got[i - 1].y < got[i].y || (got[i - 1].y == got[i].y && got[i - 1].x < got[i].x));
    }
  }
}

TEST_F(Fast, SmallImagesGiveAnEmptyList) {
  for (Size s : {Size(40, 5), Size(6, 40), Size(0, 0), Size(7, 6)}) {
    Mat img = qortest::randomMat(s.height, s.width, CV_8UC1, 1);
    KeyPointList kps(3);
    FAST_t<16>(img, kps, 0, false);
    EXPECT_TRUE(kps.empty()) << s.width << "x" << s.height;
  }
}

TEST_F(Fast, KeypointRecordsCarryTheDetectorValues) {
  const Mat img = renderedView(80, 60, 2, 1.2);
  KeyPointList kps;
  FAST_t<16>(img, kps, 15, true);
  ASSERT_FALSE(kps.empty());
  for (const KeyPoint& k : kps) {
    EXPECT_EQ(k.size, 7.f);
    EXPECT_EQ(k.angle, -1.f);
    EXPECT_EQ(k.octave, 0);
    EXPECT_EQ(k.class_id, -1);
    EXPECT_GE(k.response, 15.f);
  }
}

TEST_F(Fast, DetectRunsTheCircleOfItsTypeThenTheMask) {
  const Mat img = renderedView(90, 70, 3, 1.2);
  const struct { int type, S; } cases[] = {{TYPE_5_8, 8}, {TYPE_7_12, 12}, {TYPE_9_16, 16}};
  for (const auto& c : cases) {
    FastFeatureDetector det{c.type, 12, true};
    KeyPointList kps;
    det.detect(img, kps, noArray());
    EXPECT_EQ(corners(kps), refFast(img, c.S, 12, true)) << c.type;
  }

  Mat mask(img.rows, img.cols, CV_8UC1);
  mask = Scalar::all(0);
  mask(Rect(0, 0, 45, 70)) = Scalar::all(1);
  FastFeatureDetector det{TYPE_9_16, 12, false};
  KeyPointList kps;
  det.detect(img, kps, mask);
  std::vector<Corner> expected;
  for (const Corner& c : refFast(img, 16, 12, false))
    if (c.x < 45) expected.push_back(c);
  EXPECT_EQ(corners(kps), expected);
}

// Colour input goes through the grey conversion first; equal channels convert to that value.
TEST_F(Fast, DetectConvertsColourToGrey) {
  const Mat grey = renderedView(70, 50, 5, 1.2);
  FastFeatureDetector det{TYPE_9_16, 15, true};
  KeyPointList expected;
  det.detect(grey, expected, noArray());
  ASSERT_FALSE(expected.empty());
  for (int cn : {3, 4}) {
    // A view into a larger colour image.
    Mat parent(grey.rows + 4, grey.cols + 6, CV_8UC(cn));
    parent = Scalar::all(0);
    Mat colour = parent(Rect(2, 3, grey.cols, grey.rows));
    for (int y = 0; y < grey.rows; ++y)
      for (int x = 0; x < grey.cols; ++x)
        for (int c = 0; c < cn; ++c) colour.ptr(y)[x * cn + c] = c < 3 ? grey.at<uchar>(y, x) : uchar(x * 7);
    KeyPointList kps;
    det.detect(colour, kps, noArray());
    EXPECT_EQ(corners(kps), corners(expected)) << cn << " channels";
  }
  Mat two(grey.rows, grey.cols, CV_8UC2);
  two = Scalar::all(9);
  KeyPointList kps;
  qortest::Outcome o = outcomeOf([&] { det.detect(two, kps, noArray()); });
  EXPECT_EQ(o.code, ERR_CHECK_FAILED);
  EXPECT_EQ(o.expression, "scn == 3 || scn == 4");
}

TEST_F(Fast, DetectRefusesAnUnknownType) {
  const Mat img = renderedView(40, 30, 1, 1.2);
  for (int type : {-1, 3, 16}) {
    FastFeatureDetector det{type, 20, true};
    KeyPointList kps(2);
    qortest::Outcome o = outcomeOf([&] { det.detect(img, kps, noArray()); });
    EXPECT_EQ(o.code, ERR_BAD_ARGUMENT) << type;
    EXPECT_EQ(o.pending, ERR_BAD_ARGUMENT) << type;
  }
}

}  // namespace
