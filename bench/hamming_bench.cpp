// Hamming distances of 32-byte binary descriptors: one pair, and one query against a train set as
// the brute-force matcher runs it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quv/core/stat_kernels.hpp"

namespace {

constexpr int kDescriptorBytes = 32;

std::vector<qor::uchar> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<qor::uchar> v(n);
  for (qor::uchar& b : v) b = qor::uchar(gen());
  return v;
}

void BM_NormHamming32(benchmark::State& state) {
  std::vector<qor::uchar> a = randomBytes(kDescriptorBytes, 1), b = randomBytes(kDescriptorBytes, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qor::normHamming(a.data(), b.data(), kDescriptorBytes));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * kDescriptorBytes);
}
BENCHMARK(BM_NormHamming32);

// One query row against N train rows; items are descriptor pairs.
void BM_BatchDistHamming32(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<qor::uchar> query = randomBytes(kDescriptorBytes, 3);
  std::vector<qor::uchar> train = randomBytes(size_t(n) * kDescriptorBytes, 4);
  std::vector<int> dist(static_cast<size_t>(n));
  for (auto _ : state) {
    qor::batchDistHamming(query.data(), train.data(), kDescriptorBytes, n, kDescriptorBytes,
                          reinterpret_cast<qor::uchar*>(dist.data()), nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BatchDistHamming32)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
