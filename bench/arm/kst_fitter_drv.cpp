// The tracker's line fitter on the locator's 320-pixel region (352x296 grey, a bordered poster with
// its corners 6 pixels off, range 24), over a busy textured background and over a plain wall:
// without a likelihood map (grey and dark-detail passes) and with one (likelihood pass first). Items
// are calls; each call starts from the given corners.
#include "../kst_fitter_scene.hpp"
#include "drv.hpp"
#include "line_fitter.hpp"

ARMPROF_REGION(kst_fitter_fit_grey)
ARMPROF_REGION(kst_fitter_fit_likelihood)
ARMPROF_REGION(kst_fitter_fit_plain_grey)
ARMPROF_REGION(kst_fitter_fit_plain_likelihood)

namespace {

void fitRegion(armdrv::Driver& drv, const char* name, void (*mark)(), void (*memcpyMark)(), bool plainWall,
               bool withLikelihood) {
  if (!drv.selected(name)) return;
  const fitterscene::Scene s = fitterscene::make(plainWall);
  const qor::Mat none;
  kst::SideEvidence ev[4];
  volatile int moved = 0;  // keeps the calls
  drv.region(name, mark, memcpyMark, 1, "call", long(s.grey.total()), [&] {
    kst::QuadLineFitter f;
    qor::Quad q = s.given;
    f.fit(s.grey, withLikelihood ? s.likelihood : none, q, fitterscene::kRange, ev);
    moved = f.movedSides_;
  });
  (void)moved;
}

}  // namespace

#define FIT_REGION(n, plain, lik) fitRegion(drv, #n, armprof_mark_##n, armprof_mark_##n##__memcpy, plain, lik)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  FIT_REGION(kst_fitter_fit_grey, false, false);
  FIT_REGION(kst_fitter_fit_likelihood, false, true);
  FIT_REGION(kst_fitter_fit_plain_grey, true, false);
  FIT_REGION(kst_fitter_fit_plain_likelihood, true, true);
  return 0;
}
