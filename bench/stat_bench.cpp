// Matrix-level norms and batch distances: the tracker's descriptor comparison, the matcher's
// Hamming batch distance, and the L2 norm of a camera-sized float image beside a plain copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/core/stat.hpp"

namespace {

constexpr int kDescriptorBytes = 32;

// Random bytes, or floats in [-1000, 1000) for a float type.
qor::Mat randomMat(int rows, int cols, int type, uint32_t seed) {
  qor::Mat m(rows, cols, type);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (type == CV_32FC1)
        m.at<float>(y, x) = u(gen);
      else
        m.at<qor::uchar>(y, x) = qor::uchar(gen());
    }
  return m;
}

void BM_NormHammingRows(benchmark::State& state) {
  qor::Mat a = randomMat(1, kDescriptorBytes, CV_8UC1, 1);
  qor::Mat b = randomMat(1, kDescriptorBytes, CV_8UC1, 2);
  for (auto _ : state) benchmark::DoNotOptimize(qor::norm(a, b, qor::NORM_HAMMING));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormHammingRows);

// 1000 queries against 1000 train rows, K = 1; items are descriptor pairs. Stripes run on threads
// of their own, so the wall clock is what counts.
void BM_BatchDistanceHamming(benchmark::State& state) {
  const int n = 1000;
  const bool crosscheck = state.range(0) != 0;
  qor::Mat q = randomMat(n, kDescriptorBytes, CV_8UC1, 3);
  qor::Mat t = randomMat(n, kDescriptorBytes, CV_8UC1, 4);
  qor::Mat dist, idx;
  for (auto _ : state) {
    qor::batchDistance(q, t, dist, CV_32S, idx, qor::NORM_HAMMING, 1, qor::noArray(), 0, crosscheck);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}
BENCHMARK(BM_BatchDistanceHamming)->ArgName("crosscheck")->Arg(0)->Arg(1)->UseRealTime();

// The same work one query row per call: each call is a single stripe on the calling thread.
void BM_BatchDistanceHammingOneThread(benchmark::State& state) {
  const int n = 1000;
  qor::Mat q = randomMat(n, kDescriptorBytes, CV_8UC1, 3);
  qor::Mat t = randomMat(n, kDescriptorBytes, CV_8UC1, 4);
  std::vector<qor::Mat> rows;
  for (int i = 0; i < n; ++i) rows.push_back(q.row(i));
  qor::Mat dist, idx;
  for (auto _ : state) {
    for (const qor::Mat& r : rows)
      qor::batchDistance(r, t, dist, CV_32S, idx, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n);
}
BENCHMARK(BM_BatchDistanceHammingOneThread);

void BM_NormL2Float720p(benchmark::State& state) {
  qor::Mat img = randomMat(720, 1280, CV_32FC1, 5);
  for (auto _ : state) benchmark::DoNotOptimize(qor::norm(img, qor::NORM_L2));
  state.SetBytesProcessed(state.iterations() * int64_t(img.total() * img.elemSize()));
}
BENCHMARK(BM_NormL2Float720p);

void BM_MemcpyFloat720p(benchmark::State& state) {
  qor::Mat img = randomMat(720, 1280, CV_32FC1, 5), copy(720, 1280, CV_32FC1);
  const size_t bytes = img.total() * img.elemSize();
  for (auto _ : state) {
    std::memcpy(copy.data, img.data, bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_MemcpyFloat720p);

}  // namespace

BENCHMARK_MAIN();
