// Homography estimation on synthetic pairs from known homographies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "quv/calib3d/homography.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"
#include "quv/test/point_pairs.hpp"

using qor::Mat;
using qor::Point2f;
using qortest::cleanFlags;
using qortest::makePairs;
using qortest::matEqual;
using qortest::Pairs;
using qortest::transferGap;

namespace {

// Both matrices end in 1, the scale expected of the returned ones.
const double kH[9] = {1.2, 0.1, 5, -0.05, 0.9, 3, 1e-4, 2e-4, 1};
const double kTilt[9] = {0.8, -0.3, 40, 0.25, 1.1, -12, -3e-4, 5e-4, 1};

struct Homography : qortest::NoPendingError {};

// Reads the bytes as one run from m.data, so it takes a row or a column mask as long as the rows
// have no padding.
std::vector<qor::uchar> flags(const Mat& m) {
  std::vector<qor::uchar> f;
  for (int i = 0; i < int(m.total()); ++i) f.push_back(m.data[i]);
  return f;
}

}  // namespace

// Runs the three methods over clean, noisy and outlier-laden pairs. The allowed gap follows the
// noise: 1e-2 for exact data, 1.0 once noise is added. The LMedS rows pass a threshold of 0,
// because that driver works out its own from the median error.
TEST_F(Homography, RecoversKnownHomographies) {
  struct Case {
    const char* name;
    const double* H;
    int n, outlierTenths, method;
    double noise, threshold, gap;
  } cases[] = {
      {"exact, all points", kH, 20, 0, 0, 0, 3, 1e-2},
      {"exact, RANSAC", kTilt, 50, 0, qor::RANSAC, 0, 2, 1e-2},
      {"exact, LMedS", kH, 50, 0, qor::LMEDS, 0, 0, 1e-2},
      {"noisy, all points", kTilt, 100, 0, 0, 0.5, 3, 1.0},
      {"noisy, RANSAC", kH, 100, 0, qor::RANSAC, 0.5, 2, 1.0},
      {"30% outliers, RANSAC", kTilt, 200, 3, qor::RANSAC, 0.3, 2, 1.0},
      {"40% outliers, RANSAC", kH, 200, 4, qor::RANSAC, 0.3, 2, 1.0},
      {"60% outliers, RANSAC", kTilt, 200, 6, qor::RANSAC, 0, 1, 1e-2},
      {"40% outliers, LMedS", kH, 200, 4, qor::LMEDS, 0.3, 0, 1.0},
  };
  for (const Case& c : cases) {
    Pairs p = makePairs(c.H, c.n, c.outlierTenths, c.noise, 7);
    // A ratio of -1 cannot come from a count of inliers, so it shows whether the call wrote
    // anything.
    double ratio = -1;
    Mat mask;
    Mat H = qor::findHomography(p.srcMat(), p.dstMat(), c.method, c.threshold, &ratio, mask);
    ASSERT_EQ(H.size(), qor::Size(3, 3)) << c.name;
    ASSERT_EQ(H.type(), CV_32FC1) << c.name;
    EXPECT_NEAR(H.at<float>(2, 2), 1.f, 1e-6) << c.name;
    EXPECT_LT(transferGap(H, c.H), c.gap) << c.name;
    if (c.method == 0) {
      EXPECT_EQ(ratio, 0) << c.name;
      EXPECT_TRUE(mask.empty()) << c.name << ": the mask is not touched";
    } else if (c.noise == 0 && c.method == qor::RANSAC) {
      // With exact clean pairs the flags must match the clean set one for one, and the ratio
      // follows from the same division, so plain equality is enough.
      EXPECT_EQ(flags(mask), cleanFlags(p, 1)) << c.name;
      EXPECT_EQ(ratio, double(p.cleanCount()) / c.n) << c.name;
    } else {
      // The flags of the best sample's model (RANSAC) or of the threshold that follows the median
      // error (LMedS): never an outlier, most clean pairs.
      int k = 0;
      for (int i = 0; i < c.n; ++i) {
        EXPECT_TRUE(p.clean[size_t(i)] || !mask.data[i]) << c.name << " pair " << i;
        k += mask.data[i];
      }
      // Numerator and denominator are the same integers the ratio is made of, so no tolerance is
      // needed.
      EXPECT_EQ(ratio, double(k) / c.n) << c.name;
      // Integer arithmetic sets the bar: with 120 clean pairs, more than 96 must be flagged.
      EXPECT_GT(k, p.cleanCount() * 4 / 5) << c.name;
    }
  }
}

// Four pairs fix a homography completely, so each method has to give the same exact fit, with
// neither sampling nor inlier flags.
TEST_F(Homography, FourPointsAreOneDirectFit) {
  Pairs p = makePairs(kH, 4, 0, 0, 3);
  for (int method : {0, int(qor::RANSAC), int(qor::LMEDS)}) {
    double ratio = -1;
    Mat mask(1, 4, CV_8UC1);
    // The value 9 is neither 0 nor 1, so any write to the mask would show.
    mask = qor::Scalar(9);
    Mat H = qor::findHomography(p.srcMat(), p.dstMat(), method, 3, &ratio, mask);
    ASSERT_FALSE(H.empty());
    EXPECT_LT(transferGap(H, kH), 1e-2);
    // An exact fit reports a ratio of 0.
    EXPECT_EQ(ratio, 0);
    EXPECT_EQ(flags(mask), std::vector<qor::uchar>(4, 9));
  }
  // Three pairs fall short of a fit, and the ratio keeps its -1. That differs from a fit that was
  // tried and failed, which reports 0.
  Pairs three = makePairs(kH, 3, 0, 0, 3);
  double ratio = -1;
  EXPECT_TRUE(qor::findHomography(three.srcMat(), three.dstMat(), qor::RANSAC, 3, &ratio).empty());
  EXPECT_EQ(ratio, -1) << "fewer than four points write no ratio";
}

// The shifted pair has a squared error of 6.25. Threshold 2 allows 4 and leaves it out; 2.6 allows
// 6.76 and takes it in. Taken literally, 0 and -1 would allow 0 and 1 and reject it, so the
// expected flag of 1 shows that a larger default replaces values that are not positive.
TEST_F(Homography, ThresholdRules) {
  // 20 clean pairs and one 2.5 pixels off.
  Pairs p = makePairs(kH, 21, 0, 0, 11);
  p.dst[20].x += 2.5f;
  struct Case {
    double threshold;
    bool lastIsInlier;
  } cases[] = {{2, false}, {2.6, true}, {0, true}, {-1, true}};
  for (const Case& c : cases) {
    Mat mask;
    Mat H = qor::findHomography(p.srcMat(), p.dstMat(), qor::RANSAC, c.threshold, nullptr, mask);
    ASSERT_FALSE(H.empty()) << c.threshold;
    EXPECT_EQ(mask.at<qor::uchar>(0, 20), c.lastIsInlier ? 1 : 0) << c.threshold;
  }
  // NaN is not replaced by the default. Each comparison with it is false, so no model gains an
  // inlier and the ratio is 0.
  double ratio = -1;
  EXPECT_TRUE(qor::findHomography(p.srcMat(), p.dstMat(), qor::RANSAC, std::nan(""), &ratio).empty());
  EXPECT_EQ(ratio, 0);
}

// In the first two sets just the source points are spoiled while the targets stay spread, so the
// failure has to be noticed on the source side. Sampling finds no triple that passes the
// collinearity check, and the fit of all points must give up as well.
TEST_F(Homography, DegenerateSetsGiveNoModel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Pairs spread = makePairs(kH, 12, 0, 0, 5);
  Pairs sameX = spread, line = spread, repeated = spread, nanPoint = spread;
  for (int i = 0; i < 12; ++i) {
    sameX.src[size_t(i)].x = 100;
    // All twelve points lie on y = 2x + 1.
    line.src[size_t(i)] = Point2f(float(i), 2.f * i + 1);
    repeated.src[size_t(i)] = Point2f(3, 4);
    repeated.dst[size_t(i)] = Point2f(5, 6);
  }
  nanPoint.dst[5].x = nan;
  struct Case {
    const char* name;
    Pairs* p;
  } cases[] = {{"one x", &sameX}, {"collinear", &line}, {"repeated", &repeated}};
  for (const Case& c : cases) {
    for (int method : {0, int(qor::RANSAC), int(qor::LMEDS)}) {
      double ratio = -1;
      Mat H = qor::findHomography(c.p->srcMat(), c.p->dstMat(), method, 3, &ratio);
      EXPECT_TRUE(H.empty()) << c.name << " " << method;
    }
  }
  // A NaN point poisons a fit of all points; the robust fit leaves it out.
  EXPECT_TRUE(qor::findHomography(nanPoint.srcMat(), nanPoint.dstMat(), 0, 3).empty());
  // An error computed from the NaN target is itself NaN and fails the threshold test, so pair 5 is
  // flagged 0 while the other eleven determine the model.
  Mat mask;
  Mat H = qor::findHomography(nanPoint.srcMat(), nanPoint.dstMat(), qor::RANSAC, 1, nullptr, mask);
  ASSERT_FALSE(H.empty());
  EXPECT_LT(transferGap(H, kH), 1e-2);
  EXPECT_EQ(mask.at<qor::uchar>(0, 5), 0);
}

TEST_F(Homography, VanishingCornerIsNoModel) {
  // x = Y / (X + Y), y = X / (X + Y) on points centred on the origin: the fit's h8 comes out exactly
  // 0, so no H with h8 = 1 exists (1 / h8 would fill H with infinities and NaNs).
  const double H0[9] = {0, 1, 0, 1, 0, 0, 1, 1, 0};
  Pairs p;
  // X + Y is 3, -3, 1 and -1 here, so each point has a finite image, for example (1, 2) goes to
  // (2/3, 1/3). The failure thus comes from the scale of the matrix and not from a point sent to
  // infinity.
  for (Point2f s : {Point2f(1, 2), Point2f(-1, -2), Point2f(2, -1), Point2f(-2, 1)}) {
    p.src.push_back(s);
    p.dst.push_back(qortest::mapPoint(H0, s));
    p.clean.push_back(true);
  }
  for (int method : {0, int(qor::RANSAC), int(qor::LMEDS)}) {
    double ratio = -1;
    EXPECT_TRUE(qor::findHomography(p.srcMat(), p.dstMat(), method, 1, &ratio).empty()) << method;
    EXPECT_EQ(ratio, 0) << method;
  }
  // The kernel reports the failure and leaves the model as it was.
  qor::HomographyEstimator est;
  // Nine different values make even a partial write by the kernel visible.
  Mat model = qortest::matOf<float>(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}), before;
  model.copyTo(before);
  EXPECT_EQ(est.runKernel(p.srcMat(), p.dstMat(), model), 0);
  EXPECT_TRUE(matEqual(model, before));
}

TEST_F(Homography, ReprojectionError) {
  qor::HomographyEstimator est;
  Pairs p = makePairs(kH, 3, 0, 0, 9);
  // Moving the target by (3, -4) gives 9 + 16 = 25, so the error is the squared distance and not
  // the distance 5.
  p.dst[1].x += 3;
  p.dst[1].y -= 4;
  Mat H(3, 3, CV_32FC1), err(1, 3, CV_32FC1);
  for (int i = 0; i < 9; ++i) H.at<float>(i / 3, i % 3) = float(kH[i]);
  // h8 is taken as 1, not read.
  H.at<float>(2, 2) = 100;
  est.computeReprojError(p.srcMat(), p.dstMat(), H, err);
  EXPECT_NEAR(err.at<float>(0, 0), 0, 1e-6);
  EXPECT_NEAR(err.at<float>(0, 1), 25, 1e-3);
  EXPECT_NEAR(err.at<float>(0, 2), 0, 1e-6);
}

TEST_F(Homography, MaskShapes) {
  Pairs p = makePairs(kTilt, 30, 2, 0, 13);
  // A column output of the right length is kept (a transposed shape is accepted).
  Mat column(30, 1, CV_8UC1);
  // An unchanged address after the call proves that the flags went into the caller's own block and
  // no new one was allocated.
  const qor::uchar* block = column.data;
  Mat H = qor::findHomography(p.srcMat(), p.dstMat(), qor::RANSAC, 1, nullptr, column);
  ASSERT_FALSE(H.empty());
  EXPECT_EQ(column.data, block);
  EXPECT_EQ(flags(column), cleanFlags(p, 1));
  // An empty vector is a valid output too; the call has to size it to one flag per pair.
  std::vector<qor::uchar> vec;
  qor::findHomography(p.srcMat(), p.dstMat(), qor::RANSAC, 1, nullptr, vec);
  EXPECT_EQ(vec, cleanFlags(p, 1));
}

// The expected strings are the text of the failed conditions, so rewording a check in
// findHomography breaks this test. The inputs also fix the order: emptiness comes first, then the
// counts, then the types.
TEST_F(Homography, BadInput) {
  Pairs p = makePairs(kH, 10, 0, 0, 1);
  Mat src = p.srcMat(), dst = p.dstMat(), empty, shorter = dst.colRange(0, 9), d64;
  // Ten rows of two floats count as ten 2D points, so this view passes the count check and is
  // stopped by the type check.
  Mat asColumns(10, 2, CV_32FC1, p.src.data());
  src.convertTo(d64, CV_64F);
  // Column 0 of this matrix is ten points with a gap after each. The other argument is reshaped to
  // the same 10 x 1 form, leaving the gaps as the reason for the failure.
  Mat wide(10, 2, CV_32FC2);
  wide = qor::Scalar(1, 2);
  EXPECT_EQ(qortest::failedCheck([&] { qor::findHomography(empty, dst); }),
            "!points1.empty() && !points2.empty()");
  EXPECT_EQ(qortest::failedCheck([&] { qor::findHomography(src, shorter); }),
            "npoints >= 0 && points2.checkVector(2) == npoints");
  // A column of a wider matrix is not a packed run of points.
  EXPECT_EQ(qortest::failedCheck([&] { qor::findHomography(wide.col(0), dst.reshape(2, 10)); }),
            "npoints >= 0 && points2.checkVector(2) == npoints");
  EXPECT_EQ(qortest::failedCheck([&] { qor::findHomography(d64, d64); }),
            "points1.type() == CV_32FC2 && points2.type() == CV_32FC2");
  EXPECT_EQ(qortest::failedCheck([&] { qor::findHomography(asColumns, dst); }),
            "points1.type() == CV_32FC2 && points2.type() == CV_32FC2");
}

// Concurrent calls must not share generator state or scratch buffers; if they did, the sampled
// models would drift away from the single-threaded reference.
TEST_F(Homography, SameResultOnTwoThreadsAtOnce) {
  Pairs p = makePairs(kTilt, 200, 4, 0.3, 21);
  Mat ref = qor::findHomography(p.srcMat(), p.dstMat(), qor::RANSAC, 2);
  ASSERT_FALSE(ref.empty());
  Mat results[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      // Each thread writes just its own slot, and three rounds give the calls more time to
      // overlap.
      for (int k = 0; k < 3; ++k) results[t] = qor::findHomography(p.srcMat(), p.dstMat(), qor::RANSAC, 2);
    });
  // The results may be read only after both joins.
  for (std::thread& t : threads) t.join();
  for (const Mat& r : results) EXPECT_TRUE(matEqual(r, ref));
}

// Odd entries are raised by 0.1% and even ones lowered, apart from h8, which stays 1: the shift 40
// becomes 39.96 and -0.3 becomes -0.3003.
TEST_F(Homography, RefineDropsTheErrorOfAPerturbedModel) {
  Pairs p = makePairs(kTilt, 20, 0, 0, 17);
  qor::HomographyEstimator est;
  Mat H(3, 3, CV_32FC1), err(1, 20, CV_32FC1);
  for (int i = 0; i < 9; ++i)
    H.at<float>(i / 3, i % 3) = float(kTilt[i] * (i == 8 ? 1 : 1 + 1e-3 * (i % 2 ? 1 : -1)));
  // H is captured by reference, so the same lambda measures the model before and after refinement.
  auto sumOfErrors = [&] {
    est.computeReprojError(p.srcMat(), p.dstMat(), H, err);
    double s = 0;
    for (int i = 0; i < 20; ++i) s += err.at<float>(0, i);
    return s;
  };
  const double before = sumOfErrors();
  // A real starting error is needed for the hundredfold drop demanded at the end to mean anything.
  ASSERT_GT(before, 1.0);
  const qor::uchar* block = H.data;
  EXPECT_TRUE(est.refine(p.srcMat(), p.dstMat(), H, 10));
  EXPECT_EQ(H.data, block) << "refined in place";
  EXPECT_EQ(H.at<float>(2, 2), 1.f);
  EXPECT_LT(sumOfErrors() * 100, before);
}
