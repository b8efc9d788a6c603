// Resize and pyramid reduction of camera-sized 8-bit frames, on one CPU so the figures are the
// kernels' own work.
#include "drv.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/pyramids.hpp"
#include "quv/imgproc/resize.hpp"

ARMPROF_REGION(resize_half_8uc1)
ARMPROF_REGION(resize_linear_8uc1)
ARMPROF_REGION(pyrdown_8uc1)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  qor::setNumberOfCPUsOverride(1);
  qor::Mat frame(720, 1280, CV_8UC1), half, scaled;
  armdrv::fillRandom(frame.data, frame.total(), 1);
  const long framePx = long(frame.total());
  ARMDRV_REGION(drv, resize_half_8uc1, 640L * 360, "px", framePx,
                [&] { qor::resize(frame, half, qor::Size(640, 360), 0, 0, qor::INTER_LINEAR); });
  ARMDRV_REGION(drv, resize_linear_8uc1, 800L * 450, "px", framePx,
                [&] { qor::resize(frame, scaled, qor::Size(800, 450), 0, 0, qor::INTER_LINEAR); });

  qor::Mat vga(480, 640, CV_8UC1), level;
  armdrv::fillRandom(vga.data, vga.total(), 2);
  ARMDRV_REGION(drv, pyrdown_8uc1, long(vga.total()), "input px", long(vga.total()),
                [&] { qor::pyrDown(vga, level, qor::Size(), qor::BORDER_REFLECT_101); });
  return 0;
}
