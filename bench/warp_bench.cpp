// Warps, the 3x3 box filter and the Harris response of 8-bit grey frames, beside memcpy of the box
// filter's bytes. Items are destination pixels (calls for the 56x56 patch). The argument is the CPU
// count the stripes see: 1, or 0 for this machine's.
#include <benchmark/benchmark.h>

#include "memcpy_baseline.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/corner.hpp"
#include "quv/imgproc/imgwarp.hpp"
#include "quv/imgproc/smooth.hpp"
#include "random_frame.hpp"
#include "warp_inputs.hpp"

namespace {

using benchdata::randomFrame;
using qor::Mat;
using qor::Size;

// Ties the CPU override to a scope: the destructor sets it back to 0, this machine's own count, so
// a benchmark cannot pass its setting on to the next.
class CpuScope {
 public:
  explicit CpuScope(int n) { qor::setNumberOfCPUsOverride(n); }
  ~CpuScope() { qor::setNumberOfCPUsOverride(0); }
};

// Reads the CPU count from range(0), so a benchmark that goes through here must be registered with
// an Arg. fn runs once untimed to give the output its storage. out is a reference because fn may
// allocate the Mat, and its data pointer is read only after the call.
template <typename Fn>
void run(benchmark::State& state, Mat& out, int64_t items, Fn fn) {
  CpuScope cpus(int(state.range(0)));
  fn();
  for (auto _ : state) {
    fn();
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * items);
}

void BM_WarpAffineLinear(benchmark::State& state) {
  const Mat src = randomFrame(480, 640, 1), A = warpinputs::rotation();
  Mat dst;
  run(state, dst, 640 * 480, [&] {
    qor::warpAffine(src, dst, A, Size(640, 480), qor::INTER_LINEAR, qor::BORDER_CONSTANT, qor::Scalar());
  });
}

void BM_WarpPerspectiveLinear(benchmark::State& state) {
  const Mat src = randomFrame(480, 640, 1), H = warpinputs::homography();
  Mat dst;
  run(state, dst, 640 * 480, [&] {
    qor::warpPerspective(src, dst, H, Size(640, 480), qor::INTER_LINEAR, qor::BORDER_CONSTANT,
                         qor::Scalar());
  });
}

void BM_WarpPerspectiveNearestPatch56(benchmark::State& state) {
  const Mat src = randomFrame(480, 640, 1), P = warpinputs::patch();
  Mat dst;
  // One item per call, so the rate reads as patches per second and not as pixels.
  run(state, dst, 1, [&] {
    qor::warpPerspective(src, dst, P, Size(56, 56), qor::INTER_NEAREST, qor::BORDER_CONSTANT, qor::Scalar());
  });
}

void BM_BoxFilter3x3InPlace(benchmark::State& state) {
  Mat img = randomFrame(720, 1280, 2);
  // Source and destination are the same Mat, so each call filters the result of the one before and
  // the image grows smoother as the loop goes on.
  run(state, img, 1280 * 720, [&] { qor::boxFilter3x3(img, img, CV_8U, true, qor::BORDER_REFLECT_101); });
  // One byte per pixel makes 1280 * 720 = 921600 bytes per call, the amount BM_Memcpy720p copies.
  state.SetBytesProcessed(int64_t(state.iterations()) * 1280 * 720);
}

void BM_Memcpy720p(benchmark::State& state) {
  benchdata::copyBytes(state, 1280 * 720);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1280 * 720);
  state.SetBytesProcessed(int64_t(state.iterations()) * 1280 * 720);
}

void BM_HarrisResponse(benchmark::State& state) {
  const Mat src = randomFrame(480, 640, 3);
  Mat dst;
  // The block size is 4 and 0.04 is the Harris k, the weight of the squared trace subtracted from
  // the determinant.
  run(state, dst, 640 * 480,
      [&] { qor::harrisResponse(src, dst, qor::noArray(), 4, 0.04, qor::BORDER_REFLECT_101); });
}

}  // namespace

BENCHMARK(BM_WarpAffineLinear)->Arg(1)->Arg(0);
BENCHMARK(BM_WarpPerspectiveLinear)->Arg(1)->Arg(0);
BENCHMARK(BM_WarpPerspectiveNearestPatch56)->Arg(1);
BENCHMARK(BM_BoxFilter3x3InPlace)->Arg(1);
// Has no Arg because it does not go through run and never reads range(0).
BENCHMARK(BM_Memcpy720p);
BENCHMARK(BM_HarrisResponse)->Arg(1);

BENCHMARK_MAIN();
