// The keyframe workers on a rendered 480 x 270 work image with a 160-pixel target and a full store
// of 20 keyframes. A request on the engine thread (the image copy and the thread start; the worker
// waits at its start until the region has ended); the novelty check; the selection by region and
// by whole image; and, in the synchronous mode with the regions marked by the bodies' hooks, a
// whole adder task that adds a new view (decision, keyframe, store edit with eviction,
// statistics) and a whole selector task.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "../kst_workers_scene.hpp"
#include "drv.hpp"

ARMPROF_REGION(kst_workers_request_select)
ARMPROF_REGION(kst_workers_request_add)
ARMPROF_REGION(kst_workers_check_new_keyframe)
ARMPROF_REGION(kst_workers_select_near_quad)
ARMPROF_REGION(kst_workers_select_any)
ARMPROF_REGION(kst_workers_adder_task)
ARMPROF_REGION(kst_workers_selector_task)

namespace {

// The bodies' hook: in the synchronous mode the start of a body opens the region given and its
// end closes it; with hold set, a threaded body waits at its start until released.
struct Hooks {
  void (*mark)() = nullptr;
  bool hold = false;
  std::mutex m;
  std::condition_variable cv;
  int entered = 0, released = 0;

  static void hook(kst::QuadMap::WorkerKind, kst::QuadMap::WorkerPoint point, void* user) {
    Hooks& h = *static_cast<Hooks*>(user);
    if (h.hold) {
      if (point != kst::QuadMap::WORKER_ENTER) return;
      std::unique_lock<std::mutex> lock(h.m);
      const int mine = h.entered++;
      h.cv.wait(lock, [&] { return h.released > mine; });
      return;
    }
    if (!h.mark) return;
    if (point == kst::QuadMap::WORKER_ENTER) h.mark();
    if (point == kst::QuadMap::WORKER_LEAVE) armprof_mark_idle();
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    ++released;
    cv.notify_all();
  }
};

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  kst::loadParameters("parameters.ini");
  const workersscene::Scene s(1 + armdrv::kCalls);
  const long px = long(s.image.total());
  Hooks hooks;
  kst::QuadMap::setWorkerHook(&Hooks::hook, &hooks);
  kst::QuadMap map;
  s.fill(map);

  hooks.hold = true;
  for (bool adder : {false, true}) {
    const auto request = [&](void (*mark)()) {
      if (mark) mark();
      if (adder)
        map.addKeyFrameAsync(s.image, s.spec.quad);
      else
        map.selectKeyFrameAsync(s.image, s.spec.quad);
      armprof_mark_idle();
      hooks.release();
      kst::QuadMapAccess::waitWorkers(map);
    };
    if (adder)
      ARMDRV_MARKED_REGION(drv, kst_workers_request_add, 1, "call", px, request);
    else
      ARMDRV_MARKED_REGION(drv, kst_workers_request_select, 1, "call", px, request);
  }
  hooks.hold = false;

  s.fill(map);
  volatile bool keep = false;  // keeps the calls
  ARMDRV_REGION(drv, kst_workers_check_new_keyframe, 1, "call", 56 * 56,
                [&] { keep = map.checkNewKeyFrame(s.viewImages[0], s.views[0]); });
  ARMDRV_REGION(drv, kst_workers_select_near_quad, 1, "call", 56 * 56,
                [&] { keep = bool(map.selectNearQuad(s.viewImages[0], s.views[0])); });
  ARMDRV_REGION(drv, kst_workers_select_any, 1, "call", 56 * 56, [&] { keep = bool(map.selectAny(s.viewImages[0])); });

  kst::QuadMap::setSynchronousWorkers(true);
  s.fill(map);
  size_t next = 0;
  int added = 0;
  ARMDRV_MARKED_REGION(drv, kst_workers_adder_task, 1, "call", px, [&](void (*mark)()) {
    hooks.mark = mark;
    const kst::KeyFramePtr before = map.currentKeyFrame();
    map.addKeyFrameAsync(s.viewImages[next], s.views[next]);
    ++next;
    added += map.currentKeyFrame() != before;
    hooks.mark = nullptr;
  });
  if (drv.selected("kst_workers_adder_task")) std::printf("adder tasks that added: %d of %zu\n", added, next);
  s.fill(map);
  ARMDRV_MARKED_REGION(drv, kst_workers_selector_task, 1, "call", 56 * 56, [&](void (*mark)()) {
    hooks.mark = mark;
    map.selectKeyFrameAsync(s.viewImages[0], s.views[0]);
    hooks.mark = nullptr;
  });
  kst::QuadMap::setSynchronousWorkers(false);
  kst::QuadMap::setWorkerHook(nullptr, nullptr);
  (void)keep;
  return 0;
}
