// Integral image, polygon fills, index sort and line drawing, beside memcpy (and memset of the
// rows a polygon covers, std::sort of the same (key, index) pairs).
#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "drv.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/integral.hpp"
#include "quv/imgproc/sort.hpp"

ARMPROF_REGION(integral_8u32s)
ARMPROF_REGION(fillConvexPoly_quad)
ARMPROF_REGION(fillPoly_quad)
ARMPROF_REGION(memset_quad_rows)
ARMPROF_REGION(sortIdxByKey_1000)
ARMPROF_REGION(std_sort_pairs_1000)
ARMPROF_REGION(line8_640x480)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  using qor::Mat;
  using qor::Point;

  Mat src(720, 1280, CV_8UC1), sum;
  armdrv::fillRandom(src.data, src.total(), 1);
  qor::integral(src, sum, -1);
  ARMDRV_REGION(drv, integral_8u32s, long(src.total()), "px", long(sum.total() * sum.elemSize()),
                [&] { qor::integral(src, sum, -1); });

  // A quadrilateral over half of a 640 x 480 mask (153800 of 307200 elements), rows 20 to 460.
  const Point quad[4] = {{120, 20}, {530, 90}, {500, 460}, {90, 390}};
  const long quadRows = 441, rowBytes = quadRows * 640;
  Mat mask(480, 640, CV_8UC1);
  mask = qor::Scalar(0);
  ARMDRV_REGION(drv, fillConvexPoly_quad, 153800, "px", rowBytes,
                [&] { qor::fillConvexPoly(mask, quad, 4, qor::Scalar(255), 8, 0); });
  const Point* pts[1] = {quad};
  const int n[1] = {4};
  ARMDRV_REGION(drv, fillPoly_quad, 153800, "px", rowBytes,
                [&] { qor::fillPoly(mask, pts, n, 1, qor::Scalar(255), 8, 0, Point()); });
  ARMDRV_REGION(drv, memset_quad_rows, 153800, "px", rowBytes, [&] {
    std::memset(mask.ptr(20), 255, size_t(rowBytes));
    __asm__ volatile("" : : "r"(mask.data) : "memory");
  });

  // Both sorts start from a prepared copy: the identity indices, the (key, index) pairs.
  std::vector<int> key(1000), ident(1000), idx(1000);
  armdrv::fillRandom(key.data(), key.size() * sizeof(int), 3);
  for (int& k : key) k = int(unsigned(k) >> 20);
  std::iota(ident.begin(), ident.end(), 0);
  ARMDRV_REGION(drv, sortIdxByKey_1000, 1000, "keys", 8000, [&] {
    std::memcpy(idx.data(), ident.data(), idx.size() * sizeof(int));
    qor::sortIdxByKey(idx.data(), unsigned(idx.size()), key.data());
  });
  std::vector<std::pair<int, int>> pairs0(1000), pairs(1000);
  for (size_t i = 0; i < key.size(); ++i) pairs0[i] = std::make_pair(key[i], int(i));
  ARMDRV_REGION(drv, std_sort_pairs_1000, 1000, "keys", 8000, [&] {
    std::copy(pairs0.begin(), pairs0.end(), pairs.begin());
    std::sort(pairs.begin(), pairs.end(),
              [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first > b.first; });
    __asm__ volatile("" : : "r"(pairs.data()) : "memory");
  });

  // 48 lines across the mask, every slope from flat to steep.
  std::vector<std::pair<Point, Point>> lines;
  for (int k = 0; k < 24; ++k) {
    lines.push_back({Point(0, k * 20), Point(639, 479 - k * 20)});
    lines.push_back({Point(k * 26, 0), Point(639 - k * 26, 479)});
  }
  long pixels = 0;
  for (const auto& l : lines) pixels += qor::LineIterator(mask, l.first, l.second, 8, true).count;
  ARMDRV_REGION(drv, line8_640x480, pixels, "px", pixels, [&] {
    for (const auto& l : lines) qor::line(mask, l.first, l.second, qor::Scalar(255), 1, 8, 0);
  });
  return 0;
}
