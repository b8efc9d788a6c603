// The tracker's line fitter on the locator's 320-pixel region (352x296 grey, a bordered poster with
// its corners 6 pixels off, range 24): without a likelihood map (grey and dark-detail passes) and
// with one (likelihood pass first). Items are calls; each call starts from the given corners.
#include "../kst_fitter_scene.hpp"
#include "drv.hpp"
#include "line_fitter.hpp"

ARMPROF_REGION(kst_fitter_fit_grey)
ARMPROF_REGION(kst_fitter_fit_likelihood)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const fitterscene::Scene s = fitterscene::make();
  const long bytes = long(s.grey.total());
  kst::SideEvidence ev[4];
  volatile int moved = 0;  // keeps the calls
  ARMDRV_REGION(drv, kst_fitter_fit_grey, 1, "call", bytes, [&] {
    kst::QuadLineFitter f;
    qor::Quad q = s.given;
    f.fit(s.grey, qor::Mat(), q, fitterscene::kRange, ev);
    moved = f.movedSides_;
  });
  ARMDRV_REGION(drv, kst_fitter_fit_likelihood, 1, "call", bytes, [&] {
    kst::QuadLineFitter f;
    qor::Quad q = s.given;
    f.fit(s.grey, s.likelihood, q, fitterscene::kRange, ev);
    moved = f.movedSides_;
  });
  (void)moved;
  return 0;
}
