// Sub-pixel refinement of 200 keyframe corners (half-window 3 x 3, 20 iterations, 0.03), and of
// one step per corner; items are corner-iterations.
#include <benchmark/benchmark.h>

#include <vector>

#include "subpix_scene.hpp"

namespace {

void run(benchmark::State& state, qor::TermCriteria crit) {
  const subpixscene::Scene scene = subpixscene::make();
  // Counted before the loop with the same window and criteria as the timed call, since the rate is
  // only right if both do the same work.
  const long iters = subpixscene::iterations(scene, qor::Size(3, 3), crit);
  std::vector<qor::Point2f> pts;
  for (auto _ : state) {
    // cornerSubPix refines the points in place, so each round must start again from the original
    // positions.
    pts = scene.starts;
    qor::cornerSubPix(scene.image, pts, qor::Size(3, 3), qor::Size(-1, -1), crit);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * iters);
  state.counters["iters/corner"] = double(iters) / double(scene.starts.size());
}

void BM_CornerSubPixKeyframe(benchmark::State& state) {
  run(state, qor::TermCriteria{qor::TermCriteria::COUNT | qor::TermCriteria::EPS, 20, 0.03});
}
BENCHMARK(BM_CornerSubPixKeyframe);

// With maxCount 1 the search in iterations() never runs and each corner counts once, so
// iters/corner is 1.
void BM_CornerSubPixOneStep(benchmark::State& state) {
  run(state, qor::TermCriteria{qor::TermCriteria::COUNT, 1, 0});
}
BENCHMARK(BM_CornerSubPixOneStep);

}  // namespace

BENCHMARK_MAIN();
