// Robust fitting of a geometric model to point correspondences m1[i] <-> m2[i]: random sample
// consensus and least median of squares over a kernel that a concrete estimator supplies.
#pragma once

#include <cstdint>

#include "quv/base/numeric.hpp"
#include "quv/base/types.hpp"
#include "quv/calib3d/robust.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Point sets are continuous matrices of count = rows x cols elements (whole 32-bit words each);
// a model is a CV_32F matrix of modelSize; masks are continuous CV_8U of count bytes, 1 for an
// inlier, or empty (inliers counted, nothing recorded). Every estimator starts its draws from the
// same state, so the same inputs give the same samples. One estimator is used by one thread.
class ModelEstimator {
 public:
  ModelEstimator(int modelPoints, Size modelSize, int maxBasicSolutions);
  virtual ~ModelEstimator() {}

  // Models fitted to the correspondences, written one below the other into models (modelSize.height
  // rows each); returns how many (0 when the points are degenerate), at most maxBasicSolutions.
  virtual int runKernel(const Mat& m1, const Mat& m2, Mat& models) = 0;
  // The model whose errors have the smallest median; mask gets the inliers within a threshold
  // derived from that median. False when no model was evaluated or fewer than modelPoints agree.
  virtual bool runLMeDS(const Mat& m1, const Mat& m2, Mat& model, Mat& mask, double confidence, int maxIters);
  // The model with the most points within reprojThreshold (errors are squared distances), the
  // iteration count shrinking with the inlier ratio; mask gets its inliers. Model and mask are left
  // as passed when no model has at least modelPoints inliers.
  virtual bool runRANSAC(const Mat& m1, const Mat& m2, Mat& model, Mat& mask, double reprojThreshold,
                         double confidence, int maxIters);
  virtual bool refine(const Mat& m1, const Mat& m2, Mat& model, int maxIters);
  // A seed of 0 restarts from the default state.
  virtual void setSeed(uint64_t seed);
  // One error per correspondence into err (1 x count CV_32F).
  virtual void computeReprojError(const Mat& m1, const Mat& m2, const Mat& model, Mat& err) = 0;
  // Points whose error is at most threshold^2 (a NaN error never is); flags into mask when it has data.
  virtual int findInliers(const Mat& m1, const Mat& m2, const Mat& model, Mat& err, Mat& mask,
                          double threshold);
  // A random acceptable sample of modelPoints correspondences into ms1, ms2 (each at least
  // modelPoints elements of m1's and m2's element size); false after maxAttempts rejected samples.
  virtual bool getSubset(const Mat& m1, const Mat& m2, Mat& ms1, Mat& ms2, int maxAttempts);
  // The first count points (CV_32FC2) of ms are acceptable: no three on a line.
  virtual bool checkSubset(const Mat& ms, int count);
  bool checkSubsetPoints(const Mat& ms, int count);

  RNG rng;
  int modelPoints;
  Size modelSize;
  int maxBasicSolutions;
  // Each newly drawn point is tested at once; when false only whole samples are.
  bool checkPartialSubsets;
};

}  // namespace qor
