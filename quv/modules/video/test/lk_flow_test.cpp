/*
 * Runs the library's pyramidal Lucas-Kanade flow and the plain reference in lkref on the same
 * generated scenes and compares the two results value by value. texture or blocks draws the first
 * image, shifted usually derives the second from it, and pyramidOf and randomPoints supply
 * pyramids and points. referenceFlow and libraryFlow then each fill a Result, and sameResult
 * reports the first difference. referenceFlow takes finished pyramids and normalised criteria, so
 * a test must prepare both. Lost points, empty input and the fingerprint of the output bytes are
 * tested without the reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lk_reference.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/video/lkpyramid.hpp"

namespace {

typedef std::vector<qor::Mat> Pyramid;
typedef std::vector<qor::Point2f> Points;

// Both values already lie inside the accepted ranges, so normalising leaves them alone and the
// same criteria can go to libraryFlow and referenceFlow.
const qor::TermCriteria kTracker = {qor::TermCriteria::COUNT | qor::TermCriteria::EPS, 20, 0.03};

// Random texture smoothed twice by a 3 x 3 box, so that windows have gradients to follow.
qor::Mat texture(int rows, int cols, int cn, uint64_t seed) {
  // b gets the full size at once because the passes swap the two images: each pass overwrites all
  // of b from a.
  qor::Mat a = qortest::randomMat(rows, cols, CV_8UC(cn), seed), b(rows, cols, CV_8UC(cn));
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols * cn; ++x) {
        // x counts elements, not pixels: x / cn is the pixel and x % cn the channel, so the box
        // sums nine values of one channel. With cn = 3, x = 7 is channel 1 of pixel 2.
        int s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Neighbours outside the image are replaced by the nearest edge pixel, so the divisor
            // stays nine at the borders too.
            const int yy = std::min(std::max(y + dy, 0), rows - 1);
            const int xx = std::min(std::max(x / cn + dx, 0), cols - 1);
            s += a.ptr(yy)[xx * cn + x % cn];
          }
        // Adding 4 before dividing by 9 rounds to the nearest integer: a sum of 4 gives 0, 5 gives
        // 1, and the largest sum, 9 * 255 = 2295, gives 255.
        b.ptr(y)[x] = qor::uchar((s + 4) / 9);
      }
    // After the swap a holds the newest image, which is the next pass's input and, after the last
    // pass, the result.
    std::swap(a, b);
  }
  return a;
}

// src seen shifted by (dx, dy): dst(x, y) = src(x - dx, y - dy), bilinear, edges repeated.
qor::Mat shifted(const qor::Mat& src, float dx, float dy) {
  const int cn = src.channels();
  qor::Mat dst(src.rows, src.cols, src.type());
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      // Floor rather than truncation keeps the fractions in [0, 1) left of the image as well: with
      // dx = 1.7, x = 0 reads at -1.7, so x0 is -2 and a is 0.3.
      const float sx = x - dx, sy = y - dy;
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      const float a = sx - x0, b = sy - y0;
      for (int c = 0; c < cn; ++c) {
        // Clamping happens per fetched pixel, after x0 and a are fixed, so a sample that straddles
        // the edge blends the edge pixel with itself.
        auto px = [&](int xx, int yy) {
          xx = std::min(std::max(xx, 0), src.cols - 1);
          yy = std::min(std::max(yy, 0), src.rows - 1);
          return float(src.ptr(yy)[xx * cn + c]);
        };
        const float v = (1 - b) * ((1 - a) * px(x0, y0) + a * px(x0 + 1, y0)) +
                        b * ((1 - a) * px(x0, y0 + 1) + a * px(x0 + 1, y0 + 1));
        // The four weights are non-negative and sum to 1, so v stays within the range of the
        // source bytes and needs no saturation.
        dst.ptr(y)[x * cn + c] = qor::uchar(std::lround(v));
      }
    }
  return dst;
}

// Random grey blocks of 4 x 4 pixels without smoothing: gradients and differences large enough
// that sums reach 2^24.
qor::Mat blocks(int rows, int cols, int cn, uint64_t seed) {
  qortest::Rng rng(seed);
  qor::Mat m(rows, cols, CV_8UC(cn));
  // One value per block and channel. The + 1 covers a partly filled last block; for sizes
  // divisible by 4 the extra row and column stay unused.
  std::vector<qor::uchar> v(size_t((rows / 4 + 1) * (cols / 4 + 1) * cn));
  // Only 0 and 255 occur, so the step between two differing blocks is as large as a byte allows.
  for (qor::uchar& b : v) b = qor::uchar(rng.below(2) * 255);
  // A block row holds cols / 4 + 1 entries: in a one-channel image 64 wide, y = 5 and x = 9 fall
  // in block row 1, column 2, which is entry 1 * 17 + 2 = 19.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols * cn; ++x)
      m.ptr(y)[x] = v[size_t(((y / 4) * (cols / 4 + 1) + x / cn / 4) * cn + x % cn)];
  return m;
}

// Points over the image and a little beyond, with random fractions.
Points randomPoints(int n, int cols, int rows, uint64_t seed) {
  qortest::Rng rng(seed);
  Points p;
  // Whole parts run from -8 to cols + 7, so some windows lie partly or wholly outside the image
  // and the bounds handling is compared as well.
  for (int i = 0; i < n; ++i) {
    // One draw per statement: the order is fixed in every build.
    const float x = float(rng.below(uint32_t(cols + 16))) - 8.f;
    // Steps of 1/1024 are exact in float, and so is their sum with the small whole part; no
    // rounding enters the coordinates here.
    const float fx = float(rng.below(1024)) / 1024.f;
    const float y = float(rng.below(uint32_t(rows + 16))) - 8.f;
    const float fy = float(rng.below(1024)) / 1024.f;
    p.emplace_back(x + fx, y + fy);
  }
  return p;
}

// What one run returns, with one entry per point. err stays empty when libraryFlow is called
// without it, while referenceFlow sizes it regardless.
struct Result {
  Points next;
  std::vector<qor::uchar> status;
  std::vector<float> err;
};

// The reference over whole pyramids with derivatives, coarse to fine as the driver runs it.
Result referenceFlow(const Pyramid& a, const Pyramid& b, const Points& prev, const Points* guess,
                     qor::Size win, int maxLevel, qor::TermCriteria normalised, int flags, float minEig,
                     bool withErr, lkref::Stats* stats = nullptr) {
  Result r;
  // The levels share these arrays: what one level leaves in next and status is the input of the
  // next finer one. A guess is passed together with OPTFLOW_USE_INITIAL_FLOW; otherwise the points
  // start as zeros.
  r.next = guess ? *guess : Points(prev.size());
  r.status.assign(prev.size(), 1);
  // libraryFlow fills err with the same -1 before its call, so neither side starts from a value
  // the other does not have.
  r.err.assign(prev.size(), -1.f);
  for (int level = maxLevel; level >= 0; --level) {
    // With derivatives a pyramid holds two entries per level, the image at 2 * level and its
    // derivatives after it, so level 2 uses entries 4 and 5. Of the second pyramid only the image
    // is needed. The reference takes epsilon squared: 0.03 goes in as 0.0009.
    lkref::Level L = {&a[size_t(2 * level)],
                      &a[size_t(2 * level + 1)],
                      &b[size_t(2 * level)],
                      win,
                      normalised.maxCount,
                      normalised.epsilon * normalised.epsilon,
                      level,
                      maxLevel,
                      flags,
                      minEig};
    lkref::run(L, prev.data(), r.next.data(), r.status.data(), withErr ? r.err.data() : nullptr,
               int(prev.size()), stats);
  }
  return r;
}

// a and b may each be a plain image or a pyramid. The criteria go in as given, since normalising
// them is part of what is tested.
Result libraryFlow(qor::InArr a, qor::InArr b, const Points& prev, const Points* guess, qor::Size win,
                   int maxLevel, qor::TermCriteria criteria, int flags, float minEig, bool withErr) {
  Result r;
  if (guess) r.next = *guess;
  if (withErr) {
    r.err.assign(prev.size(), -1.f);
    qor::calcOpticalFlowPyrLK(a, b, prev, r.next, r.status, r.err, win, maxLevel, criteria, flags, minEig);
  } else {
    qor::calcOpticalFlowPyrLK(a, b, prev, r.next, r.status, qor::noArray(), win, maxLevel, criteria, flags,
                              minEig);
  }
  return r;
}

::testing::AssertionResult sameResult(const Result& got, const Result& want) {
  // Comparing the sizes first also guards the loop below, which indexes both results by got's
  // length.
  if (got.next.size() != want.next.size() || got.status != want.status)
    return ::testing::AssertionFailure() << "status differs";
  for (size_t i = 0; i < got.next.size(); ++i) {
    if (!qortest::sameValue(got.next[i].x, want.next[i].x) ||
        !qortest::sameValue(got.next[i].y, want.next[i].y))
      return ::testing::AssertionFailure() << "point " << i << ": (" << got.next[i].x << ", " << got.next[i].y
                                           << ") want (" << want.next[i].x << ", " << want.next[i].y << ")";
    // An empty got.err means the error was not asked for, so the check is skipped. The library's
    // result therefore belongs in got: the reference's err is filled with -1 even when unused.
    if (!got.err.empty() && !qortest::sameValue(got.err[i], want.err[i]))
      return ::testing::AssertionFailure() << "err " << i << ": " << got.err[i] << " want " << want.err[i];
  }
  return ::testing::AssertionSuccess();
}

// The window must be the one later used for the flow, because it sets the margin kept around each
// level. maxLevel is an upper limit; callers that index by level check or derive the size first.
Pyramid pyramidOf(const qor::Mat& img, qor::Size win, int maxLevel, bool deriv = true) {
  Pyramid p;
  qor::buildOpticalFlowPyramid(img, p, win, maxLevel, deriv, 4, 1, true);
  return p;
}

}  // namespace

// Window extraction, gradient sums, iterations and the error, bit for bit against the plain
// statement of the rule, over windows whose rows end before, at and after the 16-element stretch.
TEST(LucasKanade, MatchesTheScalarRule) {
  // What matters is the row length w * cn in elements. It runs from 3 up to 33 and includes 16
  // itself, reached once with one channel (16 x 4) and once with two (8 x 3).
  struct Case {
    int w, h, cn;
  } cases[] = {{3, 3, 1},  {4, 4, 1},   {4, 5, 1},  {5, 7, 1}, {8, 3, 2}, {16, 4, 1},
               {17, 5, 1}, {21, 21, 1}, {11, 9, 3}, {7, 7, 4}, {33, 3, 1}};
  struct Mode {
    int flags;
    bool err;
    float minEig;
  } modes[] = {
      {0, true, 1e-4f}, {qor::OPTFLOW_LK_GET_MIN_EIGENVALS, true, 1e-4f}, {0, false, 0.f}, {0, true, 5e-3f}};
  lkref::Stats stats, narrow;
  // Every image and every point list takes the next seed, so inserting a case in the middle
  // changes the scenes of all cases after it.
  uint64_t seed = 10;
  for (const Case& c : cases) {
    const qor::Size win(c.w, c.h);
    for (int strong = 0; strong < 2; ++strong) {
      const qor::Mat a = strong ? blocks(48, 64, c.cn, seed++) : texture(48, 64, c.cn, seed++);
      const qor::Mat b = shifted(a, 1.7f, -0.6f);
      const Pyramid pa = pyramidOf(a, win, 1), pb = pyramidOf(b, win, 1);
      // The top level really built: four entries give level 1, two give level 0. The reference
      // needs this number, while the library is asked for level 1 regardless and has to lower it
      // itself.
      const int levels = int(pa.size() / 2) - 1;
      const Points prev = randomPoints(60, 64, 48, seed++);
      for (const Mode& m : modes) {
        // Rows shorter than 16 elements are counted apart, so that the checks at the end can
        // demand both kinds of sums from each group.
        lkref::Stats& st = c.w * c.cn < 16 ? narrow : stats;
        const Result want =
            referenceFlow(pa, pb, prev, nullptr, win, levels, kTracker, m.flags, m.minEig, m.err, &st);
        EXPECT_TRUE(
            sameResult(libraryFlow(pa, pb, prev, nullptr, win, 1, kTracker, m.flags, m.minEig, m.err), want))
            << c.w << "x" << c.h << " cn " << c.cn << " flags " << m.flags
            << (strong ? " blocks" : " texture");
      }
    }
  }
  // The fixture reaches every way the iterations end, and sums below and beyond 2^24 on narrow
  // and wide windows.
  EXPECT_GT(stats.points + narrow.points, 1000);
  EXPECT_GT(stats.oscillations + narrow.oscillations, 0);
  // Checked per group, because a total could hide that narrow windows alone, or wide ones alone,
  // never reach one of the two ranges.
  for (const lkref::Stats* st : {&narrow, &stats}) {
    EXPECT_GT(st->largeGradientSums, 0);
    EXPECT_GT(st->smallGradientSums, 0);
    EXPECT_GT(st->largeIterationSums, 0);
    EXPECT_GT(st->smallIterationSums, 0);
  }
}

// Pairs criteria as a caller gives them with the values the library should work with. A missing
// count becomes 30 and a missing epsilon 0.01; a count of 500 is cut to 100 and an epsilon of 20
// to 10. A value whose flag is not set is ignored, as the 0.5 in the first case.
TEST(LucasKanade, CriteriaAreCompletedAndClamped) {
  const qor::Size win(9, 9);
  // b comes from another seed, so it is no moved copy of a and there is no true motion for the
  // iterations to settle on.
  const qor::Mat a = texture(40, 40, 1, 30), b = shifted(texture(40, 40, 1, 31), 0.3f, 0.2f);
  const Pyramid pa = pyramidOf(a, win, 0), pb = pyramidOf(b, win, 0);
  const Points prev = randomPoints(80, 40, 40, 32);
  struct Case {
    qor::TermCriteria given, normalised;
  } cases[] = {
      {{qor::TermCriteria::COUNT, 500, 0.5}, {3, 100, 0.01}},
      {{qor::TermCriteria::EPS, 1, 0.0}, {3, 30, 0.0}},
      {{qor::TermCriteria::COUNT | qor::TermCriteria::EPS, 500, 0.0}, {3, 100, 0.0}},
      {{qor::TermCriteria::COUNT | qor::TermCriteria::EPS, 4, 20.0}, {3, 4, 10.0}},
      {kTracker, kTracker},
  };
  for (const Case& c : cases) {
    lkref::Stats stats;
    const Result want = referenceFlow(pa, pb, prev, nullptr, win, 0, c.normalised, 0, 1e-4f, true, &stats);
    EXPECT_TRUE(sameResult(libraryFlow(pa, pb, prev, nullptr, win, 0, c.given, 0, 1e-4f, true), want))
        << c.given.type << " " << c.given.maxCount << " " << c.given.epsilon;
    // With epsilon 0 the iteration count has to be what stops some points; otherwise a wrong
    // default or limit for it would go unnoticed.
    if (c.normalised.epsilon == 0.0) {
      EXPECT_GT(stats.atLimit, 0);
    }
  }
  Points next;
  std::vector<qor::uchar> status;
  // With neither flag set there is nothing to complete, so the call is refused even though both
  // numbers look usable.
  qortest::Outcome o = qortest::outcomeOf([&] {
    qor::calcOpticalFlowPyrLK(pa, pb, prev, next, status, qor::noArray(), win, 0,
                              qor::TermCriteria{0, 5, 0.1}, 0, 1e-4f);
  });
  EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT);
  EXPECT_EQ(o.message, "Neither accuracy nor maximum iterations number flags are set in criteria type");
}

TEST(LucasKanade, InitialFlowAndGivenPyramidsOfEveryForm) {
  const qor::Size win(7, 7);
  const qor::Mat a = texture(80, 96, 1, 40), b = shifted(a, -2.4f, 1.1f);
  const Points prev = randomPoints(70, 96, 80, 41);
  Points guess = prev;
  // The true shift is -2.4 in x, so the guess starts closer to the answer than the point itself
  // does.
  for (qor::Point2f& p : guess) p.x -= 2.f;
  const Pyramid pa = pyramidOf(a, win, 2), pb = pyramidOf(b, win, 2);
  // Three levels with two entries each. referenceFlow indexes up to entry 5 without checking,
  // hence an ASSERT that ends the test.
  ASSERT_EQ(pa.size(), 6u);
  const Result want = referenceFlow(pa, pb, prev, nullptr, win, 2, kTracker, 0, 1e-4f, true);
  // Plain images, pyramids without derivatives and mixed forms give the same results.
  EXPECT_TRUE(sameResult(libraryFlow(a, b, prev, nullptr, win, 2, kTracker, 0, 1e-4f, true), want));
  // Here each pyramid has three entries instead of six, so the library must recognise the layout
  // and compute the derivatives itself.
  EXPECT_TRUE(sameResult(libraryFlow(pyramidOf(a, win, 2, false), pyramidOf(b, win, 2, false), prev, nullptr,
                                     win, 2, kTracker, 0, 1e-4f, true),
                         want));
  EXPECT_TRUE(sameResult(libraryFlow(a, pb, prev, nullptr, win, 2, kTracker, 0, 1e-4f, true), want));
  // A higher maxLevel is lowered to the shorter of the two pyramids.
  EXPECT_TRUE(sameResult(libraryFlow(pa, pb, prev, nullptr, win, 9, kTracker, 0, 1e-4f, true), want));
  // The first pyramid ends at level 1 and the second at level 2, so a request for 3 must act like
  // 1.
  const Result want1 = referenceFlow(pa, pb, prev, nullptr, win, 1, kTracker, 0, 1e-4f, true);
  EXPECT_TRUE(sameResult(
      libraryFlow(pyramidOf(a, win, 1), pb, prev, nullptr, win, 3, kTracker, 0, 1e-4f, true), want1));
  // Starting guesses.
  const Result wantGuess =
      referenceFlow(pa, pb, prev, &guess, win, 2, kTracker, qor::OPTFLOW_USE_INITIAL_FLOW, 1e-4f, true);
  EXPECT_TRUE(sameResult(
      libraryFlow(pa, pb, prev, &guess, win, 2, kTracker, qor::OPTFLOW_USE_INITIAL_FLOW, 1e-4f, true),
      wantGuess));
}

// Points whose fate is known without the reference: three that must be lost and one that must
// arrive.
TEST(LucasKanade, PointCases) {
  const qor::Size win(9, 9);
  qor::Mat a = texture(64, 64, 1, 50);
  // A flat square in the middle.
  for (int y = 20; y < 44; ++y)
    for (int x = 20; x < 44; ++x) a.at<qor::uchar>(y, x) = 90;
  const qor::Mat b = shifted(a, 2.f, -1.f);
  // The 9 x 9 window around (31.5, 32.25) covers about 27.5 to 35.5 across, well inside the flat
  // square from 20 to 43, so its gradients are zero. The other two points lie more than a window
  // away from the 64 x 64 image.
  struct Case {
    qor::Point2f p;
    int flags;
    qor::uchar status;
    bool errZero;
  } cases[] = {
      {{31.5f, 32.25f}, qor::OPTFLOW_LK_GET_MIN_EIGENVALS, 0, true},  // flat: no gradient
      {{-20.f, 30.f}, qor::OPTFLOW_LK_GET_MIN_EIGENVALS, 0, true},    // window off the first image
      {{30.f, 90.f}, 0, 0, true},
  };
  for (const Case& c : cases) {
    Points prev = {c.p}, next;
    std::vector<qor::uchar> status;
    std::vector<float> err;
    qor::calcOpticalFlowPyrLK(a, b, prev, next, status, err, win, 0, kTracker, c.flags, 1e-4f);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], c.status) << c.p.x << "," << c.p.y;
    EXPECT_EQ(err[0] == 0.f, c.errZero) << c.p.x << "," << c.p.y;
    // Dropped before iterating: the guess, halved and doubled back exactly.
    EXPECT_EQ(next[0], c.p);
  }
  // A textured point follows a whole-pixel shift.
  Points prev = {qor::Point2f(12.f, 50.f)}, next;
  std::vector<qor::uchar> status;
  qor::calcOpticalFlowPyrLK(a, b, prev, next, status, qor::noArray(), win, 2, kTracker, 0, 1e-4f);
  EXPECT_EQ(status[0], 1);
  // shifted moves the content by (2, -1), so (12, 50) must arrive at (14, 49). Its window spans 8
  // to 16 across and stays clear of the flat square.
  EXPECT_NEAR(next[0].x, 14.f, 0.1f);
  EXPECT_NEAR(next[0].y, 49.f, 0.1f);
}

// Window corners whose bilinear weight products come to 0.49999997 (one ulp below one half): the
// weight rounds half away from zero to 0, which adding 0.5 in float would turn into 1.
TEST(LucasKanade, WeightsJustBelowOneHalfRoundToZero) {
  const qor::Size win(3, 3);  // half window (1, 1)
  // 4097 * 8190 = 2^25 - 2, which is twice a 24-bit number, so the float product is exact. The
  // points below stay under 16: four integer bits and 20 fraction bits just fill a float's 24.
  const float u = 1.f / (1 << 20), lo = 4097 * u, hi = 8190 * u;  // lo * hi * 2^14 = 0.5 - 2^-25
  ASSERT_EQ(lo * hi * 16384.f, 0.49999997f);
  // Subtracting the half window gives the corner whose fractions form the weights. The first point
  // has its corner at (10 + hi, 11 - lo), so a = hi, b = 1 - lo and w01 = hi * lo.
  const Points prev = {
      {11.f + hi, 12.f - lo},  // w01 = a (1 - b)
      {14.f - lo, 11.f + hi},  // w10 = (1 - a) b
      {12.f - hi, 14.f - lo},  // w00 = (1 - a) (1 - b)
  };
  // Unsmoothed noise, so that neighbouring pixels differ strongly and a weight that is off by one
  // can show in the result.
  const qor::Mat a = qortest::randomMat(32, 32, CV_8UC1, 80), b = shifted(a, 0.4f, -0.3f);
  const Pyramid pa = pyramidOf(a, win, 0), pb = pyramidOf(b, win, 0);
  for (const int flags : {0, int(qor::OPTFLOW_LK_GET_MIN_EIGENVALS)}) {
    const Result want = referenceFlow(pa, pb, prev, nullptr, win, 0, kTracker, flags, 0.f, true);
    EXPECT_TRUE(sameResult(libraryFlow(pa, pb, prev, nullptr, win, 0, kTracker, flags, 0.f, true), want))
        << flags;
  }
}

TEST(LucasKanade, NoPointsReleasesTheOutputs) {
  qor::Mat a = texture(20, 20, 1, 60);
  qor::Mat prev(0, 1, CV_32FC2);
  // The outputs start with five entries, so finding them empty proves that the call released them.
  Points next(5);
  std::vector<qor::uchar> status(5);
  std::vector<float> err(5);
  qor::calcOpticalFlowPyrLK(a, a, prev, next, status, err, qor::Size(5, 5), 1, kTracker, 0, 1e-4f);
  EXPECT_TRUE(next.empty());
  EXPECT_TRUE(status.empty());
  EXPECT_TRUE(err.empty());
  // An empty point vector is a list of no points too.
  Points none;
  next.resize(5);
  status.resize(5);
  qor::calcOpticalFlowPyrLK(a, a, none, next, status, err, qor::Size(5, 5), 1, kTracker, 0, 1e-4f);
  EXPECT_TRUE(next.empty());
  EXPECT_TRUE(status.empty());
  // Nothing is built: not even an empty image is looked at.
  qor::calcOpticalFlowPyrLK(qor::Mat(), qor::Mat(), prev, next, status, err, qor::Size(5, 5), 1, kTracker, 0,
                            1e-4f);
}

TEST(LucasKanade, SameResultsOnOneAndEightCpus) {
  // Seven stripes on eight CPUs.
  const qor::Size win(9, 9);
  const qor::Mat a = texture(96, 128, 1, 70), b = shifted(a, 0.8f, 1.9f);
  const Pyramid pa = pyramidOf(a, win, 3), pb = pyramidOf(b, win, 3);
  const Points prev = randomPoints(333, 128, 96, 71);
  Result one, eight;
  {
    // Each count is confined to its own block, so the first is gone before the second is set.
    qortest::ScopedCpuCount cpus(1);
    one = libraryFlow(pa, pb, prev, nullptr, win, 3, kTracker, 0, 1e-4f, true);
  }
  {
    qortest::ScopedCpuCount cpus(8);
    eight = libraryFlow(pa, pb, prev, nullptr, win, 3, kTracker, 0, 1e-4f, true);
  }
  EXPECT_TRUE(sameResult(eight, one));
  // Equal results on one and eight CPUs could still be equally wrong, so one of them is also held
  // against the reference.
  EXPECT_TRUE(sameResult(one, referenceFlow(pa, pb, prev, nullptr, win, 3, kTracker, 0, 1e-4f, true)));
}

// The same bytes in every build: a fingerprint of nextPts, status and err over a fixed scene,
// taken once and kept here.
TEST(LucasKanade, SameResultsInEveryBuild) {
  uint64_t h = 1469598103934665603ull;
  // Folds in one byte at a time, wrapping modulo 2^64, so the order of the bytes and of the mix
  // calls counts.
  auto mix = [&h](const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  struct Case {
    qor::Size win;
    int cn, flags;
  } cases[] = {{{4, 4}, 1, qor::OPTFLOW_LK_GET_MIN_EIGENVALS}, {{21, 21}, 1, 0}, {{7, 5}, 3, 0}};
  uint64_t seed = 90;
  for (const Case& c : cases) {
    const qor::Mat a = texture(64, 80, c.cn, seed++), b = shifted(a, 1.3f, -0.7f);
    const Points prev = randomPoints(50, 80, 64, seed++);
    // Plain images go in, so building the pyramids and derivatives is part of what the fingerprint
    // covers.
    const Result r = libraryFlow(a, b, prev, nullptr, c.win, 2, kTracker, c.flags, 1e-4f, true);
    mix(r.next.data(), r.next.size() * sizeof(qor::Point2f));
    mix(r.status.data(), r.status.size());
    mix(r.err.data(), r.err.size() * sizeof(float));
  }
  // The value also depends on texture, shifted, randomPoints, the seeds and the order of the
  // cases. Changing any of them changes it although the library is the same.
  EXPECT_EQ(h, 0x90cafdffc822f053ull);
}
