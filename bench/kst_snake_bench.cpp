// The edge snake: a learning pass (refineOnce, R 6, h 6) on a 192 x 192 region whose box has
// 150-pixel sides and on a 1280 x 720 plane with a 600-pixel box, and the per-frame refinement
// of that plane with learned models (R 4, h 5, automatic spacing). Items are sides.
#include <benchmark/benchmark.h>

#include "kst_snake_scene.hpp"
#include "snake.hpp"

namespace {

const float kOff[4] = {2.5f, 3.f, 4.f, 2.f};

void BM_SnakeRefineOnceRoi192(benchmark::State& state) {
  const qor::Mat roi = snakescene::boxImage(192, 192, 21.3f, 20.6f, 171.4f, 170.8f);
  const qor::Quad start = snakescene::startQuad(21.3f, 20.6f, 171.4f, 170.8f, kOff);
  kst::QuadSnake snake;
  double scores[4];
  for (auto _ : state) {
    qor::Quad q = start;
    snake.refineOnce(roi, q, 6, 6, scores);
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}

void BM_SnakeRefineOncePlane720(benchmark::State& state) {
  const qor::Mat plane = snakescene::boxImage(720, 1280, 340.4f, 60.7f, 940.2f, 660.3f);
  const qor::Quad start = snakescene::startQuad(340.4f, 60.7f, 940.2f, 660.3f, kOff);
  kst::QuadSnake snake;
  for (auto _ : state) {
    qor::Quad q = start;
    snake.refineOnce(plane, q, 6, 6, nullptr);
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}

void BM_SnakeRefinePlane720(benchmark::State& state) {
  const qor::Mat plane = snakescene::boxImage(720, 1280, 340.4f, 60.7f, 940.2f, 660.3f);
  const qor::Quad start = snakescene::startQuad(340.4f, 60.7f, 940.2f, 660.3f, kOff);
  kst::QuadSnake snake;
  qor::Quad learned = start;
  snake.refineOnce(plane, learned, 6, 6, nullptr);
  snake.chooseBestChannel(qor::Mat(), plane, learned, 6);
  for (auto _ : state) {
    qor::Quad q = start;
    snake.refine(qor::Mat(), plane, q, 4, 5, -1, false, nullptr);
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}

}  // namespace

BENCHMARK(BM_SnakeRefineOnceRoi192);
BENCHMARK(BM_SnakeRefineOncePlane720);
BENCHMARK(BM_SnakeRefinePlane720);
BENCHMARK_MAIN();
