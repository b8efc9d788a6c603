// The quadrilateral locator on a 1280x720 NV21 first frame: the whole find from a region 6 pixels
// off, and a tracked frame's refinement (the ROI snake at level 6, then the frame snake) with grey
// models and with models that chose colour channels. Items are calls.
#include <benchmark/benchmark.h>

#include <memory>

#include "locator_scene.hpp"
#include "quadlocator.hpp"

namespace {

const locatorscene::Frame& frame() {
  static const std::unique_ptr<locatorscene::Frame> f(locatorscene::makeFrame());
  return *f;
}

void BM_LocatorFind720(benchmark::State& state) {
  const locatorscene::Frame& f = frame();
  kst::QuadLocator loc;
  for (auto _ : state) {
    qor::Quad q = f.region;
    if (!loc.find(f.buffer, f.grey, q)) state.SkipWithError("the poster was not found");
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_LocatorRefine720(benchmark::State& state) {
  const locatorscene::Frame& f = frame();
  kst::QuadLocator loc;
  qor::Quad located = f.region;
  if (!loc.find(f.buffer, f.grey, located)) state.SkipWithError("the poster was not found");
  qor::Quad q = located;
  loc.refineSides(f.buffer, f.grey, q, 6, true);
  kst::QuadSnake::BoundaryModel m = loc.snakeB_.bmodel;
  const bool colour = state.range(0) != 0;
  for (int k = 0; k < 4; ++k) m.infos[k].bestChannel = colour ? 1 + k % 3 : 0;
  m.needBGR = colour;
  for (auto _ : state) {
    loc.snakeB_.bmodel = m;
    qor::Quad r = located;
    loc.refineSides(f.buffer, f.grey, r, 6, false);
    loc.refineOnFrame(f.buffer, f.grey, r, false);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetLabel(colour ? "colour" : "grey");
}

}  // namespace

BENCHMARK(BM_LocatorFind720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocatorRefine720)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
