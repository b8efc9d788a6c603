// Perspective transforms between two sets of float points.
#pragma once

#include "quv/calib3d/modelest.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// The 3 x 3 CV_32F homography H (h8 = 1) mapping m1 (X, Y) onto m2 (x, y), both CV_32FC2: a
// normalised direct linear fit over four or more pairs, in single precision, with the squared
// transfer error as the per-pair error. Samples of four with three points on a line are redrawn.
class HomographyEstimator : public ModelEstimator {
 public:
  HomographyEstimator();

  // 1 when H was written, 0 (model untouched) when the points are degenerate or H is not finite.
  int runKernel(const Mat& m1, const Mat& m2, Mat& model) override;
  // Levenberg-Marquardt over h0..h7 on all pairs; always true.
  bool refine(const Mat& m1, const Mat& m2, Mat& model, int maxIters) override;
  void computeReprojError(const Mat& m1, const Mat& m2, const Mat& model, Mat& err) override;

  // What refine hands its callback: the pairs' data pointers and their count.
  struct PairData {
    const uchar* const* dst;
    const uchar* const* src;
    int count;
  };
  // Residuals (u - x, v - y) of every pair and their Jacobian over h0..h7; either may be null.
  static bool computeErrorAndJacobian(const float* params, float* residuals, float* jacobian, void* userdata);
};

// method 0 fits all pairs, LMEDS and RANSAC robustly (a threshold <= 0 is 3 pixels, 100 iterations
// at confidence 0.995). Returns an empty matrix for fewer than four pairs or when no homography was
// found. With a robust method the model is refitted to its inliers; *inlierRatio (when given) is
// their share, 0 for a direct fit, and mask (when given) holds 1 for an inlier, 0 for an outlier.
Mat findHomography(InArr points1, InArr points2, int method = 0, double ransacReprojThreshold = 3,
                   double* inlierRatio = nullptr, OutArr mask = noArray());

}  // namespace qor
