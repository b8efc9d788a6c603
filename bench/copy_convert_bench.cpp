// Depth conversion, masked copy and fill of a 1280 x 720 frame, each beside memcpy of the bytes
// it writes.
#include <benchmark/benchmark.h>

#include "copy_convert_inputs.hpp"
#include "memcpy_baseline.hpp"
#include "quv/core/core.hpp"

namespace {

// Each operation gets its inputs before the timing loop and reports the bytes of its whole
// destination, so its rate reads directly against BM_Memcpy at the same size. This frame has
// 921600 elements, which at 1, 3 and 4 bytes each gives the three memcpy sizes. The inputs depend
// on coordinates alone, so repeated runs work on the same data.
const int kRows = 720, kCols = 1280;

qor::Mat ramp(int type) { return copyconvert::ramp(kRows, kCols, type); }

void setBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Memcpy(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  benchdata::copyBytes(state, n);
  setBytes(state, n);
}
// The output sizes of the operations below.
BENCHMARK(BM_Memcpy)->Arg(kRows * kCols)->Arg(kRows * kCols * 3)->Arg(kRows * kCols * 4);

// The ramp of type converted to depth.
void runConvert(benchmark::State& state, int type, int depth) {
  qor::Mat src = ramp(type), dst;
  for (auto _ : state) {
    src.convertTo(dst, depth);
    benchmark::DoNotOptimize(dst.data);
  }
  // dst starts empty and takes its size from convertTo, so it is measured after the loop: 8U to
  // 32F gives 921600 * 4 = 3686400 bytes.
  setBytes(state, dst.total() * dst.elemSize());
}

void BM_ConvertTo_8U_32F(benchmark::State& state) { runConvert(state, CV_8UC1, CV_32F); }
BENCHMARK(BM_ConvertTo_8U_32F);

void BM_ConvertTo_32F_8U(benchmark::State& state) { runConvert(state, CV_32FC1, CV_8U); }
BENCHMARK(BM_ConvertTo_32F_8U);

void BM_CopyTo_Mask(benchmark::State& state) {
  qor::Mat src = ramp(CV_8UC1), mask = copyconvert::stripes(kRows, kCols), dst(kRows, kCols, CV_8UC1);
  for (auto _ : state) {
    src.copyTo(dst, mask);
    benchmark::DoNotOptimize(dst.data);
  }
  // The stripes select half of the elements, 460800, but the rate counts all 921600 destination
  // bytes.
  setBytes(state, dst.total() * dst.elemSize());
}
BENCHMARK(BM_CopyTo_Mask);

void BM_SetTo(benchmark::State& state) {
  qor::Mat dst(kRows, kCols, CV_MAKE_TYPE(CV_8U, 3));
  qor::Scalar value(10, 20, 30);
  for (auto _ : state) {
    dst.setTo(value);
    benchmark::DoNotOptimize(dst.data);
  }
  setBytes(state, dst.total() * dst.elemSize());
}
BENCHMARK(BM_SetTo);

}  // namespace

BENCHMARK_MAIN();
