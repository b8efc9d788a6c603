// Data-parallel loops: each index of a small range runs on a thread of its own, created for the
// call (the first index on the caller) and joined before the call returns.
#pragma once

#include <cstdint>

#include "quv/base/types.hpp"

namespace qor {

typedef void (*ParallelLoopBody)(int index, void* arg);

// Most indices one parallel_for_ call runs, hence most stripes of one parallel_for.
enum { MAX_PARALLEL_INDICES = 8 };

// One started index of parallel_for_, kept in its frame. code is the failure its body ended
// with, 0 when it did not fail.
struct ParallelIndexRecord {
  ParallelLoopBody function;
  void* argument;
  int index;
  int code;
};

// Thread function of parallel_for_: runs one index record, catching its failure into the record.
void threadTrampoline(void* index_record);

// Runs body(i, arg) for every i in [start, end), start on the calling thread. A failure of any
// body ends the call after every thread has been joined, with one code pending on the caller:
// the caller's own, else that of the lowest failing index.
void parallel_for_(int start, int end, const ParallelLoopBody& body, void* arg);

// Number of CPUs in a list such as "0-3,5,7-8" (7); odd lists give 1. Numbers saturate at the
// int range, the count at INT_MAX.
int parseCpuList(const char* text);
// The first line of a CPU list file, parsed; 1 when it cannot be read.
int countPossibleCPUs(const char* path = "/sys/devices/system/cpu/possible");
// countPossibleCPUs, read once per process, unless a test has set an override.
int getNumberOfCPUs();
// Test seam: n > 0 makes getNumberOfCPUs report n from now on (so every stripe count follows it);
// 0 returns to the count read from the system.
void setNumberOfCPUsOverride(int n);

// Stripes of a loop of len items: nstripes + 0.5 truncated, at least 1, at most
// min(ncpus, len, 8); a negative or NaN nstripes asks for that maximum, which must be positive.
int parallelStripeCount(int64_t len, double nstripes, int ncpus);

// Stripe i of nstripes over range; neighbours differ in length by at most one.
inline Range parallelStripe(const Range& range, int nstripes, int i) {
  int64_t len = int64_t(range.end) - range.start;
  int64_t half = nstripes / 2;
  return Range(int(range.start + (i * len + half) / nstripes),
               int(range.start + ((i + 1) * len + half) / nstripes));
}

namespace detail {

template <typename Function>
struct StripeContext {
  Range range;
  int nstripes;
  const Function* body;
};

template <typename Function>
void runStripe(int i, void* arg) {
  const StripeContext<Function>* ctx = static_cast<const StripeContext<Function>*>(arg);
  (*ctx->body)(parallelStripe(ctx->range, ctx->nstripes, i));
}

}  // namespace detail

// Runs body(const Range&) over contiguous stripes that cover range exactly once, stripe 0 on the
// calling thread.
template <typename Function>
void parallel_for(const Range& range, const Function& body, double nstripes) {
  int s = parallelStripeCount(int64_t(range.end) - range.start, nstripes, getNumberOfCPUs());
  if (s == 1) {
    body(range);
    return;
  }
  detail::StripeContext<Function> ctx = {range, s, &body};
  parallel_for_(0, s, &detail::runStripe<Function>, &ctx);
}

}  // namespace qor
