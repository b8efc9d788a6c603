// The tracker's line fitter on the locator's 320-pixel region (352x296 grey, a bordered poster with
// its corners 6 pixels off, range 24), over a busy textured background and over a plain wall, without
// and with a likelihood map; items are calls.
#include <benchmark/benchmark.h>

#include "kst_fitter_scene.hpp"
#include "line_fitter.hpp"

namespace {

void fitScene(benchmark::State& state, bool plainWall, bool withLikelihood) {
  const fitterscene::Scene s = fitterscene::make(plainWall);
  const qor::Mat none;
  kst::SideEvidence ev[4];
  for (auto _ : state) {
    kst::QuadLineFitter f;
    qor::Quad q = s.given;
    f.fit(s.grey, withLikelihood ? s.likelihood : none, q, fitterscene::kRange, ev);
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_FitGrey(benchmark::State& state) { fitScene(state, false, false); }
void BM_FitLikelihood(benchmark::State& state) { fitScene(state, false, true); }
void BM_FitPlainGrey(benchmark::State& state) { fitScene(state, true, false); }
void BM_FitPlainLikelihood(benchmark::State& state) { fitScene(state, true, true); }

}  // namespace

BENCHMARK(BM_FitGrey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitLikelihood)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitPlainGrey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitPlainLikelihood)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
