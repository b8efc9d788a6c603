#include "line_fitter.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quv/imgproc/sort.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"
#include "quv/test/scene_renderer.hpp"
#include "utils.hpp"
#include "work_scene.hpp"

namespace {

using kst::LineCandidate;
using kst::QuadLineFitter;
using kst::SideEvidence;
using qor::uchar;

using kstest::quadOf;

// Inside a convex quadrilateral wound clockwise on screen (top-left, top-right, ...).
bool insideQuad(const qor::Quad& q, double x, double y) {
  for (int i = 0; i < 4; ++i) {
    const qor::Point2f a = q[i], b = q[(i + 1) & 3];
    if ((double(b.x) - a.x) * (y - a.y) - (double(b.y) - a.y) * (x - a.x) < 0) return false;
  }
  return true;
}

// A quadrilateral of grey level inside on a ground of grey level outside, each pixel the mean of
// 4 x 4 sub-samples: straight anti-aliased edges, drawn without the library.
qor::Mat drawQuad(int width, int height, const qor::Quad& q, float inside, float outside) {
  qor::Mat m(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int n = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) n += insideQuad(q, x + (sx + 0.5) / 4 - 0.5, y + (sy + 0.5) / 4 - 0.5);
      m.at<uchar>(y, x) = uchar(std::floor(outside + (inside - outside) * float(n) / 16.f + 0.5f));
    }
  return m;
}

// before left of column position (above row position when vertical is false), after elsewhere.
qor::Mat stepImage(int width, int height, int position, bool vertical, uchar before, uchar after) {
  qor::Mat m(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) m.at<uchar>(y, x) = (vertical ? x : y) < position ? before : after;
  return m;
}

// The distance of corner i of a from corner i of b, largest over the corners.
double cornerError(const qor::Quad& a, const qor::Quad& b) {
  double e = 0;
  for (int i = 0; i < 4; ++i) e = std::max(e, std::hypot(double(a[i].x) - b[i].x, double(a[i].y) - b[i].y));
  return e;
}

// The vote's table index of every oblique side of q lies well inside a half-degree step, so that the
// last-ulp differences of atan2f between libms cannot move it (axis-parallel sides give exact angles).
void expectAnglesAwayFromSteps(const qor::Quad& q) {
  for (int i = 0; i < 4; ++i) {
    const QuadLineFitter::Line l = QuadLineFitter::sideLine(q[i], q[(i + 1) & 3]);
    if (l.a == 0.f || l.b == 0.f) continue;
    float theta = atan2f(l.b, l.a);
    if (theta < 0) theta += 3.14159265f;
    const float v = theta * 114.59156f;
    const float frac = v - std::floor(v);
    EXPECT_TRUE(frac > 0.01f && frac < 0.99f) << "side " << i << " at " << v;
  }
}

bool evidenceIsZero(const SideEvidence& e) {
  return e.votes == 0 && e.greyContrast == 0 && e.likelihoodContrast == 0 && e.coverage == 0 && !e.valid &&
         e.score == 0;
}

// ---------------------------------------------------------------------------------------------
// Lines and the table

TEST(LineFitterLines, SideLineNormalPointsToPositiveBOrPositiveC) {
  struct Case {
    qor::Point2f p, q;
    float a, b, c;
  } cases[] = {
      {{0, 5}, {10, 5}, 0, 1, 5},     // left to right: b' < 0, negated
      {{10, 5}, {0, 5}, 0, 1, 5},     // right to left
      {{3, 0}, {3, 10}, 1, 0, 3},     // down, c > 0
      {{3, 10}, {3, 0}, 1, 0, 3},     // up: b' = 0 and c' < 0, negated
      {{-3, 0}, {-3, 10}, -1, 0, 3},  // down at negative x: c' < 0, negated
      {{0, 0}, {4, 3}, -0.6f, 0.8f, 0},  // b' = -4: negated
  };
  for (const Case& t : cases) {
    const QuadLineFitter::Line l = QuadLineFitter::sideLine(t.p, t.q);
    EXPECT_FLOAT_EQ(l.a, t.a) << t.p.x << "," << t.p.y;
    EXPECT_FLOAT_EQ(l.b, t.b) << t.p.x << "," << t.p.y;
    EXPECT_FLOAT_EQ(l.c, t.c) << t.p.x << "," << t.p.y;
  }
}

TEST(LineFitterLines, SideWithoutLengthGivesAFiniteLine) {
  const QuadLineFitter::Line l = QuadLineFitter::sideLine(qor::Point2f(7, 9), qor::Point2f(7, 9));
  EXPECT_EQ(l.a, 0.f);
  EXPECT_EQ(l.b, 0.f);
  EXPECT_EQ(l.c, 0.f);
}

TEST(LineFitterLines, IntersectionAndParallelLines) {
  const QuadLineFitter::Line vertical{1, 0, 3}, horizontal{0, 1, 5}, parallel{1, 0, 9};
  const qor::Point2f p = QuadLineFitter::intersect(vertical, horizontal);
  EXPECT_EQ(p, qor::Point2f(3, 5));
  EXPECT_EQ(QuadLineFitter::intersect(vertical, parallel), qor::Point2f(0, 0));
}

TEST(LineFitterTable, HalfDegreeSinesAndCosinesIn16_16) {
  const QuadLineFitter f;
  const int expected[][3] = {{0, 0, 65536},      {1, 572, 65534},   {60, 32768, 56756},   {90, 46341, 46341},
                             {179, 65534, 572},  {180, 65536, 0},   {181, 65534, -572},   {270, 46341, -46341},
                             {359, 572, -65534}};
  for (const auto& e : expected) {
    EXPECT_EQ(f.sinCos_[2 * e[0]], e[1]) << e[0];
    EXPECT_EQ(f.sinCos_[2 * e[0] + 1], e[2]) << e[0];
  }
}

// ---------------------------------------------------------------------------------------------
// Kernels against plain computations of their rules, on widths that put the vector tail at every
// position.

qor::Mat directionalSumsReference(const qor::Mat& src, bool alongX) {
  qor::Mat d(src.rows + 1, src.cols + 1, CV_32SC1);
  for (int y = 0; y <= src.rows; ++y)
    for (int x = 0; x <= src.cols; ++x) {
      int v = 0;
      if (y > 0 && x > 0) v = (alongX ? d.at<int>(y, x - 1) : d.at<int>(y - 1, x)) + src.at<uchar>(y - 1, x - 1);
      d.at<int>(y, x) = v;
    }
  return d;
}

TEST(LineFitterKernels, DirectionalIntegralEqualsRunningSums) {
  for (int cols = 1; cols <= 50; cols += 7)
    for (int rows : {1, 3, 9}) {
      // A cut of a wider image: rows that are not packed.
      const qor::Mat wide = qortest::randomMat(rows, cols + 5, CV_8UC1, uint64_t(cols * 31 + rows));
      const qor::Mat src = wide(qor::Rect(2, 0, cols, rows));
      for (bool alongX : {true, false}) {
        qor::Mat d;
        QuadLineFitter::directionalIntegral(d, src, alongX);
        EXPECT_TRUE(qortest::matEqual(d, directionalSumsReference(src, alongX))) << cols << "x" << rows << " " << alongX;
      }
    }
}

// The three sweeps of the run filter exactly as the rule reads, over the interior pixels in row order.
void sweepRuns(qor::Mat& e, bool vertical) {
  auto nb = [&](int y, int x, int k) -> uchar& { return vertical ? e.at<uchar>(y + k, x) : e.at<uchar>(y, x + k); };
  for (int pass = 0; pass < 3; ++pass)
    for (int y = 1; y < e.rows - 1; ++y)
      for (int x = 1; x < e.cols - 1; ++x) {
        uchar& v = e.at<uchar>(y, x);
        for (int k : {-1, 1}) {
          uchar& n = nb(y, x, k);
          if (pass == 0 && v == 0 && n == 255) n = 2;
          if (pass == 1 && v == 255 && n < 255) n = 3;
        }
        if (pass == 1 && v == 2) v = 0;
        if (pass == 2 && v == 3) v = 255;
      }
}

qor::Mat gradientReference(const qor::Mat& C, bool alongX, int r, int t, int s) {
  const int rows = C.rows - 1, cols = C.cols - 1;
  qor::Mat e(rows, cols, CV_8UC1);
  e = qor::Scalar(0);
  for (int y = r; y < rows - r; ++y)
    for (int x = alongX ? 0 : r; x < (alongX ? cols - 2 * r : cols - r); ++x) {
      const int64_t D = alongX ? int64_t(C.at<int>(y, x)) + C.at<int>(y, x + 2 * r) - 2 * int64_t(C.at<int>(y, x + r))
                               : int64_t(C.at<int>(y - r, x)) + C.at<int>(y + r, x) - 2 * int64_t(C.at<int>(y, x));
      const bool on = s == 0 ? std::llabs(D) > int64_t(r) * t : s * D > int64_t(r) * t;
      e.at<uchar>(y, alongX ? x + r : x) = on ? 255 : 0;
    }
  sweepRuns(e, alongX);
  return e;
}

TEST(LineFitterKernels, GradientEqualsBoxDifferencesWithShortRunsRemoved) {
  for (int cols = 5; cols <= 45; cols += 5)
    for (int rows : {5, 6, 12, 23}) {
      // Blocky random data, so that runs of every length occur across both directions.
      qor::Mat src(rows, cols, CV_8UC1);
      const qor::Mat noise = qortest::randomMat(rows, cols, CV_8UC1, uint64_t(rows * 97 + cols));
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) src.at<uchar>(y, x) = noise.at<uchar>(y / 2, x / 3) & 0xF0;
      for (bool alongX : {true, false}) {
        qor::Mat C;
        QuadLineFitter::directionalIntegral(C, src, alongX);
        for (int r : {2, 3})
          for (int s : {0, 1, -1}) {
            qor::Mat e;
            QuadLineFitter::computeGradient(C, e, alongX, r, 20, s);
            EXPECT_TRUE(qortest::matEqual(e, gradientReference(C, alongX, r, 20, s)))
                << cols << "x" << rows << " alongX " << alongX << " r " << r << " s " << s;
          }
      }
    }
}

TEST(LineFitterKernels, GradientRemovesRunsOfOneAndTwoAndKeepsThree) {
  // Vertical steps of 60 in rows 2..k+1 of one column: runs of k marks down the column.
  for (int k = 1; k <= 4; ++k) {
    qor::Mat src(12, 12, CV_8UC1);
    src = qor::Scalar(0);
    for (int y = 2; y < 2 + k; ++y)
      for (int x = 6; x < 12; ++x) src.at<uchar>(y, x) = 60;
    qor::Mat C, e;
    QuadLineFitter::directionalIntegral(C, src, true);
    QuadLineFitter::computeGradient(C, e, true, 2, 20, 0);
    int marks = 0;
    for (int y = 0; y < 12; ++y) marks += e.at<uchar>(y, 6) == 255;
    EXPECT_EQ(marks, k >= 3 ? k : 0) << k;
  }
}

qor::Mat darkReference(const qor::Mat& img, const qor::Mat& band) {
  qor::Mat d(img.rows, img.cols, CV_8UC1);
  d = qor::Scalar(0);
  for (int y = 3; y < img.rows - 3; ++y)
    for (int x = 3; x < img.cols - 3; ++x) {
      if (!band.at<uchar>(y, x)) continue;
      int S = 0;
      for (int j = -3; j <= 3; ++j)
        for (int i = -3; i <= 3; ++i) S += img.at<uchar>(y + j, x + i);
      d.at<uchar>(y, x) = S - 49 * img.at<uchar>(y, x) >= 99 ? 255 : 0;
    }
  return d;
}

TEST(LineFitterKernels, DarkDetailEqualsSevenBySevenRule) {
  for (int cols : {1, 6, 7, 8, 13, 14, 15, 16, 21, 30, 38, 47, 64}) {
    const int rows = 11;
    // Values near their neighbourhood mean, so both outcomes are common.
    qor::Mat img = qortest::randomMat(rows, cols, CV_8UC1, uint64_t(cols));
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) img.at<uchar>(y, x) = uchar(100 + (img.at<uchar>(y, x) & 7));
    // A band in short pieces, and one with long gaps that leave whole vectors outside it.
    for (int gap : {5, 20}) {
      qor::Mat band(rows, cols, CV_8UC1);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) band.at<uchar>(y, x) = (x / gap + y) % 3 ? 255 : 0;
      qor::Mat d;
      QuadLineFitter::darkDetailMap(img, band, d);
      EXPECT_TRUE(qortest::matEqual(d, darkReference(img, band))) << cols << " gap " << gap;
    }
  }
}

TEST(LineFitterKernels, DarkDetailNeedsAboutTwoLevelsBelowTheNeighbourhood) {
  // One pixel of value v in a ground of 102: S - 49 v = 48 (102 - v).
  for (int v : {100, 99}) {
    qor::Mat img(9, 9, CV_8UC1), band(9, 9, CV_8UC1), d;
    img = qor::Scalar(102);
    band = qor::Scalar(255);
    img.at<uchar>(4, 4) = uchar(v);
    QuadLineFitter::darkDetailMap(img, band, d);
    EXPECT_EQ(d.at<uchar>(4, 4), v == 99 ? 255 : 0) << v;
  }
}

// ---------------------------------------------------------------------------------------------
// The vote

struct VoteCase {
  int angleIndex, rho0, R, minVotes;
};

// The accumulator, peaks and order of the rule, in 64-bit arithmetic; the order of equal votes is the
// library index sort's.
// The (sin, cos) pair of angle row k.
std::pair<int, int> anglePair(const QuadLineFitter& f, const VoteCase& v, int k) {
  int idx = (v.angleIndex - 30 + k) % 360;
  if (idx < 0) idx += 360;
  return std::make_pair(f.sinCos_[2 * idx], f.sinCos_[2 * idx + 1]);
}

// 61 rows of 2R + 1 counts.
std::vector<int> accumulatorReference(const QuadLineFitter& f, const qor::Mat& edges, const VoteCase& v) {
  const int W = 2 * v.R + 1;
  std::vector<int> acc(size_t(61 * W), 0);
  for (int y = 0; y < edges.rows; ++y)
    for (int x = 0; x < edges.cols; ++x)
      if (edges.at<uchar>(y, x))
        for (int k = 0; k < 61; ++k) {
          const int64_t t = int64_t(anglePair(f, v, k).first) * y + int64_t(anglePair(f, v, k).second) * x;
          const int64_t bin = v.R - int64_t(v.rho0) + (t >> 16);
          if (bin >= 0 && bin <= 2 * v.R) ++acc[size_t(k * W + bin)];
        }
  return acc;
}

std::vector<LineCandidate> voteReference(const QuadLineFitter& f, qor::Point2f p, qor::Point2f q,
                                         const qor::Mat& edges, const VoteCase& v) {
  const int W = 2 * v.R + 1;
  const std::vector<int> acc = accumulatorReference(f, edges, v);
  auto pair = [&](int k) { return anglePair(f, v, k); };
  std::vector<int> peaks;
  for (int k = 1; k <= 59; ++k)
    for (int b = 1; b <= 2 * v.R - 1; ++b) {
      const int c = acc[size_t(k * W + b)];
      if (c > v.minVotes && c > acc[size_t(k * W + b - 1)] && c >= acc[size_t(k * W + b + 1)] &&
          c > acc[size_t((k - 1) * W + b)] && c >= acc[size_t((k + 1) * W + b)])
        peaks.push_back(k * W + b);
    }
  qor::sortIdxByKey(peaks.data(), unsigned(peaks.size()), acc.data());
  std::vector<LineCandidate> out;
  for (size_t i = 0; i < peaks.size() && i < 24; ++i) {
    const int k = peaks[i] / W, bin = peaks[i] % W;
    LineCandidate c;
    c.a = float(pair(k).second) / 65536.f;
    c.b = float(pair(k).first) / 65536.f;
    c.c = float(v.rho0 + bin - v.R) + 0.5f;
    c.distance = std::fabs(c.a * p.x + c.b * p.y - c.c) + std::fabs(c.a * q.x + c.b * q.y - c.c);
    c.votes = acc[size_t(peaks[i])];
    out.push_back(c);
  }
  return out;
}

void expectCandidatesEqual(const qor::vector<LineCandidate>& got, const std::vector<LineCandidate>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].a, want[i].a) << i;
    EXPECT_EQ(got[i].b, want[i].b) << i;
    EXPECT_EQ(got[i].c, want[i].c) << i;
    EXPECT_EQ(got[i].distance, want[i].distance) << i;
    EXPECT_EQ(got[i].votes, want[i].votes) << i;
  }
}

TEST(LineFitterVote, PeaksAndOrderEqualTheRule) {
  // Two straight edges, a copy one pixel over (many equal vote counts), lines longer than the vote's
  // runs along both axes and scattered noise.
  qor::Mat edges(70, 90, CV_8UC1);
  edges = qor::Scalar(0);
  for (int y = 3; y < 67; ++y) {
    edges.at<uchar>(y, 40 + y / 16) = 255;
    edges.at<uchar>(y, 41 + y / 16) = 255;
    edges.at<uchar>(y, 70 - y / 9) = 255;
  }
  for (int y = 0; y < 70; ++y) edges.at<uchar>(y, 12) = 255;
  for (int x = 0; x < 90; ++x) edges.at<uchar>(20 + x / 30, x) = 255;
  const qor::Mat noise = qortest::randomMat(70, 90, CV_8UC1, 5);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 90; ++x)
      if (noise.at<uchar>(y, x) < 6) edges.at<uchar>(y, x) = 255;
  // Around 0 degrees (rows wrap below index 0), around 180 (above 359), in between, and offsets that
  // put many pixels before or beyond the band.
  const VoteCase cases[] = {{2, 38, 30, 8},  {357, -45, 30, 8}, {5, 50, 30, 8},  {90, 20, 25, 3},
                            {0, 60, 40, 10}, {180, 35, 30, 8},  {270, -20, 30, 4}, {120, 10, 1, 0}};
  // A side down the map and one across it: the vote follows either.
  const qor::Point2f sides[][2] = {{{42.3f, 2.5f}, {44.1f, 68.f}}, {{1.5f, 20.5f}, {88.f, 23.f}}};
  QuadLineFitter f;
  for (const auto& side : sides)
    for (const VoteCase& v : cases) {
      f.voteLines(side[0], side[1], edges, v.minVotes, v.angleIndex, v.rho0, v.R);
      SCOPED_TRACE(v.angleIndex);
      expectCandidatesEqual(f.candidates_, voteReference(f, side[0], side[1], edges, v));
    }
}

TEST(LineFitterVote, CountsOfDenseRunsEqualTheRule) {
  // Runs of every length along both axes, so that every angle row meets runs that leave a bin at each
  // offset within it, exact multiples of its step included; lines of 150 pixels, and short ones
  // whose runs meet the ends of the 16-pixel steps and of the tail at many places.
  struct Map {
    bool vertical;
    int lines, length;
    uint64_t seed;
  };
  for (const Map& map : {Map{true, 120, 150, 3}, Map{false, 120, 150, 4}, Map{true, 17, 40, 5}, Map{false, 80, 15, 6},
                         Map{false, 80, 17, 7}, Map{false, 60, 33, 8}, Map{false, 40, 64, 9}, Map{true, 31, 70, 10}}) {
    const bool vertical = map.vertical;
    qortest::scene::SceneRng rng(map.seed);
    qor::Mat edges(vertical ? map.length : map.lines, vertical ? map.lines : map.length, CV_8UC1);
    for (int line = 0; line < map.lines; ++line) {
      bool on = rng.uniform() < 0.5;
      for (int i = 0; i < map.length;) {
        const int len = 1 + int(rng.uniform() * (map.length < 150 ? 20 : 90));
        for (int j = i; j < std::min(i + len, map.length); ++j)
          (vertical ? edges.at<uchar>(j, line) : edges.at<uchar>(line, j)) = on ? 255 : 0;
        i += len;
        on = !on;
      }
    }
    const QuadLineFitter f;
    for (const VoteCase& v : {VoteCase{1, 60, 120, 0}, VoteCase{181, 60, 120, 0}, VoteCase{90, 60, 120, 0},
                              VoteCase{359, -60, 120, 0}, VoteCase{45, 150, 40, 0}, VoteCase{300, 0, 3, 0}}) {
      const std::vector<int> want = accumulatorReference(f, edges, v);
      // Runs counted down the columns and along the rows give the same counts.
      for (bool down : {true, false}) {
        qor::Mat acc;
        f.accumulateVotes(edges, down, v.angleIndex, v.rho0, v.R, acc);
        int wrong = 0;
        for (int k = 0; k < 61; ++k)
          for (int b = 0; b <= 2 * v.R; ++b) wrong += acc.at<int>(k, b) != want[size_t(k * (2 * v.R + 1) + b)];
        EXPECT_EQ(wrong, 0) << "angle " << v.angleIndex << " rho0 " << v.rho0 << " down " << down
                            << " map " << vertical << " " << map.lines << " x " << map.length;
      }
    }
  }
}

TEST(LineFitterVote, KeepsTheTwentyFourStrongestPeaks) {
  qor::Mat edges = qortest::randomMat(80, 80, CV_8UC1, 11);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) edges.at<uchar>(y, x) = edges.at<uchar>(y, x) < 40 ? 255 : 0;
  QuadLineFitter f;
  const VoteCase v{10, 40, 40, 0};
  f.voteLines(qor::Point2f(40, 0), qor::Point2f(40, 79), edges, v.minVotes, v.angleIndex, v.rho0, v.R);
  EXPECT_EQ(f.candidates_.size(), 24u);
  expectCandidatesEqual(f.candidates_, voteReference(f, qor::Point2f(40, 0), qor::Point2f(40, 79), edges, v));
  for (size_t i = 1; i < f.candidates_.size(); ++i) EXPECT_GE(f.candidates_[i - 1].votes, f.candidates_[i].votes);
}

TEST(LineFitterVote, OffsetsOutOfReachGiveNoCandidates) {
  qor::Mat edges(20, 20, CV_8UC1);
  edges = qor::Scalar(255);
  QuadLineFitter f;
  f.candidates_.push_back(LineCandidate{1, 0, 0, 0, 1});
  for (int rho0 : {INT_MIN, -100000, 100000, INT_MAX}) {
    f.voteLines(qor::Point2f(0, 0), qor::Point2f(0, 19), edges, 0, 0, rho0, 10);
    EXPECT_TRUE(f.candidates_.empty()) << rho0;
  }
}

// ---------------------------------------------------------------------------------------------
// Side sampling

std::pair<int, int> sampleReference(const qor::Mat& C, int x0, int y0, int x1, int y1, int w, bool alongX,
                                    bool sparse) {
  qor::LineIterator it(C, qor::Point(x0, y0), qor::Point(x1, y1), 4, false);
  const int n = it.count;
  if (n == 0 || n < 0.45 * std::hypot(double(x1 - x0), double(y1 - y0))) return {0, 0};
  int k = 1;
  if (sparse) k = std::min(std::max(int(std::floor(n / 280.0 + 0.5)), 1), 3);
  int before = 0, after = 0, m = 0;
  for (int i = 0; i < n; ++i, ++it) {
    if (i % k) continue;
    const qor::Point pt = it.position();
    if (alongX && w <= pt.x && pt.x < C.cols - w) {
      before += C.at<int>(pt.y, pt.x) - C.at<int>(pt.y, pt.x - w);
      after += C.at<int>(pt.y, pt.x + w) - C.at<int>(pt.y, pt.x);
      ++m;
    } else if (!alongX && w <= pt.y && pt.y < C.rows - w) {
      before += C.at<int>(pt.y, pt.x) - C.at<int>(pt.y - w, pt.x);
      after += C.at<int>(pt.y + w, pt.x) - C.at<int>(pt.y, pt.x);
      ++m;
    }
  }
  const int N = m * w;
  return N >= 2 ? std::make_pair(before / N, after / N) : std::make_pair(before, after);
}

TEST(LineFitterSample, EqualsTheWalkOfTheLineIterator) {
  const qor::Mat img = qortest::randomMat(700, 650, CV_8UC1, 3);
  qortest::scene::SceneRng rng(17);
  for (bool alongX : {true, false}) {
    qor::Mat C;
    QuadLineFitter::directionalIntegral(C, img, alongX);
    for (int i = 0; i < 300; ++i) {
      // End points inside and outside, long enough for the sparse steps of 2 and 3.
      const int x0 = int(rng.uniform(-200, 850)), y0 = int(rng.uniform(-200, 900));
      const int x1 = int(rng.uniform(-200, 850)), y1 = int(rng.uniform(-200, 900));
      for (bool sparse : {true, false}) {
        const std::pair<int, int> got = QuadLineFitter::sampleLine(C, x0, y0, x1, y1, 5, alongX, sparse);
        EXPECT_EQ(got, sampleReference(C, x0, y0, x1, y1, 5, alongX, sparse))
            << x0 << "," << y0 << " " << x1 << "," << y1 << " " << alongX << sparse;
      }
    }
  }
}

TEST(LineFitterSample, MeansOnBothSidesOfAStep) {
  // Columns below 30 hold 50, the rest 150; integral column x sums the source columns below x.
  const qor::Mat img = stepImage(60, 40, 30, true, 50, 150);
  qor::Mat C;
  QuadLineFitter::directionalIntegral(C, img, true);
  EXPECT_EQ(QuadLineFitter::sampleLine(C, 30, 5, 30, 35, 5, true, true), std::make_pair(50, 150));
  EXPECT_EQ(QuadLineFitter::sampleLine(C, 32, 5, 32, 35, 5, true, true), std::make_pair(90, 150));
  // Width below 1 counts as 1.
  EXPECT_EQ(QuadLineFitter::sampleLine(C, 30, 5, 30, 35, 0, true, false), std::make_pair(50, 150));
}

TEST(LineFitterSample, LessThanFortyFivePerCentInsideGivesZeros) {
  const qor::Mat img = stepImage(60, 41, 30, true, 50, 150);
  qor::Mat C;
  QuadLineFitter::directionalIntegral(C, img, true);  // 42 rows
  // A vertical segment of length 40 from y0 down: 42 - y0 of its 41 points lie inside.
  struct Case {
    int y0;
    bool zero;
  } cases[] = {{24, false}, {25, true}, {30, true}, {-20, false}};
  for (const Case& c : cases) {
    const std::pair<int, int> s = QuadLineFitter::sampleLine(C, 30, c.y0, 30, c.y0 + 40, 5, true, true);
    EXPECT_EQ(s == std::make_pair(0, 0), c.zero) << c.y0;
  }
}

// ---------------------------------------------------------------------------------------------
// Scoring: a fitter set up by hand on the square (100, 40)-(160, 40)-(160, 160)-(100, 160) ... of the
// case, searching its side 1 (the right one) in a window over the whole image.

struct ScoreSetup {
  QuadLineFitter f;
  qor::Mat dark;

  ScoreSetup(const qor::Quad& q, const qor::Mat& grey, const qor::Mat& likelihood, int range) {
    for (int i = 0; i < 4; ++i) f.lines_[i] = QuadLineFitter::sideLine(q[i], q[(i + 1) & 3]);
    f.corners_ = q;
    f.range_ = range;
    f.window_ = qor::Rect(0, 0, grey.cols, grey.rows);
    QuadLineFitter::directionalIntegral(f.greyIntegral_, grey, true);
    if (!likelihood.empty()) QuadLineFitter::directionalIntegral(f.likelihoodIntegral_, likelihood, true);
    dark.create(grey.rows, grey.cols, CV_8UC1);
    dark = qor::Scalar(0);
  }
  void candidate(float a, float b, float c, float distance, int votes) {
    f.candidates_.push_back(LineCandidate{a, b, c, distance, votes});
  }
  // A vertical candidate x = c, with the rest as given.
  void vertical(float x, float distance = 0, int votes = 100) { candidate(1, 0, x, distance, votes); }
};

const qor::Quad kSquare = quadOf(40, 40, 160, 40, 160, 160, 40, 160);

TEST(LineFitterScore, ValidityOfGreyContrastAndCoverage) {
  // Grey contrast g across x = 150 and a dark run along it of the first `ones` of its 121 pixels
  // (one run, kept whatever its length: maxRun is 5 here).
  struct Case {
    int g, ones;
    bool valid;
    int coverage;
  } cases[] = {
      {41, 0, true, 0},     // strong contrast alone
      {40, 0, false, 0},    // ... not 40
      {10, 121, false, 100},  // contrast 10 is never enough
      {11, 13, true, 10},   // 11 with 10 % coverage
      {11, 11, false, 9},   // ... 9 % is not
  };
  for (const Case& c : cases) {
    ScoreSetup s(kSquare, stepImage(200, 200, 150, true, 100, uchar(100 + c.g)), qor::Mat(), 10);
    for (int k = 0; k < c.ones; ++k) s.dark.at<uchar>(40 + k, 150) = 255;
    s.vertical(150);
    SideEvidence best{};
    const int j = s.f.scoreEdge(s.dark, 1, true, false, best);
    EXPECT_EQ(j, c.valid ? 0 : -1) << c.g << " " << c.ones;
    if (c.valid) {
      EXPECT_EQ(best.greyContrast, c.g);
      EXPECT_EQ(best.coverage, c.coverage);
      EXPECT_TRUE(best.valid);
      EXPECT_EQ(best.votes, 100);
    } else {
      EXPECT_TRUE(evidenceIsZero(best));
    }
  }
}

TEST(LineFitterScore, LikelihoodContrastIsInsideMinusOutsideHalvedWhenUnclear) {
  // Side 1 has the interior before it (left): inside = left mean, outside = right mean. Side 3 has it
  // after it (right).
  struct Case {
    uchar left, right;
    int side;
    int contrast;
    bool valid;
  } cases[] = {
      {141, 100, 1, 41, true},   // clear: not halved, valid on its own
      {100, 120, 1, -20, false},  // negative: never halved
      {80, 20, 1, 30, true},     // inside below 90: halved
      {200, 150, 1, 25, true},   // outside above 128: halved
      {100, 106, 3, 6, false},   // 6 with a likelihood map is invalid
      {100, 107, 3, 7, true},    // 7 is enough with grey contrast 11 and coverage 10
      {150, 100, 3, -50, false},
  };
  for (const Case& c : cases) {
    const float x = c.side == 1 ? 150.f : 50.f;
    ScoreSetup s(kSquare, stepImage(200, 200, int(x), true, 100, 111),
                 stepImage(200, 200, int(x), true, c.left, c.right), 10);
    for (int k = 0; k < 13; ++k) s.dark.at<uchar>(40 + k, int(x)) = 255;
    s.vertical(x);
    SideEvidence best{};
    const int j = s.f.scoreEdge(s.dark, c.side, true, c.side == 3, best);
    EXPECT_EQ(j, c.valid ? 0 : -1) << int(c.left) << " " << int(c.right);
    if (c.valid) {
      EXPECT_EQ(best.likelihoodContrast, c.contrast);
    }
  }
}

TEST(LineFitterScore, CoverageRemovesShortRunsFromTheCount) {
  // Along the 121 pixels of x = 150: a run of 30, a gap, then twenty runs of 3 (below maxRun 5) with
  // gaps. Each short run closed by a gap leaves the count: 69 ones over 82 pixels.
  ScoreSetup s(kSquare, stepImage(200, 200, 150, true, 100, 200), qor::Mat(), 10);
  std::vector<int> pattern(30, 1);
  pattern.push_back(0);
  for (int i = 0; i < 20; ++i) pattern.insert(pattern.end(), {1, 1, 1, 0});
  for (size_t k = 0; k < pattern.size(); ++k) s.dark.at<uchar>(40 + int(k), 150) = pattern[k] ? 255 : 0;
  s.vertical(150);
  SideEvidence best{};
  ASSERT_EQ(s.f.scoreEdge(s.dark, 1, true, false, best), 0);
  EXPECT_EQ(best.coverage, 84);
}

TEST(LineFitterScore, ScoreFallsWithTheDistanceFromTheGivenSide) {
  // Grey contrast 180, coverage 0, 100 votes on a side of 120: s = 2 (2 x 180 + 0) + 12000 / 320 = 757.
  // t = distance / (4 x range), range 10; the factor 1 - 10 t^3 + 15 t^4 - 6 t^5.
  struct Case {
    float distance;
    int score;
  } cases[] = {{0, 757}, {20, 379}, {40, 0}, {50, -167}};
  for (const Case& c : cases) {
    ScoreSetup s(kSquare, stepImage(200, 200, 150, true, 200, 20), qor::Mat(), 10);
    s.vertical(150, c.distance);
    SideEvidence best{};
    ASSERT_EQ(s.f.scoreEdge(s.dark, 1, true, false, best), 0);
    EXPECT_EQ(best.score, c.score) << c.distance;
  }
}

TEST(LineFitterScore, WithLikelihoodTheScoreWeighsItThreeTimes) {
  // g = 50, likelihood 100 (inside 150 left, 50 right), coverage 0: 50 + 300 + 0 + 12000 / 240 = 400.
  ScoreSetup s(kSquare, stepImage(200, 200, 150, true, 100, 150), stepImage(200, 200, 150, true, 150, 50), 10);
  s.vertical(150);
  SideEvidence best{};
  ASSERT_EQ(s.f.scoreEdge(s.dark, 1, true, false, best), 0);
  EXPECT_EQ(best.score, 400);
  EXPECT_EQ(best.likelihoodContrast, 100);
}

TEST(LineFitterScore, FirstOfEqualScoresWins) {
  ScoreSetup s(kSquare, stepImage(200, 200, 150, true, 200, 20), qor::Mat(), 10);
  s.vertical(150, 3, 80);
  s.vertical(150, 3, 80);
  s.vertical(140, 3, 80);  // no contrast there: invalid
  SideEvidence best{};
  EXPECT_EQ(s.f.scoreEdge(s.dark, 1, true, false, best), 0);
  // A strictly better one later does win.
  s.vertical(150, 0, 90);
  EXPECT_EQ(s.f.scoreEdge(s.dark, 1, true, false, best), 3);
  EXPECT_EQ(best.votes, 90);
}

TEST(LineFitterScore, ShapesTheQuadrilateralMayNotTakeAreNeverChosen) {
  // Side 1 of a square is replaced by the candidate through (x0, top) and (x1, bottom); each image is
  // split by that line, so every candidate has strong contrast.
  struct Case {
    float side, x0, x1;
    bool accepted;
    const char* what;
  } cases[] = {
      {200, -100, 150, false, "crossed (not convex)"},
      {200, 150, 250, true, "convex control"},
      {50, 19, 19, false, "a side of 19"},
      {50, 21, 21, true, "a side of 21"},
      {200, 33, 33, false, "side ratio 200 / 33"},
      {200, 34, 34, true, "side ratio 200 / 34"},
      {200, 100, 50, false, "opposite ratio 2"},
      {200, 100, 51, true, "opposite ratio 1.96"},
  };
  for (const Case& c : cases) {
    const float o = 100;
    const qor::Quad q = quadOf(o, o, o + c.side, o, o + c.side, o + c.side, o, o + c.side);
    const QuadLineFitter::Line l =
        QuadLineFitter::sideLine(qor::Point2f(o + c.x0, o), qor::Point2f(o + c.x1, o + c.side));
    qor::Mat img(400, 400, CV_8UC1);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) img.at<uchar>(y, x) = l.a * x + l.b * y < l.c ? 200 : 20;
    ScoreSetup s(q, img, qor::Mat(), 50);
    s.candidate(l.a, l.b, l.c, 0, 100);
    SideEvidence best{};
    EXPECT_EQ(s.f.scoreEdge(s.dark, 1, true, false, best), c.accepted ? 0 : -1) << c.what;
  }
}

TEST(LineFitterScore, NoCandidatesGiveMinusOne) {
  ScoreSetup s(kSquare, stepImage(200, 200, 150, true, 200, 20), qor::Mat(), 10);
  SideEvidence best{};
  EXPECT_EQ(s.f.scoreEdge(s.dark, 1, true, false, best), -1);
  EXPECT_TRUE(evidenceIsZero(best));
}

// ---------------------------------------------------------------------------------------------
// Whole fits on drawn scenes

// The target: a bright, slightly skewed quadrilateral in a 320 x 280 image.
const qor::Quad kTarget = quadOf(60.3f, 50.2f, 262.6f, 58.4f, 255.1f, 231.7f, 55.4f, 224.8f);

qor::Quad shifted(const qor::Quad& q, const float (&d)[8]) {
  qor::Quad r = q;
  for (int i = 0; i < 4; ++i) r[i] = qor::Point2f(q[i].x + d[2 * i], q[i].y + d[2 * i + 1]);
  return r;
}

class LineFitterFit : public qortest::NoPendingError {};

TEST_F(LineFitterFit, MovesSidesEightPixelsOffOntoTheEdges) {
  const qor::Mat img = drawQuad(320, 280, kTarget, 200, 50);
  const qor::Mat likelihood = drawQuad(320, 280, kTarget, 230, 25);
  const float offsets[][8] = {{-7, -8, 8, -7, 8, 8, -8, 7}, {7, 8, -8, 7, -7, -8, 8, -6}};
  for (const auto& d : offsets)
    for (bool withLikelihood : {false, true}) {
      qor::Quad q = shifted(kTarget, d);
      expectAnglesAwayFromSteps(q);
      QuadLineFitter f;
      SideEvidence ev[4];
      f.fit(img, withLikelihood ? likelihood : qor::Mat(), q, 24, ev);
      EXPECT_EQ(f.movedSides_, 4);
      // Half-degree angles and whole-pixel offsets: a corner lands within two pixels.
      EXPECT_LT(cornerError(q, kTarget), 2.0) << withLikelihood;
      EXPECT_TRUE(kst::isQuadValid(q, 20.0, 6.0, 2.0));
      for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(ev[i].valid);
        EXPECT_GT(ev[i].greyContrast, 100) << i;
        EXPECT_GT(ev[i].votes, 0) << i;
        if (withLikelihood) EXPECT_GT(ev[i].likelihoodContrast, 100) << i;
        else EXPECT_EQ(ev[i].likelihoodContrast, 0) << i;
      }
    }
}

TEST_F(LineFitterFit, TheLikelihoodPassRunsFirst) {
  // The likelihood's right edge lies 7 pixels right of the grey edge: with the map the right side goes
  // there, without it onto the grey edge.
  const qor::Mat img = drawQuad(320, 280, kTarget, 200, 50);
  qor::Quad wider = kTarget;
  wider[1].x += 7;
  wider[2].x += 7;
  const qor::Mat likelihood = drawQuad(320, 280, wider, 230, 25);
  const float d[8] = {-5, -4, 4, -5, 4, 4, -5, 4};
  for (bool withLikelihood : {false, true}) {
    qor::Quad q = shifted(kTarget, d);
    QuadLineFitter f;
    SideEvidence ev[4];
    f.fit(img, withLikelihood ? likelihood : qor::Mat(), q, 24, ev);
    ASSERT_EQ(f.movedSides_, 4);
    const qor::Quad& want = withLikelihood ? wider : kTarget;
    for (int i : {1, 2}) EXPECT_NEAR(q[i].x, want[i].x, 2.5) << withLikelihood << " corner " << i;
    if (withLikelihood) {
      EXPECT_LE(ev[1].greyContrast, 40);
    }
  }
}

TEST_F(LineFitterFit, AWeakEdgeIsFoundOnTheDarkDetail) {
  // A step of 19 never gives a box difference above 40, so the grey pass finds nothing; the dark
  // detail along the edge's darker side (3 pixels wide) carries the lines.
  const qor::Mat img = drawQuad(320, 280, kTarget, 119, 100);
  const float d[8] = {-5, -4, 4, -5, 4, 4, -5, 4};
  qor::Quad q = shifted(kTarget, d);
  QuadLineFitter f;
  SideEvidence ev[4];
  f.fit(img, qor::Mat(), q, 20, ev);
  EXPECT_EQ(f.movedSides_, 4);
  // The lines lie in the dark band, up to two pixels outside the edge.
  EXPECT_LT(cornerError(q, kTarget), 3.0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(ev[i].valid);
    EXPECT_LE(ev[i].greyContrast, 40) << i;
    EXPECT_GT(ev[i].coverage, 9) << i;
  }
}

TEST_F(LineFitterFit, TheAngleWindowWrapsAtZeroAndAtOneHundredEighty) {
  // The given right side leans so that its normal lies at 179.1 degrees, the true one at 1.1; the left
  // side the other way round. Each true line lies in the rows that wrap past the table's end.
  const qor::Quad truth = quadOf(45, 50, 250, 50, 246, 250, 48, 250);
  const qor::Mat img = drawQuad(300, 300, truth, 200, 40);
  qor::Quad q = quadOf(52, 50, 253, 50, 256, 250, 50, 250);
  expectAnglesAwayFromSteps(q);
  expectAnglesAwayFromSteps(truth);
  QuadLineFitter f;
  SideEvidence ev[4];
  f.fit(img, qor::Mat(), q, 30, ev);
  EXPECT_EQ(f.movedSides_, 4);
  EXPECT_LT(cornerError(q, truth), 2.0);
  // The chosen lines keep the normals of the rows they came from.
  EXPECT_GT(f.lines_[1].a, 0.99f);
  EXPECT_GT(f.lines_[1].b, 0.f);
  EXPECT_LT(f.lines_[3].a, -0.99f);
}

TEST_F(LineFitterFit, ASideWhoseWindowLiesOutsideIsLeftAlone) {
  // The bottom side lies far below the image.
  const qor::Quad truth = quadOf(30, 30, 170, 30, 170, 300, 30, 300);
  const qor::Mat img = drawQuad(200, 200, truth, 200, 40);
  qor::Quad q = quadOf(34, 26, 166, 27, 171, 300, 29, 300);
  const qor::Quad given = q;
  QuadLineFitter f;
  SideEvidence ev[4];
  f.fit(img, qor::Mat(), q, 20, ev);
  EXPECT_TRUE(evidenceIsZero(ev[2]));
  const QuadLineFitter::Line kept = QuadLineFitter::sideLine(given[2], given[3]);
  EXPECT_EQ(f.lines_[2].a, kept.a);
  EXPECT_EQ(f.lines_[2].b, kept.b);
  EXPECT_EQ(f.lines_[2].c, kept.c);
  EXPECT_EQ(f.movedSides_, 3);
  for (int i : {0, 1, 3}) EXPECT_TRUE(ev[i].valid) << i;
}

TEST_F(LineFitterFit, AQuadrilateralOutsideTheImageStaysAsGiven) {
  const qor::Mat img = drawQuad(200, 200, kTarget, 200, 40);
  qor::Quad q = quadOf(1000, 1000, 1100, 1000, 1100, 1100, 1000, 1100);
  const qor::Quad given = q;
  QuadLineFitter f;
  SideEvidence ev[4];
  f.fit(img, qor::Mat(), q, 20, ev);
  EXPECT_EQ(f.movedSides_, 0);
  EXPECT_EQ(cornerError(q, given), 0.0);
  for (const SideEvidence& e : ev) EXPECT_TRUE(evidenceIsZero(e));
}

TEST_F(LineFitterFit, DegenerateQuadrilateralsGiveFiniteCorners) {
  const qor::Mat img = drawQuad(200, 200, quadOf(40, 40, 160, 40, 160, 160, 40, 160), 200, 40);
  const qor::Quad cases[] = {
      quadOf(40, 40, 40, 40, 160, 160, 40, 160),   // two corners at one point
      quadOf(40, 40, 160, 40, 100, 40, 70, 40),    // all on one line
      quadOf(0, 0, 0, 0, 0, 0, 0, 0),
  };
  for (const qor::Quad& c : cases) {
    qor::Quad q = c;
    QuadLineFitter f;
    SideEvidence ev[4];
    f.fit(img, qor::Mat(), q, 20, ev);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(q[i].x) && std::isfinite(q[i].y));
  }
}

TEST(LineFitterFitErrors, RangeOutsideZeroTo127Fails) {
  const qor::Mat img = drawQuad(100, 100, quadOf(20, 20, 80, 20, 80, 80, 20, 80), 200, 40);
  for (int range : {-1, 128}) {
    qor::Quad q = quadOf(20, 20, 80, 20, 80, 80, 20, 80);
    QuadLineFitter f;
    SideEvidence ev[4];
    const qortest::Outcome o = qortest::outcomeOf([&] { f.fit(img, qor::Mat(), q, range, ev); });
    EXPECT_EQ(o.code, qor::ERR_OUT_OF_RANGE) << range;
    EXPECT_EQ(o.pending, qor::ERR_OUT_OF_RANGE) << range;
  }
  qor::Quad q = quadOf(20, 20, 80, 20, 80, 80, 20, 80);
  QuadLineFitter f;
  SideEvidence ev[4];
  EXPECT_EQ(qortest::outcomeOf([&] { f.fit(img, qor::Mat(), q, 127, ev); }).code, 0);
}

TEST(LineFitterDeathTest, ImagesOtherThanOneByteGreyStop) {
  qor::Mat grey(50, 50, CV_8UC1);
  grey = qor::Scalar(0);
  qor::Quad q = quadOf(10, 10, 40, 10, 40, 40, 10, 40);
  SideEvidence ev[4];
  EXPECT_DEATH(QuadLineFitter().fit(qor::Mat(50, 50, CV_8UC3), qor::Mat(), q, 10, ev), "CV_8UC1");
  EXPECT_DEATH(QuadLineFitter().fit(grey, qor::Mat(40, 50, CV_8UC1), q, 10, ev), "likelihood");
}

}  // namespace
