// Colour conversion, threshold and colour histogram of camera-sized frames, each beside memcpy of
// its input bytes. The argument is the CPU count the stripes may use (1: the calling thread).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/imgproc/histogram.hpp"
#include "quv/imgproc/thresh.hpp"

namespace {

// Smooth gradients with a little noise, like a camera frame: neighbours often share colours.
qor::Mat frame(int rows, int cols) {
  qor::Mat m(rows, cols, CV_8UC3);
  uint32_t s = 12345;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      s = s * 1664525u + 1013904223u;
      const int noise = int(s >> 29);
      qor::uchar* p = m.ptr(y) + 3 * x;
      p[0] = qor::uchar((x + y) / 8 + noise);
      p[1] = qor::uchar(x * 255 / cols + noise);
      p[2] = qor::uchar(y * 255 / rows + noise);
    }
  return m;
}

// A region of about half the frame, as the tracker masks one.
qor::Mat regionMask(int rows, int cols) {
  qor::Mat m(rows, cols, CV_8UC1);
  m = qor::Scalar::all(0);
  m(qor::Rect(cols / 6, rows / 6, cols * 2 / 3, rows * 3 / 4)) = qor::Scalar::all(255);
  return m;
}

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
  std::vector<char> a(n, 1), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
// The input sizes below: 1280x720 BGR, 1280x720 grey, 640x480 BGR.
BENCHMARK(BM_Memcpy)->Arg(1280 * 720 * 3)->Arg(1280 * 720)->Arg(640 * 480 * 3);

void BM_BgrToGray(benchmark::State& state) {
  Cpus cpus(state);
  const qor::Mat src = frame(720, 1280);
  qor::Mat dst;
  for (auto _ : state) {
    qor::cvtColor(src, dst, qor::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(dst.data);
  }
  report(state, src);
}
BENCHMARK(BM_BgrToGray)->Arg(1)->Arg(4);

void BM_BgrToHsv(benchmark::State& state) {
  Cpus cpus(state);
  const qor::Mat src = frame(720, 1280);
  qor::Mat dst;
  for (auto _ : state) {
    qor::cvtColor(src, dst, qor::COLOR_BGR2HSV);
    benchmark::DoNotOptimize(dst.data);
  }
  report(state, src);
}
BENCHMARK(BM_BgrToHsv)->Arg(1)->Arg(4);

void BM_BgrToLab(benchmark::State& state) {
  Cpus cpus(state);
  const qor::Mat src = frame(720, 1280);
  qor::Mat dst;
  for (auto _ : state) {
    qor::cvtColor(src, dst, qor::COLOR_BGR2Lab);
    benchmark::DoNotOptimize(dst.data);
  }
  report(state, src);
}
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
