// Whole frames through the exported interface, with the keyframe workers run inline (synchronous
// mode): a steady frame of a moving target at 1280x720, 640x480 and 1920x1080 NV21, a lost frame
// on which the relocaliser searches, the frame on which it finds the target again, and the first
// frame of a target. The adder's tasks are counted in a region of their own; the selector stays in
// the frame. Run with all regions, a frame's region holds its whole frame; run one frame region
// alone (=name), the stages of its measured frames are regions of their own (kst_stages.hpp) and
// the frame's region keeps what the engine runs between them. The frames come from files under /tmp (rendered natively once, see
// bench/scene_frames.hpp), so that rendering under qemu-arm does not dominate the run.
#include <cstring>
#include <vector>

#include "../scene_frames.hpp"
#include "drv.hpp"
#include "kestrune/tracker.h"
#include "kst_stages.hpp"
#include "map.hpp"

ARMPROF_REGION(kst_frame_steady_1280x720)
ARMPROF_REGION(kst_frame_steady_640x480)
ARMPROF_REGION(kst_frame_steady_1920x1080)
ARMPROF_REGION(kst_frame_lost_search)
ARMPROF_REGION(kst_frame_refound)
ARMPROF_REGION(kst_frame_first)
ARMPROF_REGION(kst_adder_task)

namespace {

namespace sc = qortest::scene;

int adderTasks = 0;

// The adder's task is a region of its own wherever it runs; what was marked before resumes.
void adderHook(kst::QuadMap::WorkerKind kind, kst::QuadMap::WorkerPoint point, void*) {
  if (kind != kst::QuadMap::WORKER_ADDER) return;
  if (point == kst::QuadMap::WORKER_ENTER) {
    ++adderTasks;
    armprof_mark_kst_adder_task();
  } else if (point == kst::QuadMap::WORKER_LEAVE) {
    kststages::now();
  }
}

struct Engine {
  void* handle = nullptr;
  MQUAD out;
  Engine(int w, int h) { TLKST_Initial(nullptr, &handle, w, h); }
  ~Engine() { TLKST_Uninitial(&handle); }
  MRESULT track(const TLVLOFFSCREEN& rec) { return TLKST_Tracking(handle, &rec, &out, nullptr, nullptr); }
  // A frame of the region, its stages apart.
  MRESULT measure(void (*region)(), const TLVLOFFSCREEN& rec) {
    kststages::beginFrame(region);
    const MRESULT r = track(rec);
    kststages::endFrame();
    region();
    return r;
  }
};

// Counts calls of a region: the first is the warm-up, outside the region.
struct Calls {
  int n = 0;
  bool measured() { return n++ > 0; }
};

// Steady frames: the target started on frame 70 (from 65 on it lies wholly inside the frame at
// every size) and followed for warm frames, then one frame a call.
void steady(armdrv::Driver& drv, const char* name, void (*mark)(), void (*baseline)(), int w, int h) {
  if (!drv.selected(name)) return;
  const int warm = 6;
  sceneframes::Sequence s("S2", 70, warm + 1 + armdrv::kCalls, w, h);
  Engine e(w, h);
  TLKST_SetTrackingRegion(e.handle, s.region);
  for (int t = 0; t < warm; ++t) e.track(s.records[size_t(t)]);
  int t = warm;
  Calls calls;
  drv.region(name, mark, baseline, 1, "frame", long(w) * h * 3 / 2, [&] {
    const TLVLOFFSCREEN& rec = s.records[size_t(t++)];
    if (calls.measured())
      e.measure(mark, rec);
    else
      e.track(rec);
  });
}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  // With all regions, a frame's region holds the whole frame; alone, its stages are split out.
  kststages::wanted = drv.exact();
  kst::QuadMap::setSynchronousWorkers(true);
  kst::QuadMap::setWorkerHook(adderHook, nullptr);

  steady(drv, "kst_frame_steady_1280x720", armprof_mark_kst_frame_steady_1280x720,
         armprof_mark_kst_frame_steady_1280x720__memcpy, 1280, 720);
  steady(drv, "kst_frame_steady_640x480", armprof_mark_kst_frame_steady_640x480,
         armprof_mark_kst_frame_steady_640x480__memcpy, 640, 480);
  steady(drv, "kst_frame_steady_1920x1080", armprof_mark_kst_frame_steady_1920x1080,
         armprof_mark_kst_frame_steady_1920x1080__memcpy, 1920, 1080);

  // A target started and followed, then away (the camera looks elsewhere from frame 60 on): the
  // relocaliser skips the frame after a loss and searches the next; each call is one skipped and
  // one searching frame.
  if (drv.selected("kst_frame_lost_search")) {
    const int w = 1280, h = 720;
    sceneframes::Sequence s("S11", 52, 38, w, h);
    Engine e(w, h);
    TLKST_SetTrackingRegion(e.handle, s.region);
    size_t t = 0;
    while (t < 9) e.track(s.records[t++]);
    Calls calls;
    drv.region("kst_frame_lost_search", armprof_mark_kst_frame_lost_search,
               armprof_mark_kst_frame_lost_search__memcpy, 1, "frame", long(w) * h * 3 / 2, [&] {
                 const bool measured = calls.measured();
                 armprof_mark_idle();
                 e.track(s.records[t++]);
                 if (measured) {
                   e.measure(armprof_mark_kst_frame_lost_search, s.records[t++]);
                 } else {
                   e.track(s.records[t++]);
                 }
               });
  }
  // Each call: a fresh start followed for a few frames, two frames away, then the last frame seen
  // again, which the relocaliser searches and finds it on.
  if (drv.selected("kst_frame_refound")) {
    const int w = 1280, h = 720;
    sceneframes::Sequence s("S11", 52, 10, w, h);
    Engine e(w, h);
    Calls calls;
    drv.region("kst_frame_refound", armprof_mark_kst_frame_refound, armprof_mark_kst_frame_refound__memcpy, 1, "frame",
               long(w) * h * 3 / 2, [&] {
                 const bool measured = calls.measured();
                 armprof_mark_idle();
                 TLKST_SetTrackingRegion(e.handle, s.region);
                 for (size_t t = 0; t < 10; ++t) e.track(s.records[t]);
                 if (measured) {
                   e.measure(armprof_mark_kst_frame_refound, s.records[7]);
                 } else {
                   e.track(s.records[7]);
                 }
               });
  }
  if (drv.selected("kst_frame_first")) {
    const int w = 1280, h = 720;
    sceneframes::Sequence s("S2", 0, 1, w, h);
    Engine e(w, h);
    Calls calls;
    drv.region("kst_frame_first", armprof_mark_kst_frame_first, armprof_mark_kst_frame_first__memcpy, 1, "frame",
               long(w) * h * 3 / 2, [&] {
                 TLKST_SetTrackingRegion(e.handle, s.region);
                 if (calls.measured()) {
                   e.measure(armprof_mark_kst_frame_first, s.records[0]);
                 } else {
                   e.track(s.records[0]);
                 }
               });
  }

  // The adder's tasks met above, against a copy of one work image.
  armprof_mark_kst_adder_task__memcpy();
  {
    std::vector<unsigned char> a(480 * 270), b(480 * 270);
    std::memcpy(b.data(), a.data(), a.size());
  }
  armprof_mark_idle();
  if (adderTasks > 0)
    std::printf("armdrv region=kst_adder_task calls=%d items=1 unit=task bytes=%d\n", adderTasks, 480 * 270);
  return 0;
}
