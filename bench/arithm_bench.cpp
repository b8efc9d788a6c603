// Element-wise operations on a 1280 x 720 frame, each beside memcpy of the same bytes. Bytes per
// second count one operand's bytes per call, for the operations and for memcpy alike.
#include <benchmark/benchmark.h>

#include <cstring>

#include "quv/core/arithm.hpp"
#include "quv/core/mat.hpp"

namespace {

using qor::Mat;

// Pushes each operation through one shared timing loop: run() fills two inputs from different
// seeds, makes one untimed call that sets up the output, then repeats the operation on the same
// three matrices. The BM_ wrappers only bind an operation and its constants to that loop; the
// memcpy loop is separate and starts with its destination already allocated. The macro at the end
// registers the wrappers for CV_8UC1 and CV_32FC1, the two types frame() can fill.
const int kRows = 720, kCols = 1280;

// Deterministic contents spread over the depth's values.
Mat frame(int type, unsigned seed) {
  // Single-channel types only, since x indexes elements; a depth other than CV_8U is written as
  // float.
  Mat m(kRows, kCols, type);
  unsigned s = seed * 2654435761u + 1;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator repeat quickly, so
      // the high ones are used below.
      s = s * 1664525u + 1013904223u;
      // For floats, s >> 8 lies in 0..2^24-1, which a float holds exactly; dividing by 65536 and
      // subtracting 128 gives [-128, 128), with 2^23 landing on 0.
      if (m.depth() == CV_8U)
        m.ptr(y)[x] = qor::uchar(s >> 24);
      else
        m.ptr<float>(y)[x] = float(s >> 8) * (1.0f / 65536.0f) - 128.0f;
    }
  return m;
}

size_t frameBytes(int type) { return size_t(kRows) * kCols * CV_ELEM_SIZE(type); }

template <typename F>
void run(benchmark::State& state, int type, F op) {
  Mat a = frame(type, 1), b = frame(type, 2), d;
  op(a, b, d);  // creates the output once; later calls reuse it
  for (auto _ : state) {
    op(a, b, d);
    benchmark::DoNotOptimize(d.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frameBytes(type)));
}

void BM_Memcpy(benchmark::State& state, int type) {
  Mat a = frame(type, 1), d(kRows, kCols, type);
  for (auto _ : state) {
    // One copy covers the whole frame, which relies on rows lying back to back without padding.
    std::memcpy(d.data, a.data, frameBytes(type));
    benchmark::DoNotOptimize(d.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frameBytes(type)));
}

void BM_Add(benchmark::State& s, int t) {
  run(s, t, [](const Mat& a, const Mat& b, Mat& d) { qor::add(a, b, d); });
}
void BM_Subtract(benchmark::State& s, int t) {
  run(s, t, [](const Mat& a, const Mat& b, Mat& d) { qor::subtract(a, b, d); });
}
void BM_Absdiff(benchmark::State& s, int t) {
  run(s, t, [](const Mat& a, const Mat& b, Mat& d) { qor::absdiff(a, b, d); });
}
void BM_Min(benchmark::State& s, int t) {
  run(s, t, [](const Mat& a, const Mat& b, Mat& d) { qor::min(a, b, d); });
}
void BM_Max(benchmark::State& s, int t) {
  run(s, t, [](const Mat& a, const Mat& b, Mat& d) { qor::max(a, b, d); });
}
void BM_BitwiseAnd(benchmark::State& s, int t) {
  run(s, t, [](const Mat& a, const Mat& b, Mat& d) { qor::bitwise_and(a, b, d); });
}
void BM_MultiplyScaled(benchmark::State& s, int t) {
  run(s, t, [](const Mat& a, const Mat& b, Mat& d) { qor::multiply(a, b, d, 2.0); });
}
void BM_CompareScalar(benchmark::State& s, int t) {
  // The second input goes unused. Evenly spread bytes exceed 100 in 155 of 256 cases, the floats
  // in about 28 of 256.
  run(s, t, [](const Mat& a, const Mat&, Mat& d) { qor::compare(a, 100.0, d, qor::CMP_GT); });
}
void BM_AddWeighted(benchmark::State& s, int t) {
  run(s, t, [](const Mat& a, const Mat& b, Mat& d) { qor::addWeighted(a, 0.5, b, 0.25, 1.0, d); });
}

#define QOR_BENCH_TYPES(fn)             \
  BENCHMARK_CAPTURE(fn, 8UC1, CV_8UC1); \
  BENCHMARK_CAPTURE(fn, 32FC1, CV_32FC1)

QOR_BENCH_TYPES(BM_Memcpy);
QOR_BENCH_TYPES(BM_Add);
QOR_BENCH_TYPES(BM_Subtract);
QOR_BENCH_TYPES(BM_Absdiff);
QOR_BENCH_TYPES(BM_Min);
QOR_BENCH_TYPES(BM_Max);
QOR_BENCH_TYPES(BM_BitwiseAnd);
QOR_BENCH_TYPES(BM_MultiplyScaled);
QOR_BENCH_TYPES(BM_CompareScalar);
QOR_BENCH_TYPES(BM_AddWeighted);

}  // namespace

BENCHMARK_MAIN();
