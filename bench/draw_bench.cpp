// Integral image, polygon fills, index sort and line drawing, each beside the plain operation of
// the same size: memcpy of the sums, memset of the rows a polygon covers, std::sort of the same
// (key, index) pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/imgproc/integral.hpp"
#include "quv/imgproc/sort.hpp"

namespace {

using qor::Mat;
using qor::Point;

// Prepares fixed or seeded inputs outside the timing loops, so repeated runs measure the same
// work. An operation and its plain counterpart report the same amount per iteration, bytes for the
// integral and the fills, items for the sorts, so their rates compare directly. The fills and the
// memset share the quadrilateral constants, and both sorts share one key set. Inside the loops
// DoNotOptimize and ClobberMemory make the compiler treat the results as used, so the writes are
// not dropped.
unsigned nextRandom(unsigned& s) { return s = s * 1664525u + 1013904223u; }

Mat frame(int rows, int cols) {
  Mat m(rows, cols, CV_8UC1);
  unsigned s = 12345;
  // The top byte of each state is used because the low bits of this generator repeat quickly; the
  // lowest one just alternates between 0 and 1.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.ptr(y)[x] = qor::uchar(nextRandom(s) >> 24);
  return m;
}

void BM_Integral8u32s(benchmark::State& state) {
  Mat src = frame(720, 1280), sum;
  // An untimed first call gives the empty sum its storage before the loop starts.
  qor::integral(src, sum, -1);
  for (auto _ : state) {
    qor::integral(src, sum, -1);
    benchmark::DoNotOptimize(sum.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sum.total() * sum.elemSize()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(src.total()));
}

void BM_MemcpySums(benchmark::State& state) {
  Mat a(721, 1281, CV_32SC1), b(721, 1281, CV_32SC1);
  a = qor::Scalar(1);
  const size_t bytes = a.total() * a.elemSize();
  for (auto _ : state) {
    // One memcpy for the whole matrix needs rows without padding between them; a view into a
    // larger matrix would have to be copied row by row.
    std::memcpy(b.data, a.data, bytes);
    benchmark::DoNotOptimize(b.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// A quadrilateral over half of a 640 x 480 mask (153800 of 307200 elements), rows 20 to 460.
const Point kQuad[4] = {{120, 20}, {530, 90}, {500, 460}, {90, 390}};
// Both end rows count, 460 - 20 + 1 = 441, so these two values have to follow any change to the y
// coordinates of kQuad.
const int kQuadTop = 20, kQuadRows = 441;

void BM_FillConvexPolyQuad(benchmark::State& state) {
  Mat mask(480, 640, CV_8UC1);
  // Cleared once only: from the second iteration on, the fill writes 255 over 255.
  mask = qor::Scalar(0);
  for (auto _ : state) {
    qor::fillConvexPoly(mask, kQuad, 4, qor::Scalar(255), 8, 0);
    benchmark::DoNotOptimize(mask.data);
    benchmark::ClobberMemory();
  }
  // Counts the full width of the covered rows, 441 * 640 = 282240 bytes, not the 153800 elements
  // filled, to match BM_MemsetQuadRows.
  state.SetBytesProcessed(int64_t(state.iterations()) * kQuadRows * 640);
}

void BM_FillPolyQuad(benchmark::State& state) {
  Mat mask(480, 640, CV_8UC1);
  mask = qor::Scalar(0);
  // fillPoly takes one point array and one vertex count per contour, so pts, n and the count of 1
  // passed below must agree.
  const Point* pts[1] = {kQuad};
  const int n[1] = {4};
  for (auto _ : state) {
    qor::fillPoly(mask, pts, n, 1, qor::Scalar(255), 8, 0, Point());
    benchmark::DoNotOptimize(mask.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kQuadRows * 640);
}

void BM_MemsetQuadRows(benchmark::State& state) {
  Mat mask(480, 640, CV_8UC1);
  for (auto _ : state) {
    std::memset(mask.ptr(kQuadTop), 255, size_t(kQuadRows) * 640);
    benchmark::DoNotOptimize(mask.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kQuadRows * 640);
}

// Integral-image scores of 1000 candidates: random keys with some ties.
std::vector<int> scores() {
  std::vector<int> k(1000);
  unsigned s = 99;
  // The shift leaves 12 bits, keys from 0 to 4095; 1000 independent draws from that range would
  // give about 122 equal pairs.
  for (int& v : k) v = int(nextRandom(s) >> 20);
  return k;
}

// Both sorts start from a prepared copy: the identity indices, the (key, index) pairs.
void BM_SortIdxByKey1000(benchmark::State& state) {
  const std::vector<int> key = scores();
  std::vector<int> ident(key.size()), idx(key.size());
  std::iota(ident.begin(), ident.end(), 0);
  for (auto _ : state) {
    // The sort works in place, so the indices are reset in each iteration; otherwise later
    // iterations would start from sorted input. The copy is part of the measured time, as it is in
    // BM_StdSortPairs1000.
    std::memcpy(idx.data(), ident.data(), idx.size() * sizeof(int));
    qor::sortIdxByKey(idx.data(), unsigned(idx.size()), key.data());
    benchmark::DoNotOptimize(idx.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(key.size()));
}

void BM_StdSortPairs1000(benchmark::State& state) {
  const std::vector<int> key = scores();
  std::vector<std::pair<int, int>> prepared(key.size()), pairs(key.size());
  for (size_t i = 0; i < key.size(); ++i) prepared[i] = std::make_pair(key[i], int(i));
  for (auto _ : state) {
    std::copy(prepared.begin(), prepared.end(), pairs.begin());
    // Larger keys come first. The comparator ignores the index and std::sort is not stable, so
    // pairs with equal keys may end in any order.
    std::sort(pairs.begin(), pairs.end(),
              [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first > b.first; });
    benchmark::DoNotOptimize(pairs.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(key.size()));
}

// 48 lines across a 640 x 480 mask, every slope from flat to steep.
std::vector<std::pair<Point, Point>> acrossLines() {
  std::vector<std::pair<Point, Point>> l;
  // Each k adds one line from the left edge to the right and one from top to bottom. For k = 12
  // they are (0, 240) to (639, 239), nearly flat, and (312, 0) to (327, 479), nearly upright. At k
  // = 23 the starts reach y = 460 and x = 598, so all endpoints stay inside the mask.
  for (int k = 0; k < 24; ++k) {
    l.push_back({Point(0, k * 20), Point(639, 479 - k * 20)});
    l.push_back({Point(k * 26, 0), Point(639 - k * 26, 479)});
  }
  return l;
}

void BM_Lines8(benchmark::State& state) {
  Mat mask(480, 640, CV_8UC1);
  mask = qor::Scalar(0);
  const auto lines = acrossLines();
  int64_t pixels = 0;
  // Summed before timing with the same connectivity as the drawing, so items are pixels; one
  // crossed by several lines counts once for each.
  for (const auto& l : lines) pixels += qor::LineIterator(mask, l.first, l.second, 8, true).count;
  for (auto _ : state) {
    for (const auto& l : lines) qor::line(mask, l.first, l.second, qor::Scalar(255), 1, 8, 0);
    benchmark::DoNotOptimize(mask.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
}

}  // namespace

BENCHMARK(BM_Integral8u32s);
BENCHMARK(BM_MemcpySums);
BENCHMARK(BM_FillConvexPolyQuad);
BENCHMARK(BM_FillPolyQuad);
BENCHMARK(BM_MemsetQuadRows);
BENCHMARK(BM_SortIdxByKey1000);
BENCHMARK(BM_StdSortPairs1000);
BENCHMARK(BM_Lines8);
BENCHMARK_MAIN();
