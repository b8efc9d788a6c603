// Similarity and affine fits on synthetic pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "quv/calib3d/rigid.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"
#include "quv/test/point_pairs.hpp"

using qor::Mat;
using qor::Point2f;
using qortest::cleanFlags;
using qortest::makePairs;
using qortest::matEqual;
using qortest::Pairs;

namespace {

// Scale 1.1, rotation 10 degrees, shift (3, -2).
const double kC = 1.1 * std::cos(10 * 3.141592653589793 / 180),
             kS = 1.1 * std::sin(10 * 3.141592653589793 / 180);
// Stored row by row. The fit returns the first two rows only; kC is about 1.083 and kS about
// 0.191.
const double kSimilarity[9] = {kC, -kS, 3, kS, kC, -2, 0, 0, 1};
// The diagonal entries differ (0.9 and 1.3), so no similarity equals this transform and its cases
// need fullAffine.
const double kAffine[9] = {0.9, 0.2, -15, -0.1, 1.3, 8, 0, 0, 1};

// Largest gap between the fitted and the true transform over a 640 x 480 frame.
double gapOf(const Mat& M, const double T[9]) {
  double gap = 0;
  // The difference of two affine maps is itself affine and its length is convex, so over the frame
  // it peaks at a corner. An error of 1e-5 in one x coefficient already shows as 0.0064 at x =
  // 640.
  const Point2f probes[] = {{0, 0}, {640, 0}, {0, 480}, {640, 480}, {320, 240}};
  for (const Point2f& q : probes) {
    const Point2f t = qortest::mapPoint(T, q);
    const double u = M.at<float>(0, 0) * q.x + M.at<float>(0, 1) * q.y + M.at<float>(0, 2);
    const double v = M.at<float>(1, 0) * q.x + M.at<float>(1, 1) * q.y + M.at<float>(1, 2);
    gap = std::fmax(gap, std::hypot(u - t.x, v - t.y));
  }
  return gap;
}

// Copies the first column of a byte matrix so that masks can be compared as vectors; a matrix with
// no rows gives an empty vector.
std::vector<qor::uchar> column(const Mat& m) {
  std::vector<qor::uchar> f;
  for (int i = 0; i < m.rows; ++i) f.push_back(m.at<qor::uchar>(i, 0));
  return f;
}

struct RigidTransform : qortest::NoPendingError {};

}  // namespace

TEST_F(RigidTransform, RecoversKnownTransforms) {
  struct Case {
    const char* name;
    const double* T;
    bool fullAffine;
    int n, outlierTenths, method;
    // gap is the bound on gapOf, in the units of the points: tight for exact data, 0.5 where noise
    // shifts the fit itself.
    double noise, threshold, gap;
  } cases[] = {
      {"similarity, all points", kSimilarity, false, 20, 0, 0, 0, 5, 1e-2},
      {"affine, all points", kAffine, true, 20, 0, 0, 0, 5, 1e-2},
      {"noisy similarity, all points", kSimilarity, false, 100, 0, 0, 0.5, 5, 0.5},
      {"similarity, sampled", kSimilarity, false, 50, 0, qor::RANSAC, 0, 1, 1e-2},
      {"similarity, 30% outliers", kSimilarity, false, 200, 3, qor::RANSAC, 0, 1, 1e-2},
      {"affine, 30% outliers", kAffine, true, 200, 3, qor::RANSAC, 0, 1, 1e-2},
      {"similarity, 40% outliers", kSimilarity, false, 200, 4, qor::RANSAC, 0, 1, 1e-2},
      {"noisy similarity, 30% outliers", kSimilarity, false, 200, 3, qor::RANSAC, 0.3, 3, 0.5},
  };
  for (const Case& c : cases) {
    Pairs p = makePairs(c.T, c.n, c.outlierTenths, c.noise, 5);
    // No share of agreeing pairs can be -1, so finding it again after the call shows that ratio
    // was not written.
    double ratio = -1;
    Mat mask;
    Mat M = qor::estimateRigidTransform(p.srcMat(), p.dstMat(), c.fullAffine, c.method, c.threshold, &ratio,
                                        mask);
    // Size and type are asserted first because gapOf reads M as 2 x 3 floats without checking.
    ASSERT_EQ(M.size(), qor::Size(3, 2)) << c.name;
    ASSERT_EQ(M.type(), CV_32FC1) << c.name;
    EXPECT_LT(gapOf(M, c.T), c.gap) << c.name;
    // A similarity has the linear part [a, -b; b, a]. The paired entries must match to the last
    // bit, not just within a tolerance.
    if (!c.fullAffine) {
      EXPECT_EQ(M.at<float>(0, 0), M.at<float>(1, 1)) << c.name;
      EXPECT_EQ(M.at<float>(0, 1), -M.at<float>(1, 0)) << c.name;
    }
    if (c.method == 0) {
      EXPECT_EQ(ratio, -1) << c.name << ": no ratio for a direct fit";
      EXPECT_TRUE(mask.empty()) << c.name;
    } else if (c.noise == 0) {
      // With no noise the mask must mark exactly the clean pairs. Both sides of the ratio check
      // are a count divided by n in double, so exact equality can be asked.
      EXPECT_EQ(column(mask), cleanFlags(p, 255)) << c.name;
      EXPECT_EQ(ratio, double(p.cleanCount()) / c.n) << c.name;
    } else {
      // The consensus of the first sample that half the pairs agree with: never an outlier.
      std::vector<qor::uchar> f = column(mask);
      int k = 0;
      for (int i = 0; i < c.n; ++i) {
        // One direction only: a marked pair must be clean, but a clean pair may stay unmarked when
        // noise puts it beyond the threshold.
        EXPECT_TRUE(p.clean[size_t(i)] || !f[size_t(i)]) << c.name << " pair " << i;
        k += f[size_t(i)] != 0;
      }
      EXPECT_GE(k, c.n / 2) << c.name;
      EXPECT_EQ(ratio, double(k) / c.n) << c.name;
    }
  }
}

TEST_F(RigidTransform, IdenticalSetsGiveTheIdentity) {
  Pairs p = makePairs(kSimilarity, 30, 0, 0, 8);
  double ratio = 0;
  Mat mask;
  Mat M = qor::estimateRigidTransform(p.srcMat(), p.srcMat(), false, qor::RANSAC, 0.5, &ratio, mask);
  ASSERT_FALSE(M.empty());
  // Laid out row by row: i / 3 is the row and i % 3 the column, so i = 2 and i = 5 are the two
  // shifts and get the looser tolerance.
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  // Single-precision sums over coordinates up to 640: the shift is good to about 1e-3.
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(M.at<float>(i / 3, i % 3), identity[i], i % 3 == 2 ? 1e-3 : 1e-5) << i;
  EXPECT_EQ(ratio, 1.0);
  EXPECT_EQ(column(mask), std::vector<qor::uchar>(30, 255));
}

TEST_F(RigidTransform, SmallSets) {
  // need = floor(count / 2); fewer than three agreeing pairs at the end give no transform.
  Pairs p = makePairs(kSimilarity, 5, 0, 0, 3);
  struct Case {
    const char* name;
    int n;
    // Indices of pairs whose target is displaced. They must be below n, because the vectors are
    // cut to n before these are used.
    std::vector<int> moved;
    bool found;
    double ratio;  // -1: below 3 / n
  } cases[] = {
      {"three clean", 3, {}, true, 1.0},
      {"three, one moved", 3, {2}, false, -1},
      {"four, two moved", 4, {1, 3}, false, -1},
      {"five, two moved", 5, {0, 4}, true, 0.6},
      {"two", 2, {}, false, 0},
  };
  for (const Case& c : cases) {
    // Work on a copy, so that pairs moved for one case are clean again in the next.
    Pairs q = p;
    q.src.resize(size_t(c.n));
    q.dst.resize(size_t(c.n));
    // A shift of 50 is far beyond the threshold of 1. With pairs 0 and 4 of five moved, pairs 1, 2
    // and 3 still agree: need is 2, three are found, and the ratio is 3 / 5 = 0.6.
    for (int i : c.moved) q.dst[size_t(i)].x += 50;
    double ratio = -1;
    Mat M = qor::estimateRigidTransform(q.srcMat(), q.dstMat(), false, qor::RANSAC, 1, &ratio);
    EXPECT_EQ(!M.empty(), c.found) << c.name;
    // Without a transform at most two pairs agree, so the ratio stays under 3 / n, for example
    // under 0.75 for four pairs. The two-pair case instead expects exactly 0 in place of the
    // initial -1.
    if (c.ratio < 0)
      EXPECT_LT(ratio, 3.0 / c.n) << c.name;
    else
      EXPECT_EQ(ratio, c.ratio) << c.name;
  }
}

TEST_F(RigidTransform, DirectFitOfFourCorners) {
  std::vector<Point2f> a = {{10, 10}, {110, 12}, {108, 90}, {12, 88}}, b;
  for (const Point2f& q : a) b.push_back(qortest::mapPoint(kSimilarity, q));
  // The 7 here and the 1 x 1 mask holding 3 are markers: a direct fit must leave both outputs as
  // the caller had them, even when the mask already has contents.
  double ratio = 7;
  Mat mask(1, 1, CV_8UC1);
  mask = qor::Scalar(3);
  Mat M = qor::estimateRigidTransform(a, b, false, 0, 5, &ratio, mask);
  EXPECT_LT(gapOf(M, kSimilarity), 1e-2);
  EXPECT_EQ(ratio, 7);
  EXPECT_EQ(mask.size(), qor::Size(1, 1));
  EXPECT_EQ(mask.at<qor::uchar>(0, 0), 3);
}

TEST_F(RigidTransform, LeastSquaresCore) {
  // Over three exact pairs the similarity is exact; with no pairs the zero system gives zeros.
  const Point2f a[3] = {{0, 0}, {1, 0}, {0, 1}},
                b[3] = {{3, -2}, {3 + float(kC), -2 + float(kS)}, {3 - float(kS), -2 + float(kC)}};
  Mat M;
  // The targets are kSimilarity worked out by hand: (1, 0) goes to (3 + kC, -2 + kS), about
  // (4.083, -1.809).
  qor::getRTMatrix(a, b, 3, M, false);
  const float expected[6] = {float(kC), float(-kS), 3, float(kS), float(kC), -2};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(M.at<float>(i / 3, i % 3), expected[i], 1e-5) << i;
  // Three pairs not on one line fix all six affine unknowns, so the full fit must arrive at the
  // same matrix.
  qor::getRTMatrix(a, b, 3, M, true);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(M.at<float>(i / 3, i % 3), expected[i], 1e-5) << i;
  // M still holds the previous fit when each call starts, so the zeros must really be written.
  for (bool full : {false, true}) {
    qor::getRTMatrix(a, b, 0, M, full);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(M.at<float>(i / 3, i % 3), 0.f) << full << " " << i;
  }
}

TEST_F(RigidTransform, DegenerateSamplesAreRedrawn) {
  // All sources on one line: every third point is rejected, no sample, no transform.
  Pairs line = makePairs(kSimilarity, 20, 0, 0, 4);
  // Points (i, 3i) all lie on y = 3x, so any three of them span no area.
  for (int i = 0; i < 20; ++i) line.src[size_t(i)] = Point2f(float(i), 3.f * i);
  double ratio = -1;
  EXPECT_TRUE(
      qor::estimateRigidTransform(line.srcMat(), line.dstMat(), false, qor::RANSAC, 1, &ratio).empty());
  EXPECT_EQ(ratio, 0);
  // Repeated points are rejected as the same point.
  Pairs same = line;
  for (int i = 0; i < 20; ++i) same.src[size_t(i)] = Point2f(5, 5);
  EXPECT_TRUE(qor::estimateRigidTransform(same.srcMat(), same.dstMat(), false, qor::RANSAC, 1).empty());
  // A set with only a few distinct points still finds them.
  Pairs few = makePairs(kSimilarity, 12, 0, 0, 6);
  // Source and target are copied together, so each repeated pair stays consistent: pair 7 becomes
  // pair 1. Only 4 * 4 * 4 = 64 of the 220 index triples then hold three different points, so the
  // sampler has to get past many unusable draws.
  for (int i = 3; i < 12; ++i) {
    few.src[size_t(i)] = few.src[size_t(i % 3)];
    few.dst[size_t(i)] = few.dst[size_t(i % 3)];
  }
  Mat M = qor::estimateRigidTransform(few.srcMat(), few.dstMat(), false, qor::RANSAC, 1, &ratio);
  ASSERT_FALSE(M.empty());
  // The repeats count as separate pairs, and all 12 of them agree.
  EXPECT_EQ(ratio, 1.0);
  EXPECT_LT(gapOf(M, kSimilarity), 1e-2);
}

TEST_F(RigidTransform, ViewsAndBadInput) {
  Pairs p = makePairs(kSimilarity, 40, 3, 0.2, 9);
  Mat packed = qor::estimateRigidTransform(p.srcMat(), p.dstMat(), false, qor::RANSAC, 2);
  // The same points as a column of a wider matrix.
  Mat wide(40, 2, CV_32FC2);
  // Sources and targets alternate in memory, so a fit that ignored the row step of a column view
  // would read targets as sources.
  for (int i = 0; i < 40; ++i) {
    wide.at<Point2f>(i, 0) = p.src[size_t(i)];
    wide.at<Point2f>(i, 1) = p.dst[size_t(i)];
  }
  Mat viewed = qor::estimateRigidTransform(wide.col(0), wide.col(1), false, qor::RANSAC, 2);
  // The data are noisy, so equality also needs both calls to draw the same samples.
  EXPECT_TRUE(matEqual(viewed, packed));

  // One point fewer but the same type, so only the size part of the check can fail.
  Mat d64, other = p.dstMat().colRange(0, 39);
  p.srcMat().convertTo(d64, CV_64F);
  // Compared with the text of the failed check, so rewording that condition means changing this
  // string too.
  const char* text = "A.size() == B.size() && A.type() == B.type() && A.type() == CV_32FC2";
  EXPECT_EQ(qortest::failedCheck([&] { qor::estimateRigidTransform(p.srcMat(), other, false, 0, 1); }), text);
  // Here both operands have the same size and type, which leaves only the CV_32FC2 part to fail;
  // the next call fails on differing types.
  EXPECT_EQ(qortest::failedCheck([&] { qor::estimateRigidTransform(d64, d64, false, 0, 1); }), text);
  EXPECT_EQ(qortest::failedCheck([&] { qor::estimateRigidTransform(p.srcMat(), d64, false, 0, 1); }), text);
}

TEST_F(RigidTransform, SameResultOnTwoThreadsAtOnce) {
  Pairs p = makePairs(kSimilarity, 200, 3, 0.2, 12);
  // Computed before any thread starts, as the single-threaded reference.
  Mat ref = qor::estimateRigidTransform(p.srcMat(), p.dstMat(), false, qor::RANSAC, 2);
  ASSERT_FALSE(ref.empty());
  Mat results[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      // Each thread writes only its own slot of results and shares just the input pairs. t is
      // captured by value because the loop goes on changing it.
      for (int k = 0; k < 3; ++k)
        results[t] = qor::estimateRigidTransform(p.srcMat(), p.dstMat(), false, qor::RANSAC, 2);
    });
  // Both joins must come before the results are read; destroying a thread that is still joinable
  // would also end the program.
  for (std::thread& t : threads) t.join();
  for (const Mat& r : results) EXPECT_TRUE(matEqual(r, ref));
}
