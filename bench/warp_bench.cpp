// Warps, the 3x3 box filter and the Harris response of 8-bit grey frames, beside memcpy of the box
// filter's bytes. Items are destination pixels (calls for the 56x56 patch). The argument is the CPU
// count the stripes see: 1, or 0 for this machine's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/corner.hpp"
#include "quv/imgproc/imgwarp.hpp"
#include "quv/imgproc/smooth.hpp"

namespace {

using qor::Mat;
using qor::Size;

Mat frame(int rows, int cols, unsigned seed) {
  Mat m(rows, cols, CV_8UC1);
  unsigned s = seed * 2654435761u + 1;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      s = s * 1664525u + 1013904223u;
      m.ptr(y)[x] = qor::uchar(s >> 24);
    }
  return m;
}

Mat matrix(int rows, std::initializer_list<float> v) {
  Mat m(rows, 3, CV_32F);
  std::copy(v.begin(), v.end(), m.ptr<float>());
  return m;
}

const Mat& rotation() {
  static const Mat m = matrix(2, {0.98f, -0.17f, 45.5f, 0.17f, 0.98f, -52.25f});
  return m;
}
const Mat& homography() {
  static const Mat m = matrix(3, {1.02f, 0.05f, -8.f, -0.03f, 0.97f, 6.f, 4e-5f, -3e-5f, 1.f});
  return m;
}

class CpuScope {
 public:
  explicit CpuScope(int n) { qor::setNumberOfCPUsOverride(n); }
  ~CpuScope() { qor::setNumberOfCPUsOverride(0); }
};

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
  const Mat src = frame(480, 640, 1);
  Mat dst;
  run(state, dst, 640 * 480, [&] {
    qor::warpAffine(src, dst, rotation(), Size(640, 480), qor::INTER_LINEAR, qor::BORDER_CONSTANT, qor::Scalar());
  });
}

void BM_WarpPerspectiveLinear(benchmark::State& state) {
  const Mat src = frame(480, 640, 1);
  Mat dst;
  run(state, dst, 640 * 480, [&] {
    qor::warpPerspective(src, dst, homography(), Size(640, 480), qor::INTER_LINEAR, qor::BORDER_CONSTANT,
                         qor::Scalar());
  });
}

void BM_WarpPerspectiveNearestPatch56(benchmark::State& state) {
  const Mat src = frame(480, 640, 1);
  const Mat P = matrix(3, {0.25f, 0.02f, -100.f, -0.01f, 0.24f, -60.f, 1e-5f, 2e-5f, 1.f});
  Mat dst;
  run(state, dst, 1, [&] {
    qor::warpPerspective(src, dst, P, Size(56, 56), qor::INTER_NEAREST, qor::BORDER_CONSTANT, qor::Scalar());
  });
}

void BM_BoxFilter3x3InPlace(benchmark::State& state) {
  Mat img = frame(720, 1280, 2);
  run(state, img, 1280 * 720, [&] { qor::boxFilter3x3(img, img, CV_8U, true, qor::BORDER_REFLECT_101); });
  state.SetBytesProcessed(int64_t(state.iterations()) * 1280 * 720);
}

void BM_Memcpy720p(benchmark::State& state) {
  std::vector<unsigned char> a(1280 * 720, 1), b(1280 * 720);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1280 * 720);
  state.SetBytesProcessed(int64_t(state.iterations()) * 1280 * 720);
}

void BM_HarrisResponse(benchmark::State& state) {
  const Mat src = frame(480, 640, 3);
  Mat dst;
  run(state, dst, 640 * 480,
      [&] { qor::harrisResponse(src, dst, qor::noArray(), 4, 0.04, qor::BORDER_REFLECT_101); });
}

}  // namespace

BENCHMARK(BM_WarpAffineLinear)->Arg(1)->Arg(0);
BENCHMARK(BM_WarpPerspectiveLinear)->Arg(1)->Arg(0);
BENCHMARK(BM_WarpPerspectiveNearestPatch56)->Arg(1);
BENCHMARK(BM_BoxFilter3x3InPlace)->Arg(1);
BENCHMARK(BM_Memcpy720p);
BENCHMARK(BM_HarrisResponse)->Arg(1);

BENCHMARK_MAIN();
