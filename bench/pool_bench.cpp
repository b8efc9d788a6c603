// Allocate/free pairs through the fixed-buffer pool, directly and as the library's allocator,
// against the system allocator.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "kestrune/mempool.h"
#include "quv/base/alloc.hpp"
#include "quv/mempool/pool_hooks.hpp"

namespace {

constexpr MLong kPoolBytes = 1 << 20;

// buf is the pool's memory and must outlive every use of h. Each block is freed before the next is
// requested, so the loop holds at most one at a time.
void BM_PoolAllocFree(benchmark::State& state) {
  std::vector<unsigned char> buf(kPoolBytes);
  MHandle h = MMemMgrCreate(buf.data(), kPoolBytes);
  const MLong n = MLong(state.range(0));
  for (auto _ : state) {
    void* p = MMemAlloc(h, n);
    // Makes the pointer count as used, since a compiler may remove an allocation whose result is
    // never looked at.
    benchmark::DoNotOptimize(p);
    MMemFree(h, p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FastMallocPool(benchmark::State& state) {
  std::vector<unsigned char> buf(kPoolBytes);
  MHandle h = MMemMgrCreate(buf.data(), kPoolBytes);
  // This setting is global: from here fastMalloc and fastFree go through the pool behind h.
  qor::setMemoryManager(qor::poolAlloc, qor::poolFree, h);
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    void* p = qor::fastMalloc(n);
    benchmark::DoNotOptimize(p);
    qor::fastFree(p);
  }
  // Must come before buf is destroyed at the end of the function, or later library allocations
  // would use freed memory. BM_FastMallocSystem also depends on this reset to measure the system
  // allocator.
  qor::setMemoryManager(nullptr, nullptr, nullptr);
  state.SetItemsProcessed(state.iterations());
}

void BM_Malloc(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(n);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FastMallocSystem(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    void* p = qor::fastMalloc(n);
    benchmark::DoNotOptimize(p);
    qor::fastFree(p);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_FastMallocPool)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Malloc)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_FastMallocSystem)->Arg(16)->Arg(256)->Arg(4096);

BENCHMARK_MAIN();
