// Resize of a 1280x720 frame (the exact halving and a ratio with no special path) and pyramid
// reduction of a 640x480 one, all 8-bit grey.
#include "drv.hpp"
#include "frames.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/pyramids.hpp"
#include "quv/imgproc/resize.hpp"

ARMPROF_REGION(resize_half_8uc1)
ARMPROF_REGION(resize_linear_8uc1)
ARMPROF_REGION(pyrdown_8uc1)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  armdrv::Frames hd(720, 1280), vga(480, 640);
  qor::Mat half, scaled, level;
  ARMDRV_REGION(drv, resize_half_8uc1, 640L * 360, "px", hd.bytes(CV_8UC1),
                [&] { qor::resize(hd.a(CV_8UC1), half, qor::Size(640, 360), 0, 0, qor::INTER_LINEAR); });
  ARMDRV_REGION(drv, resize_linear_8uc1, 800L * 450, "px", hd.bytes(CV_8UC1),
                [&] { qor::resize(hd.a(CV_8UC1), scaled, qor::Size(800, 450), 0, 0, qor::INTER_LINEAR); });
  ARMDRV_REGION(drv, pyrdown_8uc1, vga.pixels(), "input-px", vga.bytes(CV_8UC1),
                [&] { qor::pyrDown(vga.a(CV_8UC1), level, qor::Size(), qor::BORDER_REFLECT_101); });
  return 0;
}
