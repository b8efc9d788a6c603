// Colour conversion, threshold and colour histogram: 1280x720 frames, the histogram of a 640x480
// region image with a mask, as the benchmarks measure them. Inputs are made on first use, in the
// warm-up call of the first region that reads them.
#include "../color_frames.hpp"
#include "drv.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/imgproc/histogram.hpp"
#include "quv/imgproc/thresh.hpp"

ARMPROF_REGION(gray_bgr)
ARMPROF_REGION(hsv_bgr)
ARMPROF_REGION(lab_bgr_8u)
ARMPROF_REGION(thresh_tozero_8u)
ARMPROF_REGION(colorhist_mask)

using colorframes::frame;
using colorframes::regionMask;

namespace {

// ORB's mask levels: 0 and 255 at random.
qor::Mat binaryMask(int rows, int cols) {
  qor::Mat m(rows, cols, CV_8UC1);
  armdrv::fillRandom(m.data, m.total(), 3);
  for (size_t i = 0; i < m.total(); ++i) m.data[i] = m.data[i] & 1 ? 255 : 0;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const int rows = 720, cols = 1280, hrows = 480, hcols = 640;
  const long px = long(rows) * cols, hpx = long(hrows) * hcols;
  qor::Mat bgr, levels, region, mask, out;
  auto frameBgr = [&]() -> const qor::Mat& {
    if (bgr.empty()) bgr = frame(rows, cols);
    return bgr;
  };

  ARMDRV_REGION(drv, gray_bgr, px, "px", px * 3, [&] { qor::cvtColor(frameBgr(), out, qor::COLOR_BGR2GRAY); });
  ARMDRV_REGION(drv, hsv_bgr, px, "px", px * 3, [&] { qor::cvtColor(frameBgr(), out, qor::COLOR_BGR2HSV); });
  ARMDRV_REGION(drv, lab_bgr_8u, px, "px", px * 3, [&] { qor::cvtColor(frameBgr(), out, qor::COLOR_BGR2Lab); });
  ARMDRV_REGION(drv, thresh_tozero_8u, px, "px", px, [&] {
    if (levels.empty()) levels = binaryMask(rows, cols);
    qor::threshold(levels, out, 254, 0, qor::THRESH_TOZERO);
  });
  ARMDRV_REGION(drv, colorhist_mask, hpx, "px", hpx * 3, [&] {
    if (region.empty()) region = frame(hrows, hcols), mask = regionMask(hrows, hcols);
    qor::calcColorHist(region, out, mask, false, false);
  });
  return 0;
}
