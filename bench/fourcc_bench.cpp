// Camera frame to BGR: NV21 1280 x 720 at its own size beside libyuv's NV21ToRGB24 (the same
// bytes B, G, R per pixel, its own colour matrix), and at 800 x 450, with memcpy of the BGR bytes.
//
// Off ARM the library's NEON rows run through SIMDe on 128-bit vectors, so libyuv is held to its
// 128-bit (SSE) rows by its CPU-flag mask; its default rows (AVX2 where present) are shown beside.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>

#include <vector>

#include "memcpy_baseline.hpp"
#include "nv21_frame.hpp"
#include "quv/fourcc/fourcc.hpp"

namespace {

using nv21frame::kH;
using nv21frame::kW;
using nv21frame::Nv21Frame;

void setCounters(benchmark::State& state, long pixels) {
  state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
  state.SetBytesProcessed(int64_t(state.iterations()) * pixels * 3);
}

void BM_Memcpy_BGR(benchmark::State& state) {
  benchdata::copyBytes(state, size_t(kW) * kH * 3);
  setCounters(state, long(kW) * kH);
}
BENCHMARK(BM_Memcpy_BGR);

void BM_CvtToBGR_NV21(benchmark::State& state) {
  Nv21Frame f;
  const qor::FourccBuffer frame(f.rec);
  const qor::Size size(int(state.range(0)), int(state.range(1)));
  qor::Mat bgr;
  for (auto _ : state) {
    qor::cvtToBGR(frame, bgr, size);
    benchmark::DoNotOptimize(bgr.data);
    benchmark::ClobberMemory();
  }
  setCounters(state, long(size.area()));
}
BENCHMARK(BM_CvtToBGR_NV21)->Args({kW, kH})->Args({800, 450});

// Everything wider than 128 bits.
const int kWideRows = libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 | libyuv::kCpuHasFMA3 | libyuv::kCpuHasF16C |
                      libyuv::kCpuHasGFNI | libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL |
                      libyuv::kCpuHasAVX512VNNI | libyuv::kCpuHasAVX512VBMI | libyuv::kCpuHasAVX512VBMI2 |
                      libyuv::kCpuHasAVX512VBITALG | libyuv::kCpuHasAVX512VPOPCNTDQ;

void libyuvNV21(benchmark::State& state, int cpuMask) {
  Nv21Frame f;
  std::vector<unsigned char> bgr(size_t(kW) * kH * 3);
  libyuv::MaskCpuFlags(cpuMask);
  for (auto _ : state) {
    libyuv::NV21ToRGB24(f.y.data(), kW, f.vu.data(), kW, bgr.data(), kW * 3, kW, kH);
    benchmark::DoNotOptimize(bgr.data());
    benchmark::ClobberMemory();
  }
  libyuv::MaskCpuFlags(-1);
  setCounters(state, long(kW) * kH);
}

void BM_Libyuv_NV21ToRGB24_128bit(benchmark::State& state) { libyuvNV21(state, ~kWideRows); }
BENCHMARK(BM_Libyuv_NV21ToRGB24_128bit);

void BM_Libyuv_NV21ToRGB24_Default(benchmark::State& state) { libyuvNV21(state, -1); }
BENCHMARK(BM_Libyuv_NV21ToRGB24_Default);

}  // namespace

BENCHMARK_MAIN();
