// Expressions against the products they fold into, and the robust fits against their parts.
//  - BM_Covariance*: the 8-state covariance update F P F^T + Q, as an expression and as the two gemm
//    calls it comes down to (target: the expression at most 1.2x the calls).
//  - BM_FindHomography/n: RANSAC over n pairs with 40% outliers; BM_FindHomographyParts/n the same
//    iterations (counted by an estimator subclass) each one 4-point kernel and one reprojection of
//    all pairs, plus the final fit (targets: at most 1.3x the parts; 1000 calls/s for 200 pairs).
//  - BM_EstimateRigidTransform: RANSAC similarity over 200 pairs, 30% outliers (target: 5000 calls/s).
#include <benchmark/benchmark.h>

#include "quv/calib3d/calib3d.hpp"
#include "quv/core/core.hpp"
#include "quv/core/matmul.hpp"
#include "quv/test/point_pairs.hpp"

namespace {

const double kH[9] = {0.8, -0.3, 40, 0.25, 1.1, -12, -3e-4, 5e-4, 1};
const double kSimilarity[9] = {1.0833, -0.1910, 3, 0.1910, 1.0833, -2, 0, 0, 1};

struct Covariance {
  qor::Mat F, P, Q, out, temp;
  Covariance() : F(8, 8, CV_32FC1), P(8, 8, CV_32FC1), Q(8, 8, CV_32FC1), out(8, 8, CV_32FC1) {
    F = qor::Mat::eye(8, 8, CV_32FC1);
    for (int i = 0; i + 2 < 8; ++i) F.at<float>(i, i + 2) = 0.033f;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) P.at<float>(r, c) = 1.f / float(1 + r + c);
    Q = qor::Mat::eye(8, 8, CV_32FC1) * 0.01;
  }
};

void BM_CovarianceExpression(benchmark::State& state) {
  Covariance k;
  for (auto _ : state) {
    k.out = k.F * k.P * k.F.t() + k.Q;
    benchmark::DoNotOptimize(k.out.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CovarianceExpression);

void BM_CovarianceGemm(benchmark::State& state) {
  Covariance k;
  for (auto _ : state) {
    qor::gemm(k.F, k.P, 1, qor::Mat(), 0, k.temp);
    qor::gemm(k.temp, k.F, 1, k.Q, 1, k.out, qor::GEMM_2_T);
    benchmark::DoNotOptimize(k.out.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CovarianceGemm);

// findHomography's RANSAC, with its kernel calls counted.
struct CountingEstimator : qor::HomographyEstimator {
  int kernels = 0;
  int runKernel(const qor::Mat& m1, const qor::Mat& m2, qor::Mat& model) override {
    ++kernels;
    return HomographyEstimator::runKernel(m1, m2, model);
  }
};

void BM_FindHomography(benchmark::State& state) {
  qortest::Pairs p = qortest::makePairs(kH, int(state.range(0)), 4, 0.3, 1);
  qor::Mat src = p.srcMat(), dst = p.dstMat();
  double ratio = 0;
  for (auto _ : state) {
    qor::Mat H = qor::findHomography(src, dst, qor::RANSAC, 2, &ratio);
    benchmark::DoNotOptimize(H.data);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["inliers"] = ratio;
}
BENCHMARK(BM_FindHomography)->Arg(200)->Arg(1000);

void BM_FindHomographyParts(benchmark::State& state) {
  const int n = int(state.range(0));
  qortest::Pairs p = qortest::makePairs(kH, n, 4, 0.3, 1);
  qor::Mat src = p.srcMat(), dst = p.dstMat();
  // The iterations findHomography runs, and its inliers for the final fit.
  CountingEstimator counting;
  qor::Mat H(3, 3, CV_32FC1), mask = qor::Mat::ones(src.size(), CV_8UC1);
  counting.runRANSAC(src, dst, H, mask, 2, double(0.995f), 100);
  const int iterations = counting.kernels;
  qor::Mat in1(1, n, CV_32FC2), in2(1, n, CV_32FC2);
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (mask.data[i]) {
      in1.at<qor::Point2f>(0, k) = p.src[size_t(i)];
      in2.at<qor::Point2f>(0, k++) = p.dst[size_t(i)];
    }
  in1 = in1.colRange(0, k);
  in2 = in2.colRange(0, k);
  // Four clean pairs (pairs 4 to 7 of every ten are).
  qor::Mat s1 = src.colRange(4, 8), s2 = dst.colRange(4, 8), err(1, n, CV_32FC1);
  qor::HomographyEstimator est;
  for (auto _ : state) {
    for (int i = 0; i < iterations; ++i) {
      est.runKernel(s1, s2, H);
      est.computeReprojError(src, dst, H, err);
    }
    est.runKernel(in1, in2, H);
    benchmark::DoNotOptimize(err.data);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["iterations"] = iterations;
}
BENCHMARK(BM_FindHomographyParts)->Arg(200)->Arg(1000);

void BM_EstimateRigidTransform(benchmark::State& state) {
  qortest::Pairs p = qortest::makePairs(kSimilarity, 200, 3, 0.3, 2);
  qor::Mat src = p.srcMat(), dst = p.dstMat();
  double ratio = 0;
  for (auto _ : state) {
    qor::Mat M = qor::estimateRigidTransform(src, dst, false, qor::RANSAC, 3, &ratio);
    benchmark::DoNotOptimize(M.data);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["inliers"] = ratio;
}
BENCHMARK(BM_EstimateRigidTransform);

}  // namespace

BENCHMARK_MAIN();
