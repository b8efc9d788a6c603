// Whole frames through the exported interface, synchronous workers: a steady frame of a moving
// target at three sizes, a frame on which the relocaliser finds a lost target again, and the first
// frame of a target. Each reports the median and the 99th percentile of its frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "kestrune/tracker.h"
#include "map.hpp"
#include "scene_frames.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Engine {
  void* handle = nullptr;
  MQUAD out;
  Engine(int w, int h) { TLKST_Initial(nullptr, &handle, w, h); }
  ~Engine() { TLKST_Uninitial(&handle); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // The call's time in seconds.
  double track(const TLVLOFFSCREEN& rec) {
    const Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(TLKST_Tracking(handle, &rec, &out, nullptr, nullptr));
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

// The iteration times as the benchmark's, and their median and 99th percentile in ms.
class Times {
 public:
  void add(benchmark::State& state, double seconds) {
    state.SetIterationTime(seconds);
    all_.push_back(seconds);
  }
  void report(benchmark::State& state) {
    if (all_.empty()) return;
    std::sort(all_.begin(), all_.end());
    const auto at = [&](double q) { return all_[std::min(all_.size() - 1, size_t(q * double(all_.size())))] * 1e3; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
  }

 private:
  std::vector<double> all_;
};

// Frames 70 to 130 of the similarity motion, played forward and back: every frame is steady.
void steady(benchmark::State& state, int w, int h) {
  kst::QuadMap::setSynchronousWorkers(true);
  const int count = 61;
  sceneframes::Sequence s("S2", 70, count, w, h);
  Engine e(w, h);
  TLKST_SetTrackingRegion(e.handle, s.region);
  int t = 0, step = 1;
  const auto next = [&] {
    if (t + step < 0 || t + step >= count) step = -step;
    t += step;
    return s.records[size_t(t)];
  };
  for (int i = 0; i < 6; ++i) e.track(next());
  Times times;
  for (auto _ : state) times.add(state, e.track(next()));
  times.report(state);
}

// A target followed, two frames away, then the last frame seen again: the relocaliser finds it.
void refound(benchmark::State& state) {
  kst::QuadMap::setSynchronousWorkers(true);
  const int w = 1280, h = 720;
  sceneframes::Sequence s("S11", 52, 10, w, h);
  Engine e(w, h);
  Times times;
  for (auto _ : state) {
    TLKST_SetTrackingRegion(e.handle, s.region);
    for (size_t t = 0; t < 10; ++t) e.track(s.records[t]);
    times.add(state, e.track(s.records[7]));
  }
  times.report(state);
}

// The first frame after a region: locating it, the first keyframe and the reference scores.
void first(benchmark::State& state) {
  kst::QuadMap::setSynchronousWorkers(true);
  const int w = 1280, h = 720;
  sceneframes::Sequence s("S2", 0, 1, w, h);
  Engine e(w, h);
  Times times;
  for (auto _ : state) {
    TLKST_SetTrackingRegion(e.handle, s.region);
    times.add(state, e.track(s.records[0]));
  }
  times.report(state);
}

BENCHMARK_CAPTURE(steady, nv21_1280x720, 1280, 720)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(steady, nv21_640x480, 640, 480)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(steady, nv21_1920x1080, 1920, 1080)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(refound)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(first)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
