// Expressions against the products they fold into, and the robust fits against their parts.
//  - BM_Covariance*: the 8-state covariance update F P F^T + Q, as an expression and as the two gemm
//    calls it comes down to (target: the expression at most 1.2x the calls).
//  - BM_FindHomography/n: RANSAC over n pairs with 40% outliers; BM_FindHomographyParts/n the same
//    iterations each one 4-point kernel and one reprojection of all pairs, plus the final fit
//    (targets: at most 1.3x the parts; 1000 calls/s for 200 pairs).
//  - BM_EstimateRigidTransform: RANSAC similarity over 200 pairs, 30% outliers (target: 5000 calls/s).
#include <benchmark/benchmark.h>

#include "estimate_scene.hpp"

namespace {

using namespace estimatescene;

void BM_CovarianceExpression(benchmark::State& state) {
  Covariance k;
  for (auto _ : state) {
    k.expression();
    benchmark::DoNotOptimize(k.out.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CovarianceExpression);

void BM_CovarianceGemm(benchmark::State& state) {
  Covariance k;
  for (auto _ : state) {
    k.gemmCalls();
    benchmark::DoNotOptimize(k.out.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CovarianceGemm);

void BM_FindHomography(benchmark::State& state) {
  qortest::Pairs p = homographyPairs(int(state.range(0)));
  for (auto _ : state) {
    qor::Mat H = findHomography(p);
    benchmark::DoNotOptimize(H.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindHomography)->Arg(200)->Arg(1000);

void BM_FindHomographyParts(benchmark::State& state) {
  qortest::Pairs p = homographyPairs(int(state.range(0)));
  HomographyParts parts(p);
  parts.count(p);
  for (auto _ : state) {
    parts.run();
    benchmark::DoNotOptimize(parts.err.data);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["iterations"] = parts.iterations;
  state.counters["inliers"] = double(parts.in1.total());
}
BENCHMARK(BM_FindHomographyParts)->Arg(200)->Arg(1000);

void BM_EstimateRigidTransform(benchmark::State& state) {
  qortest::Pairs p = similarityPairs();
  for (auto _ : state) {
    qor::Mat M = estimateRigidTransform(p);
    benchmark::DoNotOptimize(M.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EstimateRigidTransform);

}  // namespace

BENCHMARK_MAIN();
