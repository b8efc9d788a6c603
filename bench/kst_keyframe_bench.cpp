// A target's first keyframe on a rendered 480 x 270 work image with a 160-pixel target (items
// are work-image pixels): make, the reference scores, and the start from a 1280 x 720 frame
// (grey plane resized to the work image, reset, first keyframe, reference scores; the locator is
// not part of it).
#include <benchmark/benchmark.h>

#include "../src/test/work_scene.hpp"
#include "keyframe.hpp"
#include "map.hpp"
#include "parameters.hpp"
#include "quv/imgproc/codes.hpp"
#include "quv/imgproc/resize.hpp"

namespace {

struct Scene {
  kstest::SceneSpec spec;
  qor::Mat work, frame;
  Scene() {
    kst::loadParameters("parameters.ini");
    work = kstest::renderScene(spec);
    kstest::SceneSpec large = spec;
    large.width = 1280;
    large.height = 720;
    const float k = 1280.f / 480.f;
    for (int i = 0; i < 4; ++i) large.quad[i] = qor::Point2f(spec.quad[i].x * k, spec.quad[i].y * k);
    frame = kstest::renderScene(large);
  }
  static const Scene& get() {
    static const Scene s;
    return s;
  }
};

void BM_KeyFrameMake(benchmark::State& state) {
  const Scene& s = Scene::get();
  kst::KeyFrame kf;
  for (auto _ : state) benchmark::DoNotOptimize(kf.make(s.work, s.spec.quad, false, -1));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.work.total()));
}

void BM_InitScores(benchmark::State& state) {
  const Scene& s = Scene::get();
  kst::QuadMap map;
  map.init(s.work, s.spec.quad, false);
  for (auto _ : state) map.initScores(s.work, s.spec.quad);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.work.total()));
}

void BM_TargetStart1280x720(benchmark::State& state) {
  const Scene& s = Scene::get();
  kst::QuadMap map;
  qor::Mat work;
  for (auto _ : state) {
    qor::resize(s.frame, work, qor::Size(480, 270), 0, 0, qor::INTER_LINEAR);
    map.reset();
    benchmark::DoNotOptimize(map.init(work, s.spec.quad, false));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.work.total()));
}

}  // namespace

BENCHMARK(BM_KeyFrameMake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitScores)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargetStart1280x720)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
