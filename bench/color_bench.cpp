// Colour conversion, threshold and colour histogram of camera-sized frames, each beside memcpy of
// its input bytes. The argument is the CPU count the stripes may use (1: the calling thread).
#include <benchmark/benchmark.h>

#include "color_frames.hpp"
#include "memcpy_baseline.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/imgproc/histogram.hpp"
#include "quv/imgproc/thresh.hpp"

using colorframes::frame;
using colorframes::regionMask;

namespace {

struct Cpus {
  explicit Cpus(benchmark::State& state) { qor::setNumberOfCPUsOverride(int(state.range(0))); }
  ~Cpus() { qor::setNumberOfCPUsOverride(0); }
};

void report(benchmark::State& state, const qor::Mat& input) {
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(input.total()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.total() * input.elemSize()));
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  benchdata::copyBytes(state, n);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
// The input sizes below: 1280x720 BGR, 1280x720 grey, 640x480 BGR.
BENCHMARK(BM_Memcpy)->Arg(1280 * 720 * 3)->Arg(1280 * 720)->Arg(640 * 480 * 3);

// A 1280x720 BGR frame converted by code.
void runCvtColor(benchmark::State& state, int code) {
  Cpus cpus(state);
  const qor::Mat src = frame(720, 1280);
  qor::Mat dst;
  for (auto _ : state) {
    qor::cvtColor(src, dst, code);
    benchmark::DoNotOptimize(dst.data);
  }
  report(state, src);
}

void BM_BgrToGray(benchmark::State& state) { runCvtColor(state, qor::COLOR_BGR2GRAY); }
BENCHMARK(BM_BgrToGray)->Arg(1)->Arg(4);

void BM_BgrToHsv(benchmark::State& state) { runCvtColor(state, qor::COLOR_BGR2HSV); }
BENCHMARK(BM_BgrToHsv)->Arg(1)->Arg(4);

void BM_BgrToLab(benchmark::State& state) { runCvtColor(state, qor::COLOR_BGR2Lab); }
BENCHMARK(BM_BgrToLab)->Arg(1)->Arg(4);

// The mask levels of ORB: 255 stays, the rest becomes 0.
void BM_ThresholdToZero8U(benchmark::State& state) {
  Cpus cpus(state);
  qor::Mat src(720, 1280, CV_8UC1), dst;
  qor::cvtColor(frame(720, 1280), src, qor::COLOR_BGR2GRAY);
  for (auto _ : state) {
    qor::threshold(src, dst, 254, 0, qor::THRESH_TOZERO);
    benchmark::DoNotOptimize(dst.data);
  }
  report(state, src);
}
BENCHMARK(BM_ThresholdToZero8U)->Arg(1)->Arg(4);

void BM_CalcColorHistMasked(benchmark::State& state) {
  const qor::Mat src = frame(480, 640), mask = regionMask(480, 640);
  qor::Mat hist;
  for (auto _ : state) {
    qor::calcColorHist(src, hist, mask, false, false);
    benchmark::DoNotOptimize(hist.data);
  }
  report(state, src);
}
BENCHMARK(BM_CalcColorHistMasked);

}  // namespace

BENCHMARK_MAIN();
