// The robust drivers over scripted models: which model wins, iteration counts, masks, draws.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quv/calib3d/modelest.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Point2f;
using qor::Size;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Model k (a 1 x 1 label) has the errors errors[k]; the kernel hands out labels in script order and
// counts its calls.
struct Scripted : qor::ModelEstimator {
  // errors[k] holds one value per point and is returned as it stands, so the point coordinates
  // affect sampling but not scores.
  std::vector<std::vector<float>> errors;
  std::vector<int> script;
  // The counters let a test check how many iterations ran and whether samples were drawn at all.
  int kernelCalls = 0, subsetCalls = 0;

  explicit Scripted(int points) : ModelEstimator(points, Size(1, 1), 1) {}
  int runKernel(const Mat&, const Mat&, Mat& models) override {
    // The script wraps around: {0, 1} over five calls gives 0, 1, 0, 1, 0. It must not be empty
    // when the kernel is called, because its size is the divisor.
    const int label = script[size_t(kernelCalls++) % script.size()];
    // A negative label plays a sample for which the kernel finds no model.
    if (label < 0) return 0;
    models.at<float>(0, 0) = float(label);
    return 1;
  }
  void computeReprojError(const Mat& m1, const Mat&, const Mat& model, Mat& err) override {
    const std::vector<float>& e = errors[size_t(model.at<float>(0, 0))];
    // A list of the wrong length would leave cells of err unset or write beyond them.
    EXPECT_EQ(e.size(), m1.total());
    for (size_t i = 0; i < e.size(); ++i) err.at<float>(0, int(i)) = e[i];
  }
  // Counts the request, pins the attempt budget the drivers pass, and leaves the drawing to the
  // real sampler.
  bool getSubset(const Mat& m1, const Mat& m2, Mat& ms1, Mat& ms2, int maxAttempts) override {
    ++subsetCalls;
    EXPECT_EQ(maxAttempts, 300);
    return ModelEstimator::getSubset(m1, m2, ms1, ms2, maxAttempts);
  }
};

// n points that are never three on a line: on a parabola.
Mat spreadPoints(int n) {
  Mat m(1, n, CV_32FC2);
  // For points i < j < k the cross product has the size (j - i)(k - i)(k - j), at least 2, far
  // above the rounding tolerance of the collinearity check.
  for (int i = 0; i < n; ++i) m.at<Point2f>(0, i) = Point2f(float(i), float(i * i));
  return m;
}

std::vector<float> errorsWithin(int n, std::vector<int> inliers) {
  // The RANSAC tests use a threshold of 1, whose square is 1: 0.5 is inside and 100 is outside.
  std::vector<float> e(size_t(n), 100.f);
  for (int i : inliers) e[size_t(i)] = 0.5f;
  return e;
}

std::vector<qor::uchar> bytes(const Mat& m) { return std::vector<qor::uchar>(m.data, m.data + m.total()); }

std::vector<qor::uchar> flagsOf(int n, std::vector<int> inliers) {
  std::vector<qor::uchar> f(size_t(n), 0);
  for (int i : inliers) f[size_t(i)] = 1;
  return f;
}

struct ModelEstimatorTest : qortest::NoPendingError {};

}  // namespace

// Labels 0 and 1 have five inliers each, on disjoint points, so the mask shows which of the two
// won. Label 2 has seven. Putting the best model first, in the middle and last exercises the
// exchange of mask buffers with one swap and with two.
TEST_F(ModelEstimatorTest, RansacKeepsTheFirstOfEqualCountsAndTheMostInliers) {
  const int n = 10;
  Mat pts = spreadPoints(n);
  struct Case {
    const char* name;
    std::vector<int> script;
    int label;
    std::vector<int> inliers;
  } cases[] = {
      {"later strictly better", {0, 1, 2}, 2, {0, 1, 2, 3, 4, 5, 6}},
      {"equal counts keep the first", {0, 1, -1}, 0, {0, 1, 2, 3, 4}},
      {"best first, then worse", {2, 0, 1}, 2, {0, 1, 2, 3, 4, 5, 6}},
      {"best in the middle", {0, 2, 1}, 2, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    Scripted est(1);
    est.errors = {errorsWithin(n, {0, 1, 2, 3, 4}), errorsWithin(n, {5, 6, 7, 8, 9}),
                  errorsWithin(n, {0, 1, 2, 3, 4, 5, 6})};
    est.script = c.script;
    // The second header is taken before the run and sees the same block, so it shows whether the
    // final flags reached the caller's memory and not just a swapped buffer.
    Mat model(1, 1, CV_32FC1), mask(1, n, CV_8UC1), sharing = mask;
    mask = qor::Scalar(7);
    // A confidence the counts never reach: exactly three iterations.
    ASSERT_TRUE(est.runRANSAC(pts, pts, model, mask, 1.0, 0.999999, 3)) << c.name;
    EXPECT_EQ(est.kernelCalls, 3) << c.name;
    EXPECT_EQ(model.at<float>(0, 0), float(c.label)) << c.name;
    EXPECT_EQ(bytes(sharing), flagsOf(n, c.inliers)) << c.name << ": the caller's block holds the flags";
  }
}

// Label 0 wins the first iteration and sets the count there. Label 1 has no inliers, and a repeat
// of label 0 merely ties, so nothing later changes the count. The mask is left empty, which the
// driver must accept.
TEST_F(ModelEstimatorTest, RansacIterationCountAdaptsDownward) {
  const int n = 10;
  Mat pts = spreadPoints(n);
  struct Case {
    const char* name;
    std::vector<int> inliers;
    int points;
    double confidence;
    int iterations;
  } cases[] = {
      // e = 0: no outliers, stop after this iteration.
      {"all inliers", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 0.99, 1},
      // e = 0.2, m = 1: ln 0.01 / ln 0.2 = 2.86 -> 3.
      {"two outliers", {0, 1, 2, 3, 4, 5, 6, 7}, 1, 0.99, 3},
      // e = 0.5, m = 2: ln 0.05 / ln 0.75 = 10.4 -> 10.
      {"half", {0, 1, 2, 3, 4}, 2, 0.95, 10},
      // A confidence of 1 needs more than maxIters: the count does not rise.
      {"certainty", {0, 1, 2, 3, 4}, 2, 1.0, 40},
  };
  for (const Case& c : cases) {
    Scripted est(c.points);
    est.errors = {errorsWithin(n, c.inliers), errorsWithin(n, {})};
    est.script = {0, 1};
    Mat model(1, 1, CV_32FC1), mask;
    ASSERT_TRUE(est.runRANSAC(pts, pts, model, mask, 1.0, c.confidence, 40)) << c.name;
    EXPECT_EQ(est.kernelCalls, c.iterations) << c.name;
    // One draw per iteration: the samples are not drawn ahead or repeated.
    EXPECT_EQ(est.subsetCalls, c.iterations) << c.name;
  }
}

// Each block uses a fresh estimator but the same model and mask. The order matters: the value -3
// and the flags of 9 are checked before the block in which a run succeeds and overwrites them.
TEST_F(ModelEstimatorTest, RansacEndsWithoutAModel) {
  Mat pts = spreadPoints(6), model = qortest::matOf<float>(1, 1, {-3});
  Mat mask(1, 6, CV_8UC1);
  mask = qor::Scalar(9);
  {
    // Fewer than modelPoints inliers never counts; model and mask stay as passed.
    Scripted est(4);
    // Three inliers against a sample size of 4 fail 3 > max(0, 3). With no model accepted the
    // count is not lowered either, so all five iterations run.
    est.errors = {errorsWithin(6, {0, 1, 2})};
    est.script = {0};
    EXPECT_FALSE(est.runRANSAC(pts, pts, model, mask, 1.0, 0.99, 5));
    EXPECT_EQ(est.kernelCalls, 5);
    EXPECT_EQ(model.at<float>(0, 0), -3.f);
    EXPECT_EQ(bytes(mask), std::vector<qor::uchar>(6, 9));
  }
  {
    // maxIters < 1 with more points than a sample: nothing drawn.
    Scripted est(2);
    est.script = {0};
    EXPECT_FALSE(est.runRANSAC(pts, pts, model, mask, 1.0, 0.99, 0));
    EXPECT_EQ(est.subsetCalls, 0);
    // The generator still has its starting state, so not a single index was drawn.
    EXPECT_EQ(est.rng.state, 0xFFFFFFFFu);
  }
  {
    // Too few points for one sample.
    Scripted est(7);
    // The script stays empty, since both drivers have to return before they call the kernel.
    EXPECT_FALSE(est.runRANSAC(pts, pts, model, mask, 1.0, 0.99, 10));
    EXPECT_FALSE(est.runLMeDS(pts, pts, model, mask, 0.99, 10));
  }
  {
    // count == modelPoints: the points themselves, once, without drawing.
    Scripted est(6);
    est.errors = {errorsWithin(6, {0, 1, 2, 3, 4, 5})};
    est.script = {0};
    EXPECT_TRUE(est.runRANSAC(pts, pts, model, mask, 1.0, 0.99, 10));
    EXPECT_EQ(est.kernelCalls, 1);
    // A sample as large as the set leaves nothing to choose, and the sampler is bypassed.
    EXPECT_EQ(est.subsetCalls, 0);
    EXPECT_EQ(bytes(mask), std::vector<qor::uchar>(6, 1));
  }
  {
    // No acceptable sample on the first iteration: all points equal.
    Scripted est(3);
    Mat same(1, 6, CV_32FC2);
    // With equal points each triple has a cross product of 0 and is rejected. The sampler uses up
    // its 300 attempts, and a failure in the first iteration ends the run.
    same = qor::Scalar(2, 2);
    EXPECT_FALSE(est.runRANSAC(same, same, model, mask, 1.0, 0.99, 10));
    EXPECT_EQ(est.kernelCalls, 0);
    EXPECT_FALSE(est.runLMeDS(same, same, model, mask, 0.99, 10));
  }
  Scripted est(2);
  // Five points against six: the sizes have to agree before anything is drawn.
  Mat other = spreadPoints(5);
  EXPECT_EQ(qortest::failedCheck([&] { est.runRANSAC(pts, other, model, mask, 1, 0.99, 5); }),
            "m1.size() == m2.size() && (mask.empty() || count == (int)mask.total())");
  Mat shortMask(1, 5, CV_8UC1);
  EXPECT_EQ(qortest::failedCheck([&] { est.runLMeDS(pts, pts, model, shortMask, 0.99, 5); }),
            "m1.size() == m2.size() && (mask.empty() || count == (int)mask.total())");
}

// All errors are equal, so each of these runs finds a model and the iteration count is what is
// tested. Unlike the RANSAC driver, this one fixes its count in advance and does not shorten it
// after a good model.
TEST_F(ModelEstimatorTest, LmedsIterationCount) {
  Mat pts = spreadPoints(10), model(1, 1, CV_32FC1), mask;
  struct Case {
    int points;
    double confidence;
    int maxIters;
    int iterations;
  } cases[] = {
      {4, 0.995, 100, 55},                   // ln 0.005 / ln(1 - 0.55^4) = 55.2
      {4, 0.995, 20, 20},  {4, 0.01, 1, 3},  // 0.1 rounds to 0: at least 3, whatever maxIters says
      {1, 0.5, 100, 3},                      // ln 0.5 / ln 0.45 = 0.87
      {2, 0.99, 100, 13},                    // ln 0.01 / ln(1 - 0.3025) = 12.78
  };
  for (const Case& c : cases) {
    Scripted est(c.points);
    est.errors = {errorsWithin(10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})};
    est.script = {0};
    EXPECT_TRUE(est.runLMeDS(pts, pts, model, mask, c.confidence, c.maxIters))
        << c.points << " " << c.confidence;
    EXPECT_EQ(est.kernelCalls, c.iterations) << c.points << " " << c.confidence;
  }
  Scripted est(4);
  // The formula asks for 55 iterations, so the limit applies and 0 ends the run with no sample.
  // The minimum of 3 covers formula results up to 2.
  est.script = {0};
  EXPECT_FALSE(est.runLMeDS(pts, pts, model, mask, 0.995, 0));
  EXPECT_EQ(est.kernelCalls, 0);
}

// The driver sorts the errors and takes element count / 2, which is element 2 of 4 here. The label
// left in the model tells which candidate won.
TEST_F(ModelEstimatorTest, LmedsTakesTheUpperMedianWithNaNsLast) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> errors;
    int label;
  } cases[] = {
      // Upper medians 5 and 3: model 1, though model 0's lower median (0) and mean of the middle
      // two (2.5) are smaller.
      {"upper median", {{0, 9, 0, 5}, {3, 3, 3, 3}}, 1},
      // Sorted {1, 1, NaN, NaN}: the median is NaN, never a minimum.
      {"NaN errors last", {{kNaN, 1, kNaN, 1}, {2, 2, 2, 2}}, 1},
      {"ties keep the earlier model", {{1, 2, 3, 4}, {4, 3, 2, 1}}, 0},
  };
  Mat pts = spreadPoints(4);
  for (const Case& c : cases) {
    Scripted est(1);
    est.errors = c.errors;
    // For one point and confidence 0.5 the formula rounds to 1 and is raised to 3, so the labels
    // come as 0, 1, 0. Model 0 is therefore scored again after model 1 and must not win the place
    // back.
    est.script = {0, 1};
    Mat model(1, 1, CV_32FC1), mask;
    est.runLMeDS(pts, pts, model, mask, 0.5, 2);
    EXPECT_EQ(model.at<float>(0, 0), float(c.label)) << c.name;
  }
  Scripted est(1);
  est.errors = {{kNaN, kNaN, kNaN, kNaN}};
  est.script = {0};
  Mat model = qortest::matOf<float>(1, 1, {-1}), mask;
  EXPECT_FALSE(est.runLMeDS(pts, pts, model, mask, 0.5, 2)) << "no median is a number";
  // No median was below the starting minimum, so the model was not written.
  EXPECT_EQ(model.at<float>(0, 0), -1.f);
}

// Each case has one scripted model, which leaves the flags to depend on sigma alone. A run
// succeeds when at least modelPoints errors lie within it, and the flags are compared even for
// runs that report false.
TEST_F(ModelEstimatorTest, LmedsThresholdFromTheMedian) {
  struct Case {
    const char* name;
    int points;
    std::vector<float> errors;
    bool found;
    std::vector<qor::uchar> flags;
  } cases[] = {
      // sigma = 3.7065 (1 + 5 / 4) sqrt(4) = 16.68, squared 278.2.
      {"sigma from the median", 2, {4, 4, 4, 278, 279, 0}, true, {1, 1, 1, 1, 0, 1}},
      // count == modelPoints: 5 / 0 is infinite, so every error that is a number is an inlier.
      {"infinite factor", 3, {1e30f, 2, kNaN}, false, {1, 1, 0}},
      {"infinite factor, enough", 3, {1e30f, 2, 5}, true, {1, 1, 1}},
      // A median of 0 gives infinity times 0: sigma becomes 0.001.
      {"zero median", 3, {0, 0, 1e-6f}, true, {1, 1, 1}},
      {"zero median, too few", 3, {0, 0, 2e-6f}, false, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    const int n = int(c.errors.size());
    // n equal to c.points makes the factor infinite, since count - modelPoints is 0.
    Mat pts = spreadPoints(n), model(1, 1, CV_32FC1), mask(1, n, CV_8UC1);
    Scripted est(c.points);
    est.errors = {c.errors};
    est.script = {0};
    EXPECT_EQ(est.runLMeDS(pts, pts, model, mask, 0.5, 1), c.found) << c.name;
    EXPECT_EQ(bytes(mask), c.flags) << c.name;
  }
}

// Threshold 2 allows errors up to 4 inclusive. The third error is the next float above 4 and falls
// out, as do NaN and infinity. The value -1 counts, because just the upper bound is tested.
TEST_F(ModelEstimatorTest, FindInliers) {
  Scripted est(1);
  est.errors = {{0, 4, 4.0000005f, kNaN, -1, std::numeric_limits<float>::infinity()}};
  Mat pts = spreadPoints(6), model = qortest::matOf<float>(1, 1, {0}), err(1, 6, CV_32FC1),
      mask(1, 6, CV_8UC1);
  EXPECT_EQ(est.findInliers(pts, pts, model, err, mask, 2.0), 3);
  EXPECT_EQ(bytes(mask), std::vector<qor::uchar>({1, 1, 0, 0, 1, 0}));
  Mat none;
  EXPECT_EQ(est.findInliers(pts, pts, model, err, none, 2.0), 3) << "counted without a mask";
  // A NaN threshold admits nothing, not even an error of 0.
  EXPECT_EQ(est.findInliers(pts, pts, model, err, none, std::nan("")), 0);
}

TEST_F(ModelEstimatorTest, SubsetDraws) {
  // Accepts one point, rejects every pair: with partial checks each rejected point is an attempt,
  // redraws of the same index are not.
  struct RejectPairs : qor::ModelEstimator {
    int checks = 0;
    RejectPairs() : ModelEstimator(2, Size(1, 1), 1) {}
    int runKernel(const Mat&, const Mat&, Mat&) override { return 0; }
    void computeReprojError(const Mat&, const Mat&, const Mat&, Mat&) override {}
    bool checkSubset(const Mat&, int count) override {
      ++checks;
      // The first point passes with count 1, and any pair fails with count 2.
      return count < 2;
    }
  };
  // With two source points, a draw for the second position either repeats the first index or takes
  // the other one. Repeats are common, so charging them as attempts would make the number of
  // checks fall short.
  Mat pts = spreadPoints(2), ms1(1, 2, CV_32FC2), ms2(1, 2, CV_32FC2);
  RejectPairs partial;
  EXPECT_FALSE(partial.getSubset(pts, pts, ms1, ms2, 300));
  EXPECT_EQ(partial.checks, 2 + 300) << "two checks of the first point, one per rejected second point";

  RejectPairs whole;
  whole.checkPartialSubsets = false;
  EXPECT_FALSE(whole.getSubset(pts, pts, ms1, ms2, 300));
  EXPECT_EQ(whole.checks, 300) << "one check (of ms1) per rejected sample";
  // No attempts allowed means failure before any draw.
  EXPECT_FALSE(whole.getSubset(pts, pts, ms1, ms2, 0));

  // The draws are the generator's, index = draw mod count.
  struct Accept : RejectPairs {
    bool checkSubset(const Mat&, int) override { return true; }
  } accept;
  Mat five = spreadPoints(5), s1(1, 2, CV_32FC2), s2(1, 2, CV_32FC2);
  // A fresh generator starts in the same state as the estimator's, so the expected indices can be
  // worked out beside the call.
  qor::RNG rng;
  const unsigned i0 = rng.next() % 5;
  unsigned i1 = rng.next() % 5;
  while (i1 == i0) i1 = rng.next() % 5;
  ASSERT_TRUE(accept.getSubset(five, five, s1, s2, 300));
  EXPECT_EQ(s1.at<Point2f>(0, 0), five.at<Point2f>(0, int(i0)));
  EXPECT_EQ(s1.at<Point2f>(0, 1), five.at<Point2f>(0, int(i1)));
  EXPECT_EQ(s2.at<Point2f>(0, 1), five.at<Point2f>(0, int(i1)));
  // Equal final states show that the sampler used exactly as many draws, repeats included, as the
  // loop above.
  EXPECT_EQ(accept.rng.state, rng.state);

  accept.setSeed(0);
  EXPECT_EQ(accept.rng.state, 0xFFFFFFFFu);
  accept.setSeed(12345);
  EXPECT_EQ(accept.rng.state, 12345u);
}

// Four points form four triples. The estimator without partial checks tests them all, the other
// one just the three that contain the last point, which is why the second case gives different
// answers.
TEST_F(ModelEstimatorTest, CollinearSubsets) {
  Scripted partial(4), whole(4);
  whole.checkPartialSubsets = false;
  struct Case {
    const char* name;
    std::vector<Point2f> pts;
    bool partialOk, wholeOk;
  } cases[] = {
      {"spread", {{0, 0}, {10, 0}, {0, 10}, {7, 4}}, true, true},
      // Only the last point is tested with partial checks.
      {"first three on a line", {{0, 0}, {1, 1}, {2, 2}, {7, 3}}, true, false},
      {"last three on a line", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, false, false},
      {"repeated point", {{0, 0}, {10, 0}, {0, 10}, {0, 10}}, false, false},
      {"nearly on a line", {{0, 0}, {1000, 0}, {0, 1000}, {500, 1e-8f}}, false, false},
      {"just off a line", {{0, 0}, {1000, 0}, {0, 1000}, {500, 1e-3f}}, true, true},
  };
  for (const Case& c : cases) {
    // The header wraps the case's own points without copying; the cast is acceptable because
    // checkSubset reads them and does not write.
    Mat ms(1, 4, CV_32FC2, const_cast<Point2f*>(c.pts.data()));
    // For the point (500, 1e-8) and the base points at x = 0 and 1000, the cross product is 1e-5
    // against a tolerance of about 1.2e-4, so it is rejected. A height of 1e-3 gives 1.0 and
    // passes.
    EXPECT_EQ(partial.checkSubset(ms, 4), c.partialOk) << c.name;
    EXPECT_EQ(whole.checkSubset(ms, 4), c.wholeOk) << c.name;
    // Two points cannot be collinear with a third, so they pass in every case.
    EXPECT_TRUE(whole.checkSubset(ms, 2)) << c.name;
  }
}
