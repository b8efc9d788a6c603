// Colour conversion, threshold and colour histogram on one thread (per-thread figures): 1280x720
// frames, the histogram of a 640x480 region image with a mask, as the benchmarks measure them.
#include "drv.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/imgproc/histogram.hpp"
#include "quv/imgproc/thresh.hpp"

ARMPROF_REGION(gray_bgr)
ARMPROF_REGION(hsv_bgr)
ARMPROF_REGION(lab_bgr_8u)
ARMPROF_REGION(thresh_tozero_8u)
ARMPROF_REGION(colorhist_mask)

namespace {

// Smooth gradients with a little noise, like a camera frame.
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

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  qor::setNumberOfCPUsOverride(1);
  const int rows = 720, cols = 1280;
  const long px = long(rows) * cols;
  const qor::Mat bgr = frame(rows, cols);
  qor::Mat gray, hsv, lab, mask8(rows, cols, CV_8UC1), thr;
  armdrv::fillRandom(mask8.data, size_t(px), 3);
  // ORB's mask levels: 0 and 255.
  for (long i = 0; i < px; ++i) mask8.data[i] = mask8.data[i] & 1 ? 255 : 0;

  ARMDRV_REGION(drv, gray_bgr, px, "px", px * 3, [&] { qor::cvtColor(bgr, gray, qor::COLOR_BGR2GRAY); });
  ARMDRV_REGION(drv, hsv_bgr, px, "px", px * 3, [&] { qor::cvtColor(bgr, hsv, qor::COLOR_BGR2HSV); });
  ARMDRV_REGION(drv, lab_bgr_8u, px, "px", px * 3, [&] { qor::cvtColor(bgr, lab, qor::COLOR_BGR2Lab); });
  ARMDRV_REGION(drv, thresh_tozero_8u, px, "px", px,
                [&] { qor::threshold(mask8, thr, 254, 0, qor::THRESH_TOZERO); });

  const int hrows = 480, hcols = 640;
  const long hpx = long(hrows) * hcols;
  const qor::Mat region = frame(hrows, hcols);
  qor::Mat mask(hrows, hcols, CV_8UC1), hist;
  mask = qor::Scalar::all(0);
  mask(qor::Rect(hcols / 6, hrows / 6, hcols * 2 / 3, hrows * 3 / 4)) = qor::Scalar::all(255);
  ARMDRV_REGION(drv, colorhist_mask, hpx, "px", hpx * 3,
                [&] { qor::calcColorHist(region, hist, mask, false, false); });
  return 0;
}
