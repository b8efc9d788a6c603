// The tracker's small blurred images on a 480x270 grey work image (items are thumbnail pixels, or
// calls): the perspective thumbnail with its derivative image and square sums, the keyframe's pair
// with the blurred patch's sums, the similarity thumbnail, the nine region scores of one keyframe
// comparison and the whole-thumbnail distance. The inputs are those of the ARM driver.
#include <benchmark/benchmark.h>

#include "../src/test/work_scene.hpp"
#include "random_frame.hpp"
#include "smallburryimage.hpp"

namespace {

const int kPixels = 56 * 56;

using kstest::quadOf;

struct Inputs {
  qor::Mat frame = benchdata::randomFrame(270, 480, 3);
  qor::Quad quad = quadOf(141.5f, 62.25f, 322.f, 71.f, 310.75f, 205.5f, 132.f, 197.f);
  qor::Quad moved = quadOf(144.f, 60.5f, 325.25f, 73.f, 312.f, 208.f, 130.5f, 199.25f);
  kst::BorderImageStats kfDeriv, kfBlur, candDeriv, candBlur;
  Inputs() {
    qor::Mat p, q;
    kfDeriv.make(frame, quad, kst::SBI_DERIV | kst::SBI_SQSUM, p);
    kfBlur.makeDeriv(p, kst::SBI_SUM | kst::SBI_SQSUM);
    candDeriv.make(frame, moved, kst::SBI_DERIV | kst::SBI_SQSUM, q);
    candBlur.makeDeriv(q, kst::SBI_SUM);
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

void BM_SbiMakeDeriv(benchmark::State& state) {
  const Inputs& in = inputs();
  kst::BorderImageStats deriv;
  qor::Mat patch;
  for (auto _ : state) {
    deriv.make(in.frame, in.quad, kst::SBI_DERIV | kst::SBI_SQSUM, patch);
    benchmark::DoNotOptimize(deriv.sqSum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

void BM_SbiKeyframePair(benchmark::State& state) {
  const Inputs& in = inputs();
  kst::BorderImageStats deriv, blur;
  qor::Mat patch;
  for (auto _ : state) {
    deriv.make(in.frame, in.quad, kst::SBI_DERIV | kst::SBI_SQSUM, patch);
    blur.makeDeriv(patch, kst::SBI_SUM | kst::SBI_SQSUM);
    benchmark::DoNotOptimize(blur.sqSum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

void BM_SbiMakeSimilarity(benchmark::State& state) {
  const Inputs& in = inputs();
  kst::SmallBlurryImage sim;
  for (auto _ : state) {
    sim.make(in.frame, in.quad, kst::SBI_SIMILARITY);
    benchmark::DoNotOptimize(sim.img.data);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

void BM_SbiCompareNine(benchmark::State& state) {
  const Inputs& in = inputs();
  double s[9];
  for (auto _ : state) {
    for (int g = 0; g < 2; ++g) {
      s[4 * g] = kst::calcBorderSum_<kst::ZMSADOp>(in.kfBlur, in.candBlur, g);
      s[4 * g + 1] = kst::calcBorderCrossSum(in.kfDeriv, in.candDeriv, g);
      s[4 * g + 2] = kst::calcBorderSAD(in.kfDeriv, in.candDeriv, g);
      s[4 * g + 3] = kst::calcBorderEdgeScore(in.kfDeriv, in.candDeriv, g);
    }
    s[8] = kst::calcBorderScore(in.kfDeriv.img, in.candDeriv.img);
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SbiSAD(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) benchmark::DoNotOptimize(kst::sbiSAD(in.kfBlur, in.candBlur));
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

}  // namespace

BENCHMARK(BM_SbiMakeDeriv);
BENCHMARK(BM_SbiKeyframePair);
BENCHMARK(BM_SbiMakeSimilarity);
BENCHMARK(BM_SbiCompareNine);
BENCHMARK(BM_SbiSAD);
BENCHMARK_MAIN();
