/*
 * Robust fitting for estimators that supply a kernel and an error measure: small random samples
 * are fitted, and each candidate model is scored on the full point set. One driver maximises the
 * number of errors within a given threshold; the other minimises the median error and derives a
 * threshold from it afterwards. Both draw through the object's generator, whose state carries over
 * from one run to the next, so a repeatable result needs the same seed before the run.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "quv/base/saturate.hpp"
#include "quv/calib3d/modelest.hpp"
#include "quv/core/qsort.hpp"

namespace qor {

namespace {

constexpr uint64_t kDefaultState = 0xFFFFFFFFu;

// The iteration count that reaches confidence p with outlier ratio ep; it never rises.
int updateNumIters(double p, double ep, int modelPoints, int maxIters) {
  // The chance that a sample holds at least one outlier. With ep = 0.2 and four points it is 1 -
  // 0.8^4 = 0.5904; for p = 0.99 the count is ln 0.01 / ln 0.5904 = 8.74, rounded to 9.
  double denom = 1. - std::pow(1. - ep, modelPoints);
  if (denom < DBL_MIN) return 0;
  const double num = std::log(std::max(1. - p, DBL_MIN));
  denom = std::log(denom);
  // Comparing before dividing keeps a huge quotient from reaching the conversion to int. With ep =
  // 1 the logarithm is 0 and maxIters stands.
  if (denom < 0 && -num < -(denom * maxIters)) return roundHalfAway(num / denom);
  return maxIters;
}

// Ascending, errors that are not numbers last, so the order is strict and weak for any input.
bool errorBefore(float a, float b) { return a < b || (b != b && a == a); }

// count elements of m as a continuous run.
void requireRun(const Mat& m, int count) { QOR_Assert(m.isContinuous() && (int)m.total() >= count); }

}  // namespace

ModelEstimator::ModelEstimator(int _modelPoints, Size _modelSize, int _maxBasicSolutions)
    : modelPoints(_modelPoints),
      modelSize(_modelSize),
      maxBasicSolutions(_maxBasicSolutions),
      checkPartialSubsets(true) {}

bool ModelEstimator::refine(const Mat&, const Mat&, Mat&, int) { return true; }

void ModelEstimator::setSeed(uint64_t seed) { rng.state = seed ? seed : kDefaultState; }

int ModelEstimator::findInliers(const Mat& m1, const Mat& m2, const Mat& model, Mat& err, Mat& mask,
                                double threshold) {
  computeReprojError(m1, m2, model, err);
  // Errors are compared with the squared threshold, so its sign is lost. A NaN on either side
  // makes the comparison false and the point an outlier.
  const double t = threshold * threshold;
  const int n = err.rows * err.cols;
  requireRun(err, n);
  if (mask.data) requireRun(mask, n);
  const float* e = err.ptr<float>();
  uchar* flags = mask.data;
  int good = 0;
  for (int i = 0; i < n; ++i) {
    const bool in = double(e[i]) <= t;
    if (flags) flags[i] = uchar(in);
    good += in;
  }
  return good;
}

bool ModelEstimator::getSubset(const Mat& m1, const Mat& m2, Mat& ms1, Mat& ms2, int maxAttempts) {
  const int count = m1.rows * m1.cols;
  const size_t esz1 = m1.elemSize(), esz2 = m2.elemSize();
  // No sample of distinct points exists, and the draws would never end.
  if (count < modelPoints) return false;
  QOR_Assert((int)m2.total() >= count && ms1.elemSize() == esz1 && ms2.elemSize() == esz2);
  requireRun(ms1, modelPoints);
  requireRun(ms2, modelPoints);
  enum { kFixed = 1032 };
  int fixed[kFixed];
  qor::vector<int> big;
  int* idx = fixed;
  // Up to 1032 indices stay on the stack; larger samples move to the vector.
  if (modelPoints > kFixed) {
    big.resize(size_t(modelPoints));
    idx = big.data();
  }
  if (maxAttempts < 1) return false;

  const uchar* p1 = m1.data;
  const uchar* p2 = m2.data;
  int attempts = 0, i = 0;
  for (;;) {
    // With partial checks a rejected point is redrawn in place and the earlier ones are kept. The
    // attempts counter is not reset between positions, so its budget covers the whole sample.
    for (i = 0; i < modelPoints && attempts < maxAttempts;) {
      idx[i] = int(rng.next() % unsigned(count));
      bool repeated = false;
      for (int j = 0; j < i && !repeated; ++j) repeated = idx[j] == idx[i];
      // A repeat costs no attempt. The loop can still finish, because count >= modelPoints leaves
      // an unused index for each position.
      if (repeated) continue;
      std::memcpy(ms1.data + size_t(i) * esz1, p1 + size_t(idx[i]) * esz1, esz1);
      std::memcpy(ms2.data + size_t(i) * esz2, p2 + size_t(idx[i]) * esz2, esz2);
      if (checkPartialSubsets && (!checkSubset(ms1, i + 1) || !checkSubset(ms2, i + 1))) {
        ++attempts;
        continue;
      }
      ++i;
    }
    // Without partial checks the finished sample is judged once, and a rejection redraws it from
    // the first point.
    if (!checkPartialSubsets && i == modelPoints && (!checkSubset(ms1, i) || !checkSubset(ms2, i))) {
      if (++attempts >= maxAttempts) return false;
      continue;
    }
    break;
  }
  return i == modelPoints && attempts < maxAttempts;
}

bool ModelEstimator::checkSubset(const Mat& ms, int count) {
  if (count <= 2) return true;
  return checkSubsetPoints(ms, count);
}

bool ModelEstimator::checkSubsetPoints(const Mat& ms, int count) {
  QOR_Assert(ms.isContinuous() && ms.total() * ms.elemSize() >= size_t(count) * sizeof(Point2f));
  const Point2f* p = reinterpret_cast<const Point2f*>(ms.data);
  // With partial checks the earlier triples were tested as their points were added, so triples
  // that include the newest point suffice.
  for (int i = checkPartialSubsets ? count - 1 : 0; i < count; ++i) {
    for (int j = 0; j < i; ++j) {
      const float dx1 = p[j].x - p[i].x, dy1 = p[j].y - p[i].y;
      for (int k = 0; k < j; ++k) {
        const float dx2 = p[k].x - p[i].x, dy2 = p[k].y - p[i].y;
        // The left side is twice the triangle's area. Equality has to reject as well: three equal
        // points give 0 <= 0.
        if (std::fabs(dx2 * dy1 - dy2 * dx1) <=
            FLT_EPSILON * ((std::fabs(dx2) + std::fabs(dy2)) + (std::fabs(dy1) + std::fabs(dx1))))
          return false;
      }
    }
  }
  return true;
}

bool ModelEstimator::runRANSAC(const Mat& m1, const Mat& m2, Mat& model, Mat& mask, double reprojThreshold,
                               double confidence, int maxIters) {
  const int count = m1.rows * m1.cols;
  QOR_Assert(m1.size() == m2.size() && (mask.empty() || count == (int)mask.total()));
  if (count < modelPoints) return false;

  Mat models(modelSize.height * maxBasicSolutions, modelSize.width, CV_32FC1);
  Mat err(1, count, CV_32FC1);
  // The flags of the best model so far and of the model being tried exchange buffers, so an
  // improvement copies nothing.
  Mat bestMask = mask, tryMask;
  // An empty mask leaves both headers without data, and findInliers then just counts.
  if (!mask.empty()) mask.copyTo(tryMask);
  Mat ms1, ms2;
  int niters = 1;
  if (count > modelPoints) {
    ms1.create(1, modelPoints, m1.type());
    ms2.create(1, modelPoints, m2.type());
    niters = maxIters;
    if (maxIters < 1) return false;
  } else {
    ms1 = m1;
    ms2 = m2;
  }

  int best = 0;
  for (int iter = 0; iter < niters; ++iter) {
    if (count > modelPoints && !getSubset(m1, m2, ms1, ms2, 300)) {
      if (iter == 0) return false;
      break;
    }
    const int n = runKernel(ms1, ms2, models);
    for (int k = 0; k < n; ++k) {
      Mat modelk = models.rowRange(k * modelSize.height, (k + 1) * modelSize.height);
      const int good = findInliers(m1, m2, modelk, err, tryMask, reprojThreshold);
      // The first model needs modelPoints inliers, later ones strictly more than the best: with
      // four points, 4 > 3 is accepted and another 4 is not.
      if (good > std::max(best, modelPoints - 1)) {
        swap(tryMask, bestMask);
        modelk.copyTo(model);
        best = good;
        const float ep = float(count - good) * (1.0f / float(count));
        // Lowering niters ends the outer loop early, but the remaining models of this sample are
        // still scored.
        niters = updateNumIters(confidence, ep, modelPoints, niters);
      }
    }
  }
  // Trial flags went to tryMask's own buffer and no swap happened, so the caller's model and mask
  // are unchanged here.
  if (best == 0) return false;
  // Every header sharing the caller's block sees the final flags.
  if (mask.data && bestMask.data != mask.data) bestMask.copyTo(mask);
  return true;
}

bool ModelEstimator::runLMeDS(const Mat& m1, const Mat& m2, Mat& model, Mat& mask, double confidence,
                              int maxIters) {
  const int count = m1.rows * m1.cols;
  QOR_Assert(m1.size() == m2.size() && (mask.empty() || count == (int)mask.total()));
  if (count < modelPoints) return false;

  Mat models(modelSize.height * maxBasicSolutions, modelSize.width, CV_32FC1);
  Mat err(1, count, CV_32FC1);
  Mat ms1, ms2;
  if (count > modelPoints) {
    ms1.create(1, modelPoints, m1.type());
    ms2.create(1, modelPoints, m2.type());
  } else {
    ms1 = m1;
    ms2 = m2;
  }

  const double q = 0.55f;
  // q is the inlier share the count is based on. For three points and confidence 0.99, ln 0.01 /
  // ln(1 - 0.55^3) = 25.3, hence 25 iterations.
  int niters =
      roundHalfAway(std::log(1 - confidence) / std::log(1 - std::pow(q, double(float(modelPoints)))));
  if (niters <= 2) {
    niters = 3;
  } else {
    niters = std::min(niters, maxIters);
    if (niters <= 0) return false;
  }

  float minMedian = FLT_MAX;
  // This pointer is kept across iterations, so computeReprojError must write into err's existing
  // buffer and not replace it.
  float* e = err.ptr<float>();
  for (int iter = 0; iter < niters; ++iter) {
    if (count > modelPoints && !getSubset(m1, m2, ms1, ms2, 300)) {
      if (iter == 0) return false;
      break;
    }
    const int n = runKernel(ms1, ms2, models);
    for (int k = 0; k < n; ++k) {
      Mat modelk = models.rowRange(k * modelSize.height, (k + 1) * modelSize.height);
      computeReprojError(m1, m2, modelk, err);
      // Sorting breaks the link between an error and its point, which is why the final findInliers
      // computes the errors again.
      quickSort(e, size_t(count), errorBefore);
      const float median = e[count / 2];
      if (median < minMedian) {
        minMedian = median;
        modelk.copyTo(model);
      }
    }
  }
  if (!(minMedian < FLT_MAX)) return false;

  // In double: with count == modelPoints the factor is infinite, not a division by zero.
  float sigma = float(3.7065 * (1 + 5. / (count - modelPoints)) * std::sqrt(double(minMedian)));
  // The negated test also catches NaN, which a plain sigma < 0.001f would let through.
  if (!(sigma >= 0.001f)) sigma = 0.001f;
  // The mask is written even when too few inliers make the result false.
  return findInliers(m1, m2, model, err, mask, sigma) >= modelPoints;
}

}  // namespace qor
