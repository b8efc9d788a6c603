// The tracking interface's own cost per frame (record checks, plane 0 to grey, the resize to the
// work size, the corner filters), with the per-frame step replaced by one that keeps the frame.
#include <benchmark/benchmark.h>

#include "engine.hpp"
#include "host_frames.hpp"
#include "kestrune/tracker.h"

namespace {

bool keep(kst::Engine&, qor::Quad&, void*) { return true; }

void trackingShell(benchmark::State& state, uint32_t fmt, int w, int h) {
  void* engine = nullptr;
  TLKST_Initial(nullptr, &engine, w, h);
  static_cast<kst::Engine*>(engine)->overrideSteps(keep, nullptr);
  const hostframes::HostFrame f(fmt, w, h);
  TLKST_SetTrackingRegion(engine, hostframes::centredSquare(w, h));
  MQUAD out;
  for (auto _ : state) benchmark::DoNotOptimize(TLKST_Tracking(engine, &f.rec, &out, nullptr, nullptr));
  state.SetItemsProcessed(state.iterations());
  TLKST_Uninitial(&engine);
}

BENCHMARK_CAPTURE(trackingShell, nv21_1280x720, 0x802, 1280, 720)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trackingShell, nv21_1920x1080, 0x802, 1920, 1080)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trackingShell, nv21_640x480, 0x802, 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trackingShell, yuyv_1280x720, 0x501, 1280, 720)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(trackingShell, bgr_1280x720, 0x201, 1280, 720)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
