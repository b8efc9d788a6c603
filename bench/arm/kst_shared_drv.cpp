// The exported calls as a host makes them, through the exported interface only: built linked
// statically (kst_shared_drv) and against libkestrune.so (kst_shared_so_drv), so that the two
// counts give the cost of calling through the shared library.
#include <cstring>
#include <vector>

#include "drv.hpp"
#include "kestrune/dual_tracker.h"
#include "kestrune/tracker.h"
#include "quv/test/scene_scenario.hpp"

// Renders frame 0 of one scenario as a packed NV21 buffer and times two exported ways of tracking
// it: the engine calls, which take a frame record, and the dual tracker, which takes the bare
// buffer. Both start from the same target corners and see the same still frame on every call.
ARMPROF_REGION(host_tracking_640x480)
ARMPROF_REGION(host_dual_run_640x480)

namespace {

namespace sc = qortest::scene;

// rec points into the storage of nv21. Moving a Still keeps that storage, but a copy's rec would
// still point into the source's buffer.
struct Still {
  std::vector<MByte> nv21;
  TLVLOFFSCREEN rec{};
  MQUAD target{};
};

Still stillFrame(int w, int h) {
  Still s;
  const sc::ScenarioScene scene(sc::scenarioByName("S1"));
  const sc::Frame f = scene.frame(0, w, h, sc::Layout::NV21);
  // Full-size luma, then interleaved chroma at half that size: 640 x 480 gives 307200 + 153600 =
  // 460800 bytes.
  s.nv21.resize(size_t(w) * h * 3 / 2);
  std::memcpy(s.nv21.data(), f.planes[0].bytes.data(), size_t(w) * h);
  std::memcpy(s.nv21.data() + size_t(w) * h, f.planes[1].bytes.data(), size_t(w) * h / 2);
  s.rec.format = 0x802;
  s.rec.width = w;
  s.rec.height = h;
  s.rec.planes[0] = s.nv21.data();
  s.rec.planes[1] = s.nv21.data() + size_t(w) * h;
  s.rec.pitches[0] = s.rec.pitches[1] = w;
  const sc::Corners c = scene.truth(0, w, h).target.corners;
  MLong* v = &s.target.x0;
  for (int i = 0; i < 4; ++i) v[2 * i] = MLong(c[size_t(i)].x + 0.5), v[2 * i + 1] = MLong(c[size_t(i)].y + 0.5);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  Still s = stillFrame(640, 480);
  const long bytes = 640 * 480 * 3 / 2;
  if (drv.selected("host_tracking_640x480")) {
    void* engine = nullptr;
    TLKST_Initial(nullptr, &engine, 640, 480);
    TLKST_SetTrackingRegion(engine, s.target);
    MQUAD out;
    // The first frame also runs the locator and the map start, so it is tracked outside the
    // region.
    TLKST_Tracking(engine, &s.rec, &out, nullptr, nullptr);
    ARMDRV_REGION(drv, host_tracking_640x480, 1, "frame", bytes,
                  [&] { TLKST_Tracking(engine, &s.rec, &out, nullptr, nullptr); });
    TLKST_Uninitial(&engine);
  }
  if (drv.selected("host_dual_run_640x480")) {
    DualTrackerConfig config;
    std::memset(&config, 0, sizeof config);
    config.width = 640;
    config.height = 480;
    config.quad = s.target;
    DualTrackerContext* context = createDualTrackerContext(s.nv21.data(), &config);
    ARMDRV_REGION(drv, host_dual_run_640x480, 1, "frame", bytes,
                  [&] { runDualTracker(context, s.nv21.data(), &config); });
    stopDualTracker(&context);
  }
  return 0;
}
