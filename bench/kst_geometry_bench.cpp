// The tracker's quadrilateral geometry: a 2x3 similarity and a 3x3 homography applied to 1024
// points (items are points), and the shape test of a valid quadrilateral (items are calls).
#include <benchmark/benchmark.h>

#include "utils.hpp"

namespace {

struct Points {
  qor::Point2f src[1024], dst[1024];
  Points() {
    // A fixed grid of 37 columns, so runs see identical input: x goes from -100 to 161 and y from
    // 2 to 96.5 (i = 1023 falls in row 27, column 24, giving (74, 96.5)).
    for (int i = 0; i < 1024; ++i) src[i] = qor::Point2f(float(i % 37) * 7.25f - 100.f, float(i / 37) * 3.5f + 2.f);
  }
};

// Copies rows * cols floats from v in row-major order; the single running index relies on the new
// matrix having no gaps between rows.
qor::Mat matOf(int rows, int cols, const float* v) {
  qor::Mat m(rows, cols, CV_32F);
  for (int i = 0; i < rows * cols; ++i) m.ptr<float>()[i] = v[i];
  return m;
}

void BM_TransformPoints2x3(benchmark::State& state) {
  static Points p;
  const float v[6] = {0.98f, -0.17f, 12.5f, 0.17f, 0.98f, -3.25f};
  const qor::Mat m = matOf(2, 3, v);
  for (auto _ : state) {
    kst::transformPoints(p.src, p.dst, 1024, m);
    benchmark::DoNotOptimize(p.dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}

void BM_TransformPoints3x3(benchmark::State& state) {
  static Points p;
  // The non-zero bottom row makes the divisor differ per point; over this grid it stays between
  // about 0.97 and 1.02, well away from zero.
  const float v[9] = {1.02f, 0.03f, 4.f, -0.02f, 0.97f, 6.f, 0.0001f, -0.0002f, 1.f};
  const qor::Mat m = matOf(3, 3, v);
  for (auto _ : state) {
    kst::transformPoints(p.src, p.dst, 1024, m);
    benchmark::DoNotOptimize(p.dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}

void BM_IsQuadValid(benchmark::State& state) {
  qor::Quad q;
  q[0] = qor::Point2f(101.5f, 52.25f);
  q[1] = qor::Point2f(240.f, 61.f);
  q[2] = qor::Point2f(228.75f, 190.5f);
  q[3] = qor::Point2f(95.f, 181.f);
  for (auto _ : state) {
    // Makes the compiler assume q may have changed, so the test can't be folded or hoisted out of
    // the loop.
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(kst::isQuadValid(q, 45.0, 6.0, 2.0));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_TransformPoints2x3);
BENCHMARK(BM_TransformPoints3x3);
BENCHMARK(BM_IsQuadValid);
BENCHMARK_MAIN();
