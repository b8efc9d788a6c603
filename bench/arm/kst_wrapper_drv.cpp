// The NV21 wrapper's own cost per frame: runDualTracker against the TLKST_Tracking call it makes,
// on the same engine and frame, with the per-frame step replaced by one that keeps the frame (so
// both regions do the same tracking work).
#include <cstring>
#include <vector>

#include "drv.hpp"
#include "engine.hpp"
#include "kestrune/dual_tracker.h"
#include "kestrune/tracker.h"
#include "quv/test/scene_scenario.hpp"

ARMPROF_REGION(dual_run_640x480)
ARMPROF_REGION(dual_tracking_640x480)
ARMPROF_REGION(dual_run_1280x720)
ARMPROF_REGION(dual_tracking_1280x720)

namespace {

namespace sc = qortest::scene;

bool keep(kst::Engine&, qor::Quad&, void*) { return true; }

template <typename Regions>
void wrapperRegions(armdrv::Driver& drv, const char* run, const char* tracking, int w, int h, Regions regions) {
  if (!drv.selected(run) && !drv.selected(tracking)) return;
  // The still scene's first frame as one NV21 buffer, and its target.
  const sc::ScenarioScene scene(sc::scenarioByName("S1"));
  const sc::Frame f = scene.frame(0, w, h, sc::Layout::NV21);
  std::vector<MByte> nv21(size_t(w) * h * 3 / 2);
  std::memcpy(nv21.data(), f.planes[0].bytes.data(), size_t(w) * h);
  std::memcpy(nv21.data() + size_t(w) * h, f.planes[1].bytes.data(), size_t(w) * h / 2);
  DualTrackerConfig config;
  std::memset(&config, 0, sizeof config);
  config.width = w;
  config.height = h;
  const sc::Corners c = scene.truth(0, w, h).target.corners;
  MLong* v = &config.quad.x0;
  for (int i = 0; i < 4; ++i) v[2 * i] = MLong(c[size_t(i)].x + 0.5), v[2 * i + 1] = MLong(c[size_t(i)].y + 0.5);
  DualTrackerContext* context = createDualTrackerContext(nv21.data(), &config);
  if (!context) return;
  kst::Engine* engine = kst::Engine::registered();
  engine->overrideSteps(keep, nullptr);
  // The record the wrapper builds.
  TLVLOFFSCREEN rec = {};
  rec.format = 0x802;
  rec.width = w;
  rec.height = h;
  rec.planes[0] = nv21.data();
  rec.planes[1] = nv21.data() + size_t(w) * h;
  rec.pitches[0] = rec.pitches[1] = w;
  MQUAD out;
  regions([&] { runDualTracker(context, nv21.data(), &config); },
          [&] { TLKST_Tracking(engine, &rec, &out, nullptr, nullptr); });
  stopDualTracker(&context);
}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  wrapperRegions(drv, "dual_run_640x480", "dual_tracking_640x480", 640, 480, [&](auto run, auto tracking) {
    ARMDRV_REGION(drv, dual_run_640x480, 1, "frame", 640 * 480 * 3 / 2, run);
    ARMDRV_REGION(drv, dual_tracking_640x480, 1, "frame", 640 * 480 * 3 / 2, tracking);
  });
  wrapperRegions(drv, "dual_run_1280x720", "dual_tracking_1280x720", 1280, 720, [&](auto run, auto tracking) {
    ARMDRV_REGION(drv, dual_run_1280x720, 1, "frame", 1280 * 720 * 3 / 2, run);
    ARMDRV_REGION(drv, dual_tracking_1280x720, 1, "frame", 1280 * 720 * 3 / 2, tracking);
  });
  return 0;
}
