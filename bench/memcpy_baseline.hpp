// The memcpy that the benchmarks of an area are read beside: n bytes from one buffer into another
// per iteration. Callers set the counters they compare.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace benchdata {

inline void copyBytes(benchmark::State& state, size_t n) {
  std::vector<char> a(n, 1), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace benchdata
