// The quadrilateral locator on a 1280x720 NV21 first frame: the whole find, the line fit on its
// 320-pixel ROI, and a tracked frame's refinement (the ROI snake at level 6, then the frame snake)
// with grey models and with models that chose colour channels.
#include "../locator_scene.hpp"
#include "drv.hpp"
#include "line_fitter.hpp"
#include "quadlocator.hpp"

ARMPROF_REGION(kst_locator_find_720p)
ARMPROF_REGION(kst_locator_fit_roi)
ARMPROF_REGION(kst_locator_refine_grey)
ARMPROF_REGION(kst_locator_refine_colour)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  locatorscene::Frame* f = locatorscene::makeFrame();
  const long bytes = long(locatorscene::kWidth) * locatorscene::kHeight;
  kst::QuadLocator loc;
  qor::Quad located = f->region;
  if (!loc.find(f->buffer, f->grey, located)) {
    std::printf("the poster was not found\n");
    return 1;
  }

  ARMDRV_REGION(drv, kst_locator_find_720p, 1, "call", bytes, [&] {
    qor::Quad q = f->region;
    loc.find(f->buffer, f->grey, q);
  });

  // The fitter's input as find hands it over: the adjusted region on the ROI plane.
  loc.prepareImages(f->buffer, f->grey, f->region, 320, true, 120);
  loc.adjustInitialRegion();
  kst::SideEvidence evidence[4];
  ARMDRV_REGION(drv, kst_locator_fit_roi, 1, "call", long(loc.roiPlane_.total()), [&] {
    qor::Quad q = loc.roiQuad_;
    kst::QuadLineFitter fitter;
    fitter.fit(loc.roiPlane_, loc.likelihood_, q, kst::QuadLocator::searchRange(f->buffer.width, f->buffer.height),
               evidence);
  });

  // Models learned on the located quad; the colour figure has every side refined on a channel.
  qor::Quad q = located;
  loc.refineSides(f->buffer, f->grey, q, 6, true);
  const kst::QuadSnake::BoundaryModel learned = loc.snakeB_.bmodel;
  for (int colour = 0; colour < 2; ++colour) {
    kst::QuadSnake::BoundaryModel m = learned;
    for (int k = 0; k < 4; ++k) m.infos[k].bestChannel = colour ? 1 + k % 3 : 0;
    m.needBGR = colour != 0;
    auto refine = [&] {
      loc.snakeB_.bmodel = m;
      qor::Quad r = located;
      loc.refineSides(f->buffer, f->grey, r, 6, false);
      loc.refineOnFrame(f->buffer, f->grey, r, false);
    };
    if (colour)
      ARMDRV_REGION(drv, kst_locator_refine_colour, 1, "call", bytes, refine);
    else
      ARMDRV_REGION(drv, kst_locator_refine_grey, 1, "call", bytes, refine);
  }
  delete f;
  return 0;
}
