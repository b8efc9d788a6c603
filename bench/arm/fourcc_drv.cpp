// Camera frame conversion to BGR: an NV21 1280x720 frame at its own size (rows read in place) and
// at 800x450 (sampled pairs gathered first).
#include "../nv21_frame.hpp"
#include "drv.hpp"
#include "quv/fourcc/fourcc.hpp"

ARMPROF_REGION(nv21_bgr)
ARMPROF_REGION(nv21_bgr_800x450)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const int w = nv21frame::kW, h = nv21frame::kH;
  const long px = long(w) * h;
  const nv21frame::Nv21Frame f;
  const qor::FourccBuffer frame(f.rec);
  qor::Mat bgr;
  ARMDRV_REGION(drv, nv21_bgr, px, "px", px * 3, [&] { qor::cvtToBGR(frame, bgr, qor::Size(w, h)); });
  const qor::Size small(800, 450);
  ARMDRV_REGION(drv, nv21_bgr_800x450, long(small.area()), "px", px * 3 / 2,
                [&] { qor::cvtToBGR(frame, bgr, small); });
  return 0;
}
