// Inputs of the estimation benchmarks and ARM regions: the 8-state covariance update, point pairs
// from a known homography and similarity, and the parts a RANSAC homography fit is made of.
#pragma once

#include "quv/calib3d/calib3d.hpp"
#include "quv/core/core.hpp"
#include "quv/core/matmul.hpp"
#include "quv/test/point_pairs.hpp"

namespace estimatescene {

const double kHomography[9] = {0.8, -0.3, 40, 0.25, 1.1, -12, -3e-4, 5e-4, 1};
// Scale 1.1, rotation 10 degrees, shift (3, -2).
const double kSimilarity[9] = {1.0833, -0.1910, 3, 0.1910, 1.0833, -2, 0, 0, 1};

// P' = F P F^T + Q of a constant-acceleration model with 8 states.
struct Covariance {
  qor::Mat F, P, Q, out, temp;
  Covariance() : P(8, 8, CV_32FC1), out(8, 8, CV_32FC1) {
    F = qor::Mat::eye(8, 8, CV_32FC1);
    for (int i = 0; i + 2 < 8; ++i) F.at<float>(i, i + 2) = 0.033f;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) P.at<float>(r, c) = 1.f / float(1 + r + c);
    Q = qor::Mat::eye(8, 8, CV_32FC1) * 0.01;
  }
  void expression() { out = F * P * F.t() + Q; }
  void gemmCalls() {
    qor::gemm(F, P, 1, qor::Mat(), 0, temp);
    qor::gemm(temp, F, 1, Q, 1, out, qor::GEMM_2_T);
  }
};

// n pairs with 40% outliers (pairs 0 to 3 of every ten) and 0.3 pixels of noise.
inline qortest::Pairs homographyPairs(int n) { return qortest::makePairs(kHomography, n, 4, 0.3, 1); }
// 200 pairs with 30% outliers.
inline qortest::Pairs similarityPairs() { return qortest::makePairs(kSimilarity, 200, 3, 0.3, 2); }

inline qor::Mat findHomography(qortest::Pairs& p) {
  return qor::findHomography(p.srcMat(), p.dstMat(), qor::RANSAC, 2);
}

// What findHomography's RANSAC is made of: its iteration count (kernel calls, counted by a
// subclass), each iteration one 4-point kernel and one reprojection of all pairs, then the fit to
// the inliers.
struct HomographyParts {
  struct Counting : qor::HomographyEstimator {
    int kernels = 0;
    int runKernel(const qor::Mat& m1, const qor::Mat& m2, qor::Mat& model) override {
      ++kernels;
      return HomographyEstimator::runKernel(m1, m2, model);
    }
  };

  qor::Mat src, dst, sample1, sample2, in1, in2, H, err;
  qor::HomographyEstimator est;
  int iterations = 0;

  // Enough for the kernel and the reprojection alone; H holds the sample's model.
  explicit HomographyParts(qortest::Pairs& p) : src(p.srcMat()), dst(p.dstMat()), H(3, 3, CV_32FC1) {
    // Four clean pairs (pairs 4 to 7 of every ten are).
    sample1 = src.colRange(4, 8);
    sample2 = dst.colRange(4, 8);
    err.create(1, int(src.total()), CV_32FC1);
    kernel();
  }
  // The iteration count and inliers of findHomography on these pairs, for run().
  void count(qortest::Pairs& p) {
    const int n = int(src.total());
    Counting counting;
    qor::Mat mask = qor::Mat::ones(src.size(), CV_8UC1);
    counting.runRANSAC(src, dst, H, mask, 2, double(0.995f), 100);
    iterations = counting.kernels;
    qor::Mat a(1, n, CV_32FC2), b(1, n, CV_32FC2);
    int k = 0;
    for (int i = 0; i < n; ++i)
      if (mask.data[i]) {
        a.at<qor::Point2f>(0, k) = p.src[size_t(i)];
        b.at<qor::Point2f>(0, k++) = p.dst[size_t(i)];
      }
    in1 = a.colRange(0, k);
    in2 = b.colRange(0, k);
  }
  void kernel() { est.runKernel(sample1, sample2, H); }
  void reprojection() { est.computeReprojError(src, dst, H, err); }
  void run() {
    for (int i = 0; i < iterations; ++i) {
      kernel();
      reprojection();
    }
    est.runKernel(in1, in2, H);
  }
};

inline qor::Mat estimateRigidTransform(qortest::Pairs& p) {
  return qor::estimateRigidTransform(p.srcMat(), p.dstMat(), false, qor::RANSAC, 3);
}

}  // namespace estimatescene
