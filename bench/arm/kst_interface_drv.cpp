// The tracking interface's own cost per frame: record checks, plane 0 to grey, the resize to the
// work size and the corner filters, with the per-frame step replaced by one that keeps the frame;
// the grey reduction of packed layouts alone; a region check.
#include "../host_frames.hpp"
#include "drv.hpp"
#include "engine.hpp"
#include "kestrune/tracker.h"
#include "quv/fourcc/fourcc.hpp"

ARMPROF_REGION(track_nv21_1280x720)
ARMPROF_REGION(track_nv21_640x480)
ARMPROF_REGION(grey_yuyv_1280x720)
ARMPROF_REGION(grey_uyvy_1280x720)
ARMPROF_REGION(grey_bgr_1280x720)
ARMPROF_REGION(grey_rgba_1280x720)
ARMPROF_REGION(set_region)

namespace {

bool keep(kst::Engine&, qor::Quad&, void*) { return true; }

template <typename Region>
void trackRegion(armdrv::Driver& drv, const char* name, int w, int h, Region region) {
  if (!drv.selected(name)) return;
  void* engine = nullptr;
  TLKST_Initial(nullptr, &engine, w, h);
  static_cast<kst::Engine*>(engine)->overrideSteps(keep, nullptr);
  const hostframes::HostFrame f(0x802, w, h);
  TLKST_SetTrackingRegion(engine, hostframes::centredSquare(w, h));
  MQUAD out;
  TLKST_Tracking(engine, &f.rec, &out, nullptr, nullptr);
  region([&] { TLKST_Tracking(engine, &f.rec, &out, nullptr, nullptr); });
  TLKST_Uninitial(&engine);
}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  trackRegion(drv, "track_nv21_1280x720", 1280, 720, [&](auto fn) {
    ARMDRV_REGION(drv, track_nv21_1280x720, 1, "frame", 1280 * 720, fn);
  });
  trackRegion(drv, "track_nv21_640x480", 640, 480, [&](auto fn) {
    ARMDRV_REGION(drv, track_nv21_640x480, 1, "frame", 640 * 480, fn);
  });

  const long px = 1280L * 720;
  qor::Mat grey;
  const hostframes::HostFrame yuyv(0x501, 1280, 720), uyvy(0x503, 1280, 720), bgr(0x201, 1280, 720),
      rgba(0x305, 1280, 720);
  const qor::FourccBuffer yuyvBuf(yuyv.rec), uyvyBuf(uyvy.rec), bgrBuf(bgr.rec), rgbaBuf(rgba.rec);
  ARMDRV_REGION(drv, grey_yuyv_1280x720, px, "px", px * 2, [&] { qor::grayPlane0(yuyvBuf, grey); });
  ARMDRV_REGION(drv, grey_uyvy_1280x720, px, "px", px * 2, [&] { qor::grayPlane0(uyvyBuf, grey); });
  ARMDRV_REGION(drv, grey_bgr_1280x720, px, "px", px * 3, [&] { qor::grayPlane0(bgrBuf, grey); });
  ARMDRV_REGION(drv, grey_rgba_1280x720, px, "px", px * 4, [&] { qor::grayPlane0(rgbaBuf, grey); });

  if (drv.selected("set_region")) {
    void* engine = nullptr;
    TLKST_Initial(nullptr, &engine, 1280, 720);
    // A crossed order, so that the reordering runs too.
    const MQUAD crossed = {400, 200, 800, 600, 800, 200, 400, 600};
    ARMDRV_REGION(drv, set_region, 1, "call", 32, [&] { TLKST_SetTrackingRegion(engine, crossed); });
    TLKST_Uninitial(&engine);
  }
  return 0;
}
