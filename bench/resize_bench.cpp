// Resize and pyramid reduction of 8-bit frames, beside libyuv's ScalePlane (its rows held to
// 128-bit SSE, the peer of NEON code run through SIMDe, and its default rows) and memcpy.
// Items are output pixels (input pixels for pyrDown); the library runs on one CPU, as libyuv does.
#include <benchmark/benchmark.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale.h>

#include "memcpy_baseline.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/mat.hpp"
#include "quv/imgproc/pyramids.hpp"
#include "quv/imgproc/resize.hpp"
#include "random_frame.hpp"

namespace {

using benchdata::randomFrame;
using qor::Mat;
using qor::Size;

// AVX and AVX2 are absent from the mask, so libyuv does not pick its 256-bit rows.
const int kSse128 = libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                    libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42;

void BM_Resize(benchmark::State& state, Size dsize) {
  qor::setNumberOfCPUsOverride(1);
  const Mat src = randomFrame(720, 1280, 1);
  Mat dst;
  // An untimed first call gives dst its storage, so the loop measures the resize without the first
  // allocation.
  qor::resize(src, dst, dsize, 0, 0, qor::INTER_LINEAR);
  for (auto _ : state) {
    qor::resize(src, dst, dsize, 0, 0, qor::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  qor::setNumberOfCPUsOverride(0);
  // Items follow the output size: 640 * 360 = 230400 per call for the half case, 800 * 450 =
  // 360000 for the other.
  state.SetItemsProcessed(int64_t(state.iterations()) * dsize.area());
}

void BM_ScalePlane(benchmark::State& state, Size dsize, libyuv::FilterMode mode, int flags) {
  // The mask applies to the whole process. A value of -1 allows every feature the CPU has, and the
  // 0 after the loop makes libyuv detect the features afresh, so one case does not limit the next.
  libyuv::MaskCpuFlags(flags);
  const Mat src = randomFrame(720, 1280, 1);
  Mat dst(dsize, CV_8UC1);
  for (auto _ : state) {
    libyuv::ScalePlane(src.data, int(src.step), src.cols, src.rows, dst.data, int(dst.step), dst.cols, dst.rows, mode);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  libyuv::MaskCpuFlags(0);
  state.SetItemsProcessed(int64_t(state.iterations()) * dsize.area());
}

void BM_PyrDown(benchmark::State& state) {
  const Mat src = randomFrame(480, 640, 2);
  Mat dst;
  for (auto _ : state) {
    // The empty Size leaves the output size to pyrDown. Items are therefore counted on the input,
    // 640 * 480 = 307200 pixels, the same number of bytes the memcpy case copies.
    qor::pyrDown(src, dst, Size(), qor::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(src.total()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.total()));
}

void BM_PyrDownInputMemcpy(benchmark::State& state) {
  const size_t n = 640 * 480;
  benchdata::copyBytes(state, n);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// 640x360 is exactly half of 1280x720, while 800x450 is a reduction by 1.6, where the sampling
// weights change from pixel to pixel.
const Size kHalf(640, 360), kLinear(800, 450);

BENCHMARK_CAPTURE(BM_Resize, half_1280x720_to_640x360, kHalf);
// With half-pixel centres, a linear sample at exactly half size lies midway between four source
// pixels and equals their mean, so the box filter is the matching peer.
BENCHMARK_CAPTURE(BM_ScalePlane, box_half_sse128, kHalf, libyuv::kFilterBox, kSse128);
BENCHMARK_CAPTURE(BM_ScalePlane, box_half_default, kHalf, libyuv::kFilterBox, -1);
BENCHMARK_CAPTURE(BM_Resize, linear_1280x720_to_800x450, kLinear);
BENCHMARK_CAPTURE(BM_ScalePlane, bilinear_800x450_sse128, kLinear, libyuv::kFilterBilinear, kSse128);
BENCHMARK_CAPTURE(BM_ScalePlane, bilinear_800x450_default, kLinear, libyuv::kFilterBilinear, -1);
BENCHMARK(BM_PyrDown);
BENCHMARK(BM_PyrDownInputMemcpy);

}  // namespace

BENCHMARK_MAIN();
