// Frame of the ARM instruction-count drivers: each region is one kernel call made 10 times after
// a warm-up call, with a memcpy of the same bytes beside it as the baseline. The profiler counts
// instructions between mark calls; the table script pairs each region with the line the driver
// prints about it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../random_bytes.hpp"

// Declares the marks of one region: <name> and its memcpy baseline <name>__memcpy.
#define ARMPROF_REGION(n)                                                                   \
  extern "C" __attribute__((noinline, used)) void armprof_mark_##n() { __asm__ volatile(""); } \
  extern "C" __attribute__((noinline, used)) void armprof_mark_##n##__memcpy() { __asm__ volatile(""); }

extern "C" void armprof_mark_idle();

namespace armdrv {

enum { kCalls = 10 };

using benchdata::fillRandom;

// Runs the regions whose names hold the filter given on the command line (all without one);
// a filter "=name" runs the region of exactly that name.
class Driver {
 public:
  Driver(int argc, char** argv) : filter_(argc > 1 ? argv[1] : nullptr) {}

  bool selected(const char* name) const {
    if (!filter_) return true;
    if (filter_[0] == '=') return std::strcmp(name, filter_ + 1) == 0;
    return std::strstr(name, filter_) != nullptr;
  }
  // Whether one region was asked for by its exact name.
  bool exact() const { return filter_ && filter_[0] == '='; }

  // Profiles fn as region name: items is what one call processes (pixels, points, rows...),
  // unit names it, bytes is the larger operand of one call (the memcpy baseline copies as many).
  template <typename Fn>
  void region(const char* name, void (*mark)(), void (*memcpyMark)(), long items, const char* unit,
              long bytes, Fn fn) {
    if (!selected(name)) return;
    fn();
    mark();
    for (int i = 0; i < kCalls; ++i) fn();
    armprof_mark_idle();
    baseline(memcpyMark, bytes);
    std::printf("armdrv region=%s calls=%d items=%ld unit=%s bytes=%ld\n", name, int(kCalls), items, unit, bytes);
    std::fflush(stdout);
  }

  // A region whose calls mark it themselves: fn(mark) calls mark where the region starts and
  // armprof_mark_idle where it ends (directly or from a hook), so that the rest of the call, such
  // as settling a thread it started, stays out. The warm-up call gets a null mark.
  template <typename Fn>
  void markedRegion(const char* name, void (*mark)(), void (*memcpyMark)(), long items, const char* unit,
                    long bytes, Fn fn) {
    if (!selected(name)) return;
    fn(static_cast<void (*)()>(nullptr));
    for (int i = 0; i < kCalls; ++i) fn(mark);
    baseline(memcpyMark, bytes);
    std::printf("armdrv region=%s calls=%d items=%ld unit=%s bytes=%ld\n", name, int(kCalls), items, unit, bytes);
    std::fflush(stdout);
  }

 private:
  void baseline(void (*memcpyMark)(), long bytes) {
    // memcpy does not depend on the bytes it copies: zeros serve.
    if (src_.size() < size_t(bytes)) {
      src_.assign(size_t(bytes), 0);
      dst_.assign(size_t(bytes), 0);
    }
    std::memcpy(dst_.data(), src_.data(), size_t(bytes));
    memcpyMark();
    for (int i = 0; i < kCalls; ++i) {
      std::memcpy(dst_.data(), src_.data(), size_t(bytes));
      __asm__ volatile("" : : "r"(dst_.data()) : "memory");
    }
    armprof_mark_idle();
  }

  const char* filter_;
  std::vector<unsigned char> src_, dst_;
};

}  // namespace armdrv

// One driver region, with its marks declared by ARMPROF_REGION(name) at file scope; the second
// form for a call that marks the region itself (Driver::markedRegion).
#define ARMDRV_REGION(drv, n, items, unit, bytes, ...) \
  (drv).region(#n, armprof_mark_##n, armprof_mark_##n##__memcpy, (items), (unit), (bytes), __VA_ARGS__)
#define ARMDRV_MARKED_REGION(drv, n, items, unit, bytes, ...) \
  (drv).markedRegion(#n, armprof_mark_##n, armprof_mark_##n##__memcpy, (items), (unit), (bytes), __VA_ARGS__)
