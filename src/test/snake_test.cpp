#include "snake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "quv/base/saturate.hpp"
#include "quv/core/drawing.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "snake_kernels.hpp"
#include "utils_cvt.hpp"

namespace {

using kst::QuadSnake;

qor::Mat canvas(int rows, int cols, int value) {
  qor::Mat m(rows, cols, CV_8UC1);
  m = qor::Scalar(value);
  return m;
}

void fill(qor::Mat& m, const qor::Rect& r, int value) { qor::Mat(m, r) = qor::Scalar(value); }

// A bright axis-aligned rectangle [l, r) x [t, b) on a dark ground, each pixel (x, y) covering
// [x, x + 1) x [y, y + 1) and taking the covered share of the two values: anti-aliased edges at
// fractional positions, plain float code.
qor::Mat renderBox(int rows, int cols, float l, float t, float r, float b, float dark, float bright) {
  qor::Mat m(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const float cx = std::max(0.f, std::min(float(x + 1), r) - std::max(float(x), l));
      const float cy = std::max(0.f, std::min(float(y + 1), b) - std::max(float(y), t));
      m.at<qor::uchar>(y, x) = qor::uchar(std::lround(dark + (bright - dark) * cx * cy));
    }
  return m;
}

TEST(SegmentWalkTest, ReachesTheLineStepperPositions) {
  const int ends[][4] = {{0, 0, 17, 5},  {3, 40, -9, 2},  {5, 5, 5, 30},   {20, 3, 2, -11}, {7, 7, 6, 100},
                         {0, 0, 1, 1},   {-4, 9, 60, -7}, {10, 10, 10, 10}, {2, 90, 3, 1}, {1, 1, 41, 40}};
  for (const auto& e : ends)
    for (int mode = 0; mode < 2; ++mode)
      for (int step = 1; step <= 4; ++step) {
        const qor::Point p0(e[0], e[1]), p1(e[2], e[3]);
        qor::LineStepper ls(p0, p1, mode);
        const bool alongY = mode == 1;
        kst::SegmentWalk w(alongY ? p0.y : p0.x, alongY ? p0.x : p0.y, alongY ? p1.y - p0.y : p1.x - p0.x,
                           alongY ? p1.x - p0.x : p1.y - p0.y, step);
        ASSERT_EQ(w.count, ls.count);
        for (int i = 0; i < ls.count; i += step, ls.advance(step), w.next()) {
          ASSERT_EQ(alongY ? w.minor : w.major, ls.x) << e[0] << "," << e[1] << " mode " << mode << " step " << step;
          ASSERT_EQ(alongY ? w.major : w.minor, ls.y) << e[0] << "," << e[1] << " mode " << mode << " step " << step;
        }
      }
}

TEST(AddShiftedRowsTest, MatchesScalarSumsAtEveryRunAndLength) {
  qor::Mat data(1, 64 * 40 + 16, CV_16SC1);
  qortest::fillRandom(data, 5);
  int16_t* base = data.ptr<int16_t>();
  // Values within +-2000, so that runs of 16 stay within 16 bits.
  for (int i = 0; i < data.cols; ++i) base[i] = int16_t(base[i] % 2000);
  for (int n = 0; n <= 40; n += 3)
    for (int run : {1, 5, 16})
      for (int lanes : {8, 16}) {
        int offsets[40];
        for (int i = 0; i < n; ++i) offsets[i] = i * 64 + (i * 7) % 13;
        int32_t sums[16], expected[16];
        for (int j = 0; j < 16; ++j) sums[j] = expected[j] = j - 3;
        kst::addShiftedRows(base, offsets, n, run, lanes, sums);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < lanes; ++j) expected[j] += base[offsets[i] + j];
        for (int j = 0; j < lanes; ++j)
          ASSERT_EQ(sums[j], expected[j]) << "n " << n << " run " << run << " lanes " << lanes << " lane " << j;
      }
}

TEST(WalkOffsetsTest, MatchesTheTruncatedProportionAtEveryLength) {
  int base[40];
  for (int i = 0; i < 40; ++i) base[i] = 1000 * i - 3 * i * i;
  for (int n = 0; n <= 37; n += 1)
    for (int step = 1; step <= 4; ++step)
      for (int delta : {0, 1, -1, 7, -13, 150, -149, 151}) {
        const int count = std::max(n * step, 1) + (delta & 3);
        int off[40];
        kst::walkOffsets(base, 17, n, delta, step, count, off);
        for (int i = 0; i < n; ++i) {
          const long long t = (long long)delta * i * step / count;
          ASSERT_EQ(off[i], base[i] + 17 + int(t)) << "n " << n << " step " << step << " delta " << delta << " i " << i;
        }
      }
}

QuadSnake::LineInfo model(int useSign, int polarity, int contrast, int cap) {
  QuadSnake::LineInfo m;
  std::memset(&m, 0, sizeof m);
  m.useSign = useSign;
  m.polarity = polarity;
  m.contrast = contrast;
  m.cap = cap;
  return m;
}

// One side search on img: the side from (x0, y0) to (x1, y1), already inside the image.
struct SideRun {
  bool found;
  double score;
  float line[3];
};

SideRun searchSide(const qor::Mat& img, QuadSnake::LineInfo& info, int x0, int y0, int x1, int y1, bool steep,
                   bool positiveSide, int R, int h, int step = 1, bool singlePass = false) {
  QuadSnake::SnakeInvoker inv;
  inv.halfWidth = h;
  inv.range = R;
  inv.callerFlag = false;
  inv.singlePass = singlePass;
  QuadSnake::SideJob job;
  job.valid = true;
  job.x0 = x0;
  job.y0 = y0;
  job.x1 = x1;
  job.y1 = y1;
  job.steep = steep;
  job.positiveSide = positiveSide;
  job.step = step;
  job.info = &info;
  job.image = img;
  SideRun out{};
  out.score = -99;
  QuadSnake::SideResult res{true, out.line, &out.score};
  QuadSnake::refineLine(inv, job, res);
  out.found = res.found;
  return out;
}

// The line convention: a x + b y = c through the two points, normalised, b > 0.
void expectLineThrough(const float* line, float x0, float y0, float x1, float y1) {
  float a = y1 - y0, b = x0 - x1, c = a * x0 + b * y0;
  const float k = 1.f / std::sqrt(a * a + b * b);
  const float s = b * k < 0 || (std::fabs(b * k) < FLT_EPSILON && c * k < 0) ? -k : k;
  EXPECT_EQ(line[0], a * s);
  EXPECT_EQ(line[1], b * s);
  EXPECT_EQ(line[2], c * s);
}

// The y of a flat side's line at x.
float yAt(const float* line, float x) { return (line[2] - line[0] * x) / line[1]; }

// The side search as its rule reads, with the library's stepper, the running-sum and response
// matrices and no shortcut: the reference for the search over shift pairs.
struct Reference {
  bool found;
  double best;
  int b0, b1;
};

// singlePass: the learning pass's search, whose shifts carry no penalty.
Reference referenceSearch(const qor::Mat& img, const QuadSnake::LineInfo& info, int x0, int y0, int x1, int y1,
                          bool steep, bool positiveSide, int R, int h, int step, bool singlePass = false) {
  const int W = h + R, limit = steep ? img.cols : img.rows;
  qor::LineStepper st(qor::Point(x0, y0), qor::Point(x1, y1), steep ? 1 : 0);
  const int n = st.count / step;
  qor::Mat A = qor::Mat::zeros(std::max(n, 1), 2 * W + 1, CV_16SC1), B = qor::Mat::zeros(std::max(n, 1), 2 * R + 1, CV_16SC1);
  std::vector<int> offs(n);
  std::vector<qor::Point> edges;
  for (int i = 0; i < n; ++i, st.advance(step)) {
    const int c = steep ? st.x : st.y;
    offs[i] = c - R;
    const int start = std::max(c - W, 0), end = std::min(c + W, limit);
    if (start >= end) continue;
    int16_t* S = A.ptr<int16_t>(i);
    for (int j = 1; j <= 2 * W; ++j) {
      const int pos = c - W + j - 1;
      const int v = pos >= start && pos < end ? (steep ? img.at<qor::uchar>(st.y, pos) : img.at<qor::uchar>(pos, st.x)) : 0;
      S[j] = int16_t(S[j - 1] + v);
    }
    int best = 0, kstar = -1;
    for (int k = start - (c - W); k <= end - c + R - h; ++k) {
      const int16_t D = int16_t(S[k] + S[k + 2 * h] - 2 * S[k + h]);
      const int16_t r = info.useSign ? int16_t((positiveSide ? 1 : -1) * info.polarity * D) : int16_t(std::abs(D));
      const int16_t capH = int16_t(info.cap * h);
      B.at<int16_t>(i, k) = r >= capH ? capH : r;
      if (r > best) {
        best = r;
        kstar = k;
      }
    }
    if (best > 5 * h) edges.push_back(steep ? qor::Point(c - R + kstar, st.y) : qor::Point(st.x, c - R + kstar));
  }
  const double pw = info.contrast > 99 ? 1.0 : double(float(info.contrast) * 0.01f);
  // sum and count of the side shifted by (e0, e1); far profiles (beyond +-R) are not read.
  auto evaluate = [&](int e0, int e1, int64_t& sum, int& count) {
    qor::LineStepper sh(steep ? qor::Point(x0 + e0, y0) : qor::Point(x0, y0 + e0),
                        steep ? qor::Point(x1 + e1, y1) : qor::Point(x1, y1 + e1), steep ? 1 : 0);
    sum = 0;
    count = 0;
    for (int i = 0; i < n; ++i, sh.advance(step)) {
      const int q = steep ? sh.x : sh.y;
      if (h - 1 < q && q < limit - h && q - offs[i] >= 0 && q - offs[i] <= 2 * R) {
        sum += B.at<int16_t>(i, q - offs[i]);
        ++count;
      }
    }
  };
  Reference out{false, -1.0, 0, 0};
  for (int e0 = -R; e0 <= R; ++e0)
    for (int e1 = -R; e1 <= R; ++e1) {
      int64_t sum;
      int count;
      evaluate(e0, e1, sum, count);
      if (count <= n / 2) continue;
      double s = double(sum) / double(h * count);
      if (!singlePass) s -= (std::abs(e0) + std::abs(e1)) * pw;
      if (e0 == 0 && e1 == 0) s += 1.0;
      if (s > out.best) {
        out.best = s;
        out.b0 = e0;
        out.b1 = e1;
      }
    }
  if (!singlePass && out.best > 0) out.best += (std::abs(out.b0) + std::abs(out.b1)) * pw;
  if (int(edges.size()) > (2 * n) / 3) {
    float l[3];
    QuadSnake::fitLine(l, edges.data(), int(edges.size()), steep, qor::noArray());
    const int f0 = steep ? qor::roundHalfAway((l[2] - l[1] * float(y0)) / l[0]) - x0
                         : qor::roundHalfAway((l[2] - l[0] * float(x0)) / l[1]) - y0;
    const int f1 = steep ? qor::roundHalfAway((l[2] - l[1] * float(y1)) / l[0]) - x1
                         : qor::roundHalfAway((l[2] - l[0] * float(x1)) / l[1]) - y1;
    if (f0 < -R || f0 > R || f1 < -R || f1 > R) {
      int64_t sum;
      int count;
      evaluate(f0, f1, sum, count);
      if (count > (2 * n) / 3 && double(sum) / double(h * count) > out.best) {
        out.best = double(sum) / double(h * count);
        out.b0 = f0;
        out.b1 = f1;
      }
    }
  }
  out.found = out.b0 != 0 || out.b1 != 0;
  return out;
}

TEST(SideSearchTest, MatchesTheRuleOnNoisyEdgesNearAndAwayFromBorders) {
  qor::Mat img(90, 110, CV_8UC1);
  qortest::fillRandom(img, 77);
  // Noise over a few blocks and a slanted bright wedge, so that sides find edges of both signs.
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      qor::uchar& v = img.at<qor::uchar>(y, x);
      const int base = (x * 3 + y * 2 > 200 ? 170 : 60) + ((x / 23 + y / 17) % 2) * 30;
      v = qor::uchar(std::min(255, base + v % 25));
    }
  const int sides[][4] = {{10, 40, 100, 44}, {50, 5, 56, 85}, {3, 20, 4, 70},   {20, 86, 95, 88},
                          {100, 10, 60, 80}, {70, 2, 20, 6},  {30, 30, 33, 31}, {106, 80, 107, 10}};
  int trials = 0, moved = 0;
  for (const auto& sd : sides)
    // Ranges above 7 have more shifts than one 16-lane sum holds.
    for (int R : {0, 2, 5, 9, 15})
      for (int h : {2, 3, 6})
        for (int step : {1, 3})
          for (int mode = 0; mode < 4; ++mode) {
            const bool steep = std::abs(sd[2] - sd[0]) < std::abs(sd[3] - sd[1]);
            QuadSnake::LineInfo m = model(mode & 1, (mode & 2) ? 1 : -1, 40 + 30 * mode, 60 + 20 * mode);
            const bool positive = (mode + h) & 1;
            const Reference ref = referenceSearch(img, m, sd[0], sd[1], sd[2], sd[3], steep, positive, R, h, step);
            const SideRun run = searchSide(img, m, sd[0], sd[1], sd[2], sd[3], steep, positive, R, h, step);
            ASSERT_EQ(run.found, ref.found) << sd[0] << "," << sd[1] << " R " << R << " h " << h << " step " << step
                                            << " mode " << mode;
            ASSERT_EQ(run.score, ref.best) << sd[0] << "," << sd[1] << " R " << R << " h " << h << " mode " << mode;
            if (ref.found) {
              ++moved;
              const int dx0 = steep ? ref.b0 : 0, dy0 = steep ? 0 : ref.b0;
              const int dx1 = steep ? ref.b1 : 0, dy1 = steep ? 0 : ref.b1;
              expectLineThrough(run.line, float(sd[0] + dx0), float(sd[1] + dy0), float(sd[2] + dx1),
                                float(sd[3] + dy1));
            }
            ++trials;
          }
  EXPECT_GT(moved, trials / 4);
}

TEST(SideSearchTest, SinglePassMatchesTheRuleWithoutPenalties) {
  qor::Mat img(90, 110, CV_8UC1);
  qortest::fillRandom(img, 78);
  // A slanted bright wedge over noise: the learning pass's model finds its edges of both signs.
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      qor::uchar& v = img.at<qor::uchar>(y, x);
      v = qor::uchar(std::min(255, (x * 2 + y * 3 > 190 ? 180 : 50) + v % 30));
    }
  // Near-axis sides (few breaks in the walk: summed piece by piece) and slanted ones, inside and
  // reaching the borders.
  const int sides[][4] = {{10, 40, 100, 42}, {50, 5, 51, 85}, {3, 20, 4, 70}, {20, 86, 95, 88},
                          {100, 10, 60, 80}, {70, 2, 20, 6},  {40, 12, 40, 80}, {8, 50, 102, 50}};
  int trials = 0;
  for (const auto& sd : sides)
    for (int R : {0, 3, 6, 9})
      for (int h : {2, 4, 6})
        for (int positive = 0; positive < 2; ++positive) {
          const bool steep = std::abs(sd[2] - sd[0]) < std::abs(sd[3] - sd[1]);
          // The pass learns its model before the search, with bands of 3 h / 2 and a cap of 80 at least.
          QuadSnake::LineInfo learned = model(0, 1, 40, 60);
          if (!QuadSnake::sampleProfiles(learned, img, sd[0], sd[1], sd[2], sd[3], (3 * h) / 2, steep, positive != 0))
            continue;
          if (learned.cap < 80) learned.cap = 80;
          const Reference ref =
              referenceSearch(img, learned, sd[0], sd[1], sd[2], sd[3], steep, positive != 0, R, h, 1, true);
          QuadSnake::LineInfo m = model(0, 1, 40, 60);
          const SideRun run = searchSide(img, m, sd[0], sd[1], sd[2], sd[3], steep, positive != 0, R, h, 1, true);
          ASSERT_EQ(run.found, ref.found) << sd[0] << "," << sd[1] << " R " << R << " h " << h;
          ASSERT_EQ(run.score, ref.best) << sd[0] << "," << sd[1] << " R " << R << " h " << h;
          ++trials;
        }
  EXPECT_GT(trials, 100);
}

TEST(SideSearchTest, UniformImageKeepsTheSideWithOnePointBonus) {
  const qor::Mat img = canvas(60, 80, 90);
  QuadSnake::LineInfo m = model(0, 1, 40, 80);
  const SideRun r = searchSide(img, m, 10, 30, 70, 30, false, false, 4, 3);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.score, 1.0);
}

TEST(SideSearchTest, ShiftedSideMovesOntoTheEdgeAndReportsItsUnpenalisedMean) {
  // Rows from 33 on are bright: the edge lies between rows 32 and 33.
  qor::Mat img = canvas(60, 80, 40);
  fill(img, qor::Rect(0, 33, 80, 27), 100);
  QuadSnake::LineInfo m = model(0, 1, 60, 80);
  const SideRun r = searchSide(img, m, 10, 30, 70, 30, false, true, 4, 3);
  ASSERT_TRUE(r.found);
  // The walk never reaches the far end point, so the far end moved by 2 puts every profile on
  // row 33 as 3 does, with less penalty: (3, 2) wins at 60 - 5 * 0.6.
  expectLineThrough(r.line, 10.f, 33.f, 70.f, 32.f);
  // Each profile responds 60 * 3 at row 33: the mean per pixel of box width is 60.
  EXPECT_EQ(r.score, 60.0);
  // Exactly on the edge the side stays: its +1 beats any shift.
  const SideRun on = searchSide(img, m, 10, 33, 70, 33, false, true, 4, 3);
  EXPECT_FALSE(on.found);
  EXPECT_EQ(on.score, 61.0);
  // A steep side running upward normalises to the same sign as one running downward.
  qor::Mat cols = canvas(80, 60, 40);
  fill(cols, qor::Rect(33, 0, 27, 80), 100);
  for (const bool down : {true, false}) {
    const SideRun s = down ? searchSide(cols, m, 30, 10, 30, 70, true, true, 4, 3)
                           : searchSide(cols, m, 30, 70, 30, 10, true, true, 4, 3);
    ASSERT_TRUE(s.found);
    EXPECT_TRUE(s.line[1] > 0 || (std::fabs(s.line[1]) < FLT_EPSILON && s.line[2] >= 0)) << down;
  }
}

TEST(SideSearchTest, ResponsesAreCappedAtCapTimesH) {
  qor::Mat img = canvas(60, 80, 0);
  fill(img, qor::Rect(0, 30, 80, 30), 250);
  QuadSnake::LineInfo m = model(0, 1, 60, 55);
  const SideRun r = searchSide(img, m, 10, 30, 70, 30, false, true, 3, 3);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.score, 56.0);
}

TEST(SideSearchTest, SignedModelIgnoresTheOppositePolarity) {
  // A bright band over rows 24 to 35 on dark, seen by sides of a quad that lies above them
  // (positiveSide): across row 24 outside minus inside is positive, across row 36 negative.
  qor::Mat img = canvas(60, 80, 30);
  fill(img, qor::Rect(0, 24, 80, 12), 150);
  QuadSnake::LineInfo positive = model(1, 1, 100, 150);
  const SideRun s = searchSide(img, positive, 10, 26, 70, 26, false, true, 4, 3);
  ASSERT_TRUE(s.found);
  EXPECT_NEAR(yAt(s.line, 10.f), 24.f, 1e-4);
  // From row 33 the row-36 edge is in reach: the absolute model takes it, the signed one not.
  QuadSnake::LineInfo absolute = model(0, 1, 100, 150);
  const SideRun a = searchSide(img, absolute, 10, 33, 70, 33, false, true, 4, 3);
  ASSERT_TRUE(a.found);
  EXPECT_NEAR(yAt(a.line, 10.f), 36.f, 1e-4);
  // Every shift toward row 36 responds negatively: the side stays with its bonus alone.
  const SideRun s2 = searchSide(img, positive, 10, 33, 70, 33, false, true, 4, 3);
  EXPECT_FALSE(s2.found);
  EXPECT_EQ(s2.score, 1.0);
}

TEST(SideSearchTest, RangeZeroScoresOnlyTheSideItself) {
  qor::Mat img = canvas(60, 80, 40);
  fill(img, qor::Rect(0, 33, 80, 27), 100);
  QuadSnake::LineInfo m = model(0, 1, 60, 80);
  const SideRun on = searchSide(img, m, 10, 33, 70, 33, false, true, 0, 3);
  EXPECT_FALSE(on.found);
  EXPECT_EQ(on.score, 61.0);
  const SideRun off = searchSide(img, m, 10, 20, 70, 20, false, true, 0, 3);
  EXPECT_FALSE(off.found);
  EXPECT_EQ(off.score, 1.0);
}

TEST(SideSearchTest, TooFewValidProfilesOrNoProfileGiveMinusOne) {
  const qor::Mat img = canvas(60, 80, 90);
  QuadSnake::LineInfo m = model(0, 1, 40, 80);
  // Along column 1 with h = 3: no shift within 1 puts a box inside the image.
  const SideRun edge = searchSide(img, m, 1, 5, 1, 55, true, false, 1, 3);
  EXPECT_FALSE(edge.found);
  EXPECT_EQ(edge.score, -1.0);
  // Shorter than one profile step.
  const SideRun tiny = searchSide(img, m, 10, 10, 13, 10, false, false, 2, 3, 4);
  EXPECT_FALSE(tiny.found);
  EXPECT_EQ(tiny.score, -1.0);
}

TEST(SideSearchTest, RefitBeyondTheRangeCountsOnlyProfilesItSampled) {
  // A slanted step crossing column 50 from x = 46 at the top to x = 54 at the bottom; the side
  // searches +-3 around x = 50, so the fitted line leaves the sampled range near both ends.
  qor::Mat img = canvas(120, 100, 20);
  for (int y = 10; y < 110; ++y) {
    const int e = int(std::lround(46 + 8.0 * (y - 10) / 100));
    fill(img, qor::Rect(e, y, 100 - e, 1), 200);
  }
  QuadSnake::LineInfo m = model(0, 1, 100, 200);
  const SideRun r = searchSide(img, m, 50, 10, 50, 110, true, true, 3, 2);
  ASSERT_TRUE(r.found);
  // The refit moved both ends 4 pixels: beyond the shifts the search tried.
  const float x0 = (r.line[2] - r.line[1] * 10.f) / r.line[0], x1 = (r.line[2] - r.line[1] * 110.f) / r.line[0];
  EXPECT_NEAR(x0, 46.f, 1e-3);
  EXPECT_NEAR(x1, 54.f, 1e-3);
}

TEST(FitLineTest, SteepAndFlatSides) {
  const qor::Point pts[4] = {{10, 0}, {11, 10}, {12, 20}, {13, 30}};
  float l[3];
  QuadSnake::fitLine(l, pts, 4, true, qor::noArray());
  // x = 0.1 y + 10: (1, -0.1, 10) / 1.01.
  EXPECT_FLOAT_EQ(l[1] / l[0], -0.1f);
  EXPECT_FLOAT_EQ(l[2] / l[0], 10.f);
  const qor::Point flat[3] = {{0, 5}, {10, 7}, {20, 9}};
  QuadSnake::fitLine(l, flat, 3, false, qor::noArray());
  EXPECT_FLOAT_EQ(l[0] / l[1], -0.2f);
  EXPECT_FLOAT_EQ(l[2] / l[1], 5.f);
  // Listed points only.
  const qor::Point mixed[4] = {{0, 5}, {99, -40}, {10, 7}, {20, 9}};
  const qor::Mat idx = qortest::matOf<int>(1, 3, {0, 2, 3});
  QuadSnake::fitLine(l, mixed, 4, false, idx);
  EXPECT_FLOAT_EQ(l[0] / l[1], -0.2f);
}

TEST(ModelTest, SearchRangeRules) {
  const struct {
    int absMean, absDev, signedMean, signedDev;
    int useSign, contrast, spread, cap;
  } cases[] = {
      {100, 0, -100, 0, 1, 100, 0, 110},  // signed, spread raised to 10 for the cap
      {30, 4, 12, 11, 1, 12, 11, 50},     // absMean below 31; cap at least 50
      {40, 5, 26, 20, 0, 40, 5, 50},      // 40 is neither below 31 nor at most (3 * 26) / 2
      {45, 6, 30, 8, 1, 30, 8, 50},       // 45 <= (3 * 30) / 2
      {46, 6, 30, 8, 0, 46, 6, 56},
      {20, 3, 10, 2, 0, 20, 3, 50},       // |signedMean| 10 is not above 10
      {20, 3, 15, 15, 0, 20, 3, 50},      // signedDev not below |signedMean|
      {90, 50, 80, 40, 1, 80, 40, 110},   // spread counted at most 30 for the cap
  };
  for (const auto& c : cases) {
    QuadSnake::LineInfo m = model(9, 1, 0, 0);
    m.absMean = c.absMean;
    m.absDev = c.absDev;
    m.signedMean = c.signedMean;
    m.signedDev = c.signedDev;
    QuadSnake::chooseSearchRange(m);
    EXPECT_EQ(m.useSign, c.useSign) << c.absMean << " " << c.signedMean;
    EXPECT_EQ(m.contrast, c.contrast) << c.absMean;
    EXPECT_EQ(m.spread, c.spread) << c.absMean;
    EXPECT_EQ(m.cap, c.cap) << c.absMean;
  }
}

TEST(ModelTest, SampleProfilesOfAStepAcrossAFlatSide) {
  // Above row 20: 50, from row 20 on: 150.
  qor::Mat img = canvas(40, 60, 50);
  fill(img, qor::Rect(0, 20, 60, 20), 150);
  QuadSnake::LineInfo m = model(0, 0, 0, 0);
  m.bestChannel = 2;
  // The quad's inside lies below (positiveSide false): A, above, is outside.
  ASSERT_TRUE(QuadSnake::sampleProfiles(m, img, 10, 20, 50, 20, 3, false, false));
  EXPECT_EQ(m.signedMean, -100);
  EXPECT_EQ(m.polarity, -1);
  EXPECT_EQ(m.absMean, 100);
  EXPECT_EQ(m.absDev, 0);
  EXPECT_EQ(m.signedDev, 0);
  EXPECT_EQ(m.innerMean, 150);
  EXPECT_EQ(m.outerMean, 50);
  EXPECT_EQ(m.innerDev, 0);
  EXPECT_EQ(m.outerDev, 0);
  EXPECT_EQ(m.useSign, 1);
  EXPECT_EQ(m.contrast, 100);
  EXPECT_EQ(m.cap, 110);
  EXPECT_EQ(m.bestChannel, 2);
  // Seen from a quad above the side, outside and inside swap.
  ASSERT_TRUE(QuadSnake::sampleProfiles(m, img, 10, 20, 50, 20, 3, false, true));
  EXPECT_EQ(m.signedMean, 100);
  EXPECT_EQ(m.polarity, 1);
  EXPECT_EQ(m.innerMean, 50);
  // Integer divisions: a step of 7 over a band of 3 rows gives d = -7 at every position;
  // half the positions see a band that straddles a second step.
  qor::Mat two = canvas(40, 60, 50);
  fill(two, qor::Rect(0, 20, 60, 20), 57);
  fill(two, qor::Rect(30, 21, 30, 19), 60);
  ASSERT_TRUE(QuadSnake::sampleProfiles(m, two, 10, 20, 50, 20, 3, false, false));
  // d: 20 positions of (150 - 171) / 3 = -7, 20 of (150 - 177) / 3 = -9.
  EXPECT_EQ(m.signedMean, -8);
  EXPECT_EQ(m.signedDev, 1);
  EXPECT_EQ(m.absMean, 8);
  EXPECT_EQ(m.absDev, 1);
  // Inner band: 80 pixels of 57 and 40 of 60.
  EXPECT_EQ(m.innerMean, 58);
  // A segment wholly outside, or of no length, leaves the model as it was.
  const QuadSnake::LineInfo before = m;
  EXPECT_FALSE(QuadSnake::sampleProfiles(m, img, 100, 100, 120, 100, 3, false, false));
  EXPECT_FALSE(QuadSnake::sampleProfiles(m, img, 10, 20, 10, 20, 3, false, false));
  // Bands that never fit: a flat side one row from the top.
  EXPECT_FALSE(QuadSnake::sampleProfiles(m, img, 10, 1, 50, 1, 3, false, false));
  EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
}

// One side's model as its rule reads: the library's stepper, a histogram of each band and their
// statistics by calcHistMeanDeviation.
QuadSnake::LineInfo referenceModel(const qor::Mat& img, int x0, int y0, int x1, int y1, int w, bool steep,
                                   bool positiveSide, bool& sampled) {
  QuadSnake::LineInfo m = model(0, 0, 0, 0);
  sampled = false;
  qor::Point p0(x0, y0), p1(x1, y1);
  if (!qor::clipLine(img.size(), p0, p1)) return m;
  qor::LineStepper st(p0, p1, steep ? 1 : 0);
  int ha[256] = {}, hb[256] = {};
  std::vector<int> d;
  const int limit = steep ? img.cols : img.rows;
  for (int t = 0; t < st.count; ++t, st.advance(1)) {
    const int across = steep ? st.x : st.y;
    if (w > across || across + w > limit) continue;
    int a = 0, b = 0;
    for (int j = 1; j <= w; ++j) {
      const int v = steep ? img.at<qor::uchar>(st.y, across - j) : img.at<qor::uchar>(across - j, st.x);
      a += v;
      ++ha[v];
    }
    for (int j = 0; j < w; ++j) {
      const int v = steep ? img.at<qor::uchar>(st.y, across + j) : img.at<qor::uchar>(across + j, st.x);
      b += v;
      ++hb[v];
    }
    d.push_back((a - b) / w);
  }
  if (d.empty()) return m;
  sampled = true;
  const int n = int(d.size());
  long long sum = 0, absSum = 0;
  for (int v : d) {
    sum += v;
    absSum += std::abs(v);
  }
  const int mean = int(sum / n), absMean = int(absSum / n);
  long long sd = 0, ad = 0;
  for (int v : d) {
    sd += std::abs(v - mean);
    ad += std::abs(std::abs(v) - absMean);
  }
  m.absMean = absMean;
  m.absDev = int(ad / n);
  m.signedDev = int(sd / n);
  m.signedMean = positiveSide ? -mean : mean;
  m.polarity = m.signedMean >= 1 ? 1 : -1;
  kst::calcHistMeanDeviation(positiveSide ? ha : hb, m.innerMean, m.innerDev, nullptr);
  kst::calcHistMeanDeviation(positiveSide ? hb : ha, m.outerMean, m.outerDev, nullptr);
  QuadSnake::chooseSearchRange(m);
  return m;
}

TEST(ModelTest, SampleProfilesMatchesTheRuleOnNoisyImages) {
  qor::Mat img(70, 90, CV_8UC1);
  qortest::fillRandom(img, 3);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      qor::uchar& v = img.at<qor::uchar>(y, x);
      v = qor::uchar((x + y > 70 ? 160 : 40) + v % 64);
    }
  const int sides[][4] = {{5, 30, 85, 33}, {85, 40, 3, 36}, {40, 2, 44, 68}, {60, 66, 57, 1},  {-20, 10, 100, 60},
                          {2, 5, 2, 60},   {10, 68, 80, 69}, {17, 20, 25, 21}, {30, 30, 60, 60}, {88, 5, 86, 65}};
  int compared = 0;
  for (const auto& sd : sides)
    for (int w : {1, 3, 6, 9, 16, 17})
      for (int positive = 0; positive < 2; ++positive) {
        const bool steep = std::abs(sd[2] - sd[0]) < std::abs(sd[3] - sd[1]);
        bool sampled;
        const QuadSnake::LineInfo e = referenceModel(img, sd[0], sd[1], sd[2], sd[3], w, steep, positive, sampled);
        QuadSnake::LineInfo m = model(0, 0, 0, 0);
        ASSERT_EQ(QuadSnake::sampleProfiles(m, img, sd[0], sd[1], sd[2], sd[3], w, steep, positive), sampled);
        if (!sampled) continue;
        ++compared;
        const int* a = &m.useSign;
        const int* b = &e.useSign;
        for (int f = 0; f < 14; ++f)
          ASSERT_EQ(a[f], b[f]) << "field " << f << " side " << sd[0] << "," << sd[1] << " w " << w << " positive "
                                << positive;
      }
  EXPECT_GT(compared, 80);
}

// A 3-channel image whose pixels inside the box have the given channel values, grey likewise.
void colourBox(qor::Mat& bgr, qor::Mat& grey, const qor::Rect& box, const int in[4], const int out[4]) {
  bgr.create(80, 80, CV_8UC3);
  grey = canvas(80, 80, out[0]);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      const bool inside = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
      qor::uchar* p = bgr.ptr<qor::uchar>(y) + 3 * x;
      for (int c = 0; c < 3; ++c) p[c] = qor::uchar(inside ? in[c + 1] : out[c + 1]);
    }
  fill(grey, box, in[0]);
}

TEST(ChannelChoiceTest, GreyGetsSixAndTheFirstStrictlyHighestWins) {
  const qor::Rect box(20, 20, 40, 40);
  const qor::Quad quad(20.f, 20.f, 40.f, 40.f);
  const struct {
    int red;
    int green;
    int expected;
  } cases[] = {{35, 0, 0}, {37, 0, 3}, {36, 0, 0}, {37, 37, 2}};
  for (const auto& c : cases) {
    const int in[4] = {130, 100, 100 + c.green, 100 + c.red}, out[4] = {100, 100, 100, 100};
    qor::Mat bgr, grey;
    colourBox(bgr, grey, box, in, out);
    QuadSnake snake;
    snake.chooseBestChannel(bgr, grey, quad, 3);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(snake.bmodel.infos[k].bestChannel, c.expected) << c.red << " side " << k;
    EXPECT_EQ(snake.bmodel.needBGR, c.expected != 0);
    const int contrast = c.expected == 0 ? 30 : c.expected == 3 ? c.red : c.green;
    EXPECT_EQ(snake.bmodel.infos[0].contrast, contrast);
  }
}

TEST(ChannelChoiceTest, WithoutColourGreyAndSkippedSidesKeepTheirModels) {
  const qor::Rect box(20, 20, 40, 40);
  const int in[4] = {130, 100, 100, 150}, out[4] = {100, 100, 100, 100};
  qor::Mat bgr, grey;
  colourBox(bgr, grey, box, in, out);
  QuadSnake snake;
  snake.chooseBestChannel(qor::Mat(), grey, qor::Quad(20.f, 20.f, 40.f, 40.f), 3);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(snake.bmodel.infos[k].bestChannel, 0);
  EXPECT_FALSE(snake.bmodel.needBGR);
  snake.chooseBestChannel(bgr, grey, qor::Quad(20.f, 20.f, 40.f, 40.f), 3);
  ASSERT_EQ(snake.bmodel.infos[1].bestChannel, 3);
  // Side 1 (right) now lies beyond the image: it keeps its red model, and the colour image is
  // still wanted even though no sampled side chose a colour channel.
  snake.chooseBestChannel(qor::Mat(), grey, qor::Quad(20.f, 20.f, 100.f, 40.f), 3);
  EXPECT_EQ(snake.bmodel.infos[1].bestChannel, 3);
  EXPECT_EQ(snake.bmodel.infos[0].bestChannel, 0);
  EXPECT_TRUE(snake.bmodel.needBGR);
  // Refining then without a colour image works on grey instead of stopping.
  qor::Quad q(20.f, 20.f, 100.f, 40.f);
  double scores[4];
  snake.refine(qor::Mat(), grey, q, 3, 3, -1, false, scores);
  EXPECT_EQ(scores[1], 0.0);
  EXPECT_GT(scores[0], 1.0);
}

TEST(ConsistencyTest, Table) {
  QuadSnake snake;
  for (int k = 0; k < 4; ++k) snake.bmodel.infos[k].contrast = 26;
  const struct {
    double d[4];
    bool consistent, strict;
  } cases[] = {
      {{2.5, 20, 20, 20}, false, false},  // a score in (0, 3)
      {{20, 20, 20, 20}, true, true},
      {{4.9, 20, 20, 20}, true, false},   // contrast 26 above 25 with a score below 5
      {{5, 20, 20, 20}, true, true},
      {{0, 12, 0, 12}, true, false},      // skipped sides pass the first test
      {{-1, 12, 15, 12}, true, false},    // so does a side without candidates
      {{-1, 20, 20, 20}, false, false},   // but its pair differs by 21 with one score below 10
      {{9, 20, 29.5, 20}, false, false},  // 20.5 apart, one score below 10
      {{45, 20, 20, 20}, true, true},     // 25 apart, both at least 10
      {{45, 20, 9, 20}, false, false},    // 36 apart, one below 10
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snake.isConsistent(c.d), c.consistent) << c.d[0] << " " << c.d[2];
    EXPECT_EQ(snake.isStrictlyConsistent(c.d), c.strict) << c.d[0] << " " << c.d[2];
  }
  // The scores are compared after taking away the contrast difference of the two models.
  snake.bmodel.infos[0].contrast = 60;
  snake.bmodel.infos[2].contrast = 20;
  const double shifted[4] = {45, 20, 8, 20};
  EXPECT_TRUE(snake.isConsistent(shifted));
  const double off[4] = {15, 20, 8, 20};
  EXPECT_FALSE(snake.isConsistent(off));
}

TEST(RefineTest, RenderedSquareIsPulledOntoItsEdges) {
  const float l = 60.3f, t = 50.7f, r = 139.6f, b = 150.2f;
  const qor::Mat img = renderBox(200, 200, l, t, r, b, 35.f, 205.f);
  // Each side 2 to 4 pixels off, outward.
  qor::Quad q;
  q[0] = qor::Point2f(57.f, 53.f);
  q[1] = qor::Point2f(143.f, 54.f);
  q[2] = qor::Point2f(142.5f, 147.f);
  q[3] = qor::Point2f(56.5f, 148.f);
  QuadSnake snake;
  double scores[4];
  snake.refineOnce(img, q, 6, 6, scores);
  for (int k = 0; k < 4; ++k) EXPECT_GT(scores[k], 100.0) << k;
  // The same corners in every build.
  const float expected[8] = {0x1.cfd4a4p+5f, 0x1.97e8bp+5f,  0x1.1415b4p+7f, 0x1.90760ep+5f,
                             0x1.11efep+7f,  0x1.2bdc18p+7f, 0x1.d8161p+5f,  0x1.2a0bf8p+7f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(q[k].x, expected[2 * k]) << k;
    EXPECT_EQ(q[k].y, expected[2 * k + 1]) << k;
  }
  // Within a pixel or so, not half a pixel: in one pass the cap learned at the displaced side
  // lies below the edge's response, so a plateau of positions ties and the first pair wins; and
  // the profiles never reach a side's far end, so moving that end by one changes no profile of
  // an axis-aligned side.
  const float maxOff = 2.7f;
  EXPECT_NEAR(q[0].x, l, maxOff);
  EXPECT_NEAR(q[3].x, l, maxOff);
  EXPECT_NEAR(q[1].x, r, maxOff);
  EXPECT_NEAR(q[2].x, r, maxOff);
  EXPECT_NEAR(q[0].y, t, 0.5f);
  EXPECT_NEAR(q[1].y, t, 0.7f);
  EXPECT_NEAR(q[2].y, b, 0.5f);
  EXPECT_NEAR(q[3].y, b, 1.2f);
  // The models were learned where the sides ended: a bright inside, signed.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(snake.bmodel.infos[k].useSign, 1) << k;
    EXPECT_GT(snake.bmodel.infos[k].innerMean, snake.bmodel.infos[k].outerMean) << k;
  }
}

TEST(RefineTest, ASideOutsideTheImageKeepsItsCornersWithScoreZero) {
  qor::Mat img = canvas(100, 100, 50);
  fill(img, qor::Rect(30, 30, 70, 40), 200);
  // Sides 0, 2 and 3 lie on their edges; side 1 runs at x = 150.
  qor::Quad q;
  q[0] = qor::Point2f(30.f, 30.f);
  q[1] = qor::Point2f(150.f, 30.f);
  q[2] = qor::Point2f(150.f, 70.f);
  q[3] = qor::Point2f(30.f, 70.f);
  const qor::Quad start = q;
  QuadSnake snake;
  double scores[4];
  snake.refineOnce(img, q, 4, 3, scores);
  EXPECT_EQ(scores[1], 0.0);
  for (int k : {0, 2, 3}) EXPECT_GT(scores[k], 1.0) << k;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k], start[k]) << k;
}

TEST(RefineTest, FortyPercentInsideIsSkippedFiftyRefined) {
  qor::Mat img = canvas(100, 100, 50);
  fill(img, qor::Rect(0, 30, 100, 70), 200);
  for (const float inside : {0.40f, 0.50f}) {
    // The top side from x = 100 - inside * 100 to 200: that share of it lies in the image.
    const float x0 = 100.f - inside * 100.f;
    qor::Quad q;
    q[0] = qor::Point2f(x0, 33.f);
    q[1] = qor::Point2f(x0 + 100.f, 33.f);
    q[2] = qor::Point2f(x0 + 100.f, 90.f);
    q[3] = qor::Point2f(x0, 90.f);
    QuadSnake snake;
    double scores[4];
    snake.refineOnce(img, q, 4, 3, scores);
    if (inside < 0.45f) {
      EXPECT_EQ(scores[0], 0.0);
      EXPECT_EQ(q[0], qor::Point2f(x0, 33.f));
      EXPECT_EQ(q[1], qor::Point2f(x0 + 100.f, 33.f));
    } else {
      // Responses above the learned cap tie; the first of the tied shifts wins.
      EXPECT_EQ(scores[0], 80.0);
      EXPECT_NEAR(q[0].y, 30.f, 1.f);
    }
  }
}

TEST(RefineTest, TheInsideShareIsComparedWithTheFloatFortyFivePercent) {
  // Side 0 from (-99, 20) to (81, 40) is 181.1077 long and clipped to 81.4985: a share just below
  // 0.45 but not below 0.45 as a float (0.44999998807907104), so the side is refined.
  const qor::Mat img = canvas(100, 100, 90);
  qor::Quad q;
  q[0] = qor::Point2f(-99.f, 20.f);
  q[1] = qor::Point2f(81.f, 40.f);
  q[2] = qor::Point2f(81.f, 90.f);
  q[3] = qor::Point2f(-99.f, 90.f);
  QuadSnake snake;
  double scores[4];
  snake.refineOnce(img, q, 2, 3, scores);
  EXPECT_EQ(scores[0], 1.0);
}

TEST(RefineTest, AutomaticSpacingIsTheClippedLengthOver120) {
  // Below row 33 the even columns are bright, the odd ones dark: profiles two apart from an even
  // column all see the edge, profiles one apart half of them.
  qor::Mat img = canvas(60, 300, 50);
  for (int x = 0; x < 300; x += 2) fill(img, qor::Rect(x, 33, 1, 27), 150);
  const struct {
    float right;
    double score;
  } cases[] = {{260.f, 101.0}, {120.f, 51.0}};  // 240 / 120 = 2; 100 / 120 rounds to 1
  for (const auto& c : cases) {
    qor::Quad q;
    q[0] = qor::Point2f(20.f, 33.f);
    q[1] = qor::Point2f(c.right, 33.f);
    q[2] = qor::Point2f(c.right, 55.f);
    q[3] = qor::Point2f(20.f, 55.f);
    QuadSnake snake;
    snake.bmodel.infos[0] = model(0, 1, 100, 250);
    double scores[4];
    snake.refine(qor::Mat(), img, q, 0, 3, -1, false, scores);
    EXPECT_EQ(scores[0], c.score) << c.right;
  }
}

TEST(RefineTest, UnmovedCornersKeepTheirInputAndNullScoresWriteNothing) {
  qor::Mat img = canvas(100, 100, 50);
  fill(img, qor::Rect(30, 30, 40, 40), 200);
  // Sides 1 and 3 sit on their edges at fractional positions; only the top side is off.
  qor::Quad q;
  q[0] = qor::Point2f(30.25f, 34.f);
  q[1] = qor::Point2f(70.125f, 34.f);
  q[2] = qor::Point2f(69.875f, 70.f);
  q[3] = qor::Point2f(29.75f, 70.f);
  const qor::Quad start = q;
  QuadSnake snake;
  snake.refineOnce(img, q, 4, 3, nullptr);
  EXPECT_EQ(q[0].y, 30.f);
  EXPECT_EQ(q[1].y, 30.f);
  EXPECT_EQ(q[2], start[2]);
  EXPECT_EQ(q[3], start[3]);
}

TEST(RefineTest, ParallelNeighboursGiveTheOriginCorner) {
  // A staircase edge of slope 1/4 three rows below side 0, and side 3 on side 0's own line: once
  // side 0 moves onto the edge, corner 0 is the crossing of two parallel lines.
  qor::Mat img = canvas(100, 100, 50);
  for (int x = 0; x < 100; ++x) {
    const int e = 33 + int(std::floor((x - 40) / 4.0));
    fill(img, qor::Rect(x, e, 1, 100 - e), 200);
  }
  qor::Quad q;
  q[0] = qor::Point2f(40.f, 30.f);
  q[1] = qor::Point2f(80.f, 40.f);
  q[2] = qor::Point2f(80.f, 80.f);
  q[3] = qor::Point2f(0.f, 20.f);
  QuadSnake snake;
  // Only side 0 has a model that responds; the others stay with their bonus.
  snake.bmodel.infos[0] = model(0, 1, 150, 250);
  double scores[4];
  snake.refine(qor::Mat(), img, q, 4, 3, 1, false, scores);
  EXPECT_GT(scores[0], 100.0);
  EXPECT_EQ(q[0], qor::Point2f(0.f, 0.f));
  EXPECT_NEAR(q[1].x, 80.f, 1e-4);
  EXPECT_NEAR(q[1].y, 43.f, 1e-4);
}

TEST(RefineDeathTest, EmptyGreyImageStops) {
  QuadSnake snake;
  qor::Quad q(1.f, 1.f, 10.f, 10.f);
  EXPECT_DEATH(snake.refine(qor::Mat(), qor::Mat(), q, 3, 3, 1, false, nullptr), "grey.empty");
  EXPECT_DEATH(snake.refineOnce(qor::Mat(), q, 3, 3, nullptr), "grey.empty");
  const qor::Mat img = canvas(20, 20, 0);
  EXPECT_DEATH(snake.refine(qor::Mat(), img, q, 60, 10, 1, false, nullptr), "2 \\* \\(h \\+ R\\) <= 128");
}

}  // namespace
