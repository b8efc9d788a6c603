// The map's two workers: the adder, which judges a frame and stores it as a keyframe, and the
// selector, which chooses the current keyframe for the next frame. One thread per request, no
// queue: a request is dropped while the previous worker of its kind runs.
//
// Failures stay where they happen. A worker logs what stopped it and ends with its own pending
// code cleared; a request that cannot start its worker is dropped, and the engine thread's
// pending code is as it was before the request.
#include <cfloat>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "map.hpp"
#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/base/log.hpp"
#include "utils.hpp"

namespace kst {

namespace {

// What one request hands its worker; the worker frees it.
struct WorkerTask {
  QuadMap* map;
  qor::Quad quad;
};

std::atomic<bool> synchronousWorkers{false};
std::mutex hookLock;
QuadMap::WorkerHook hookFunc = nullptr;
void* hookUser = nullptr;

void callHook(QuadMap::WorkerKind kind, QuadMap::WorkerPoint point) {
  QuadMap::WorkerHook f;
  void* user;
  {
    std::lock_guard<std::mutex> lock(hookLock);
    f = hookFunc;
    user = hookUser;
  }
  if (f) f(kind, point, user);
}

// Frees the task record at the end of its body, whatever ends it.
struct TaskRecord {
  explicit TaskRecord(void* p) : task(static_cast<WorkerTask*>(p)) {}
  ~TaskRecord() {
    task->~WorkerTask();
    qor::fastFree(task);
  }
  TaskRecord(const TaskRecord&) = delete;
  TaskRecord& operator=(const TaskRecord&) = delete;
  WorkerTask* task;
};

// Runs a worker's job with its own pending code: a failure is logged (a recorded one already
// was) and only ends the job, and the code pending before is restored, so that nothing recorded
// here reaches an exported call, also when the job runs inline on the engine thread.
template <typename Job>
void confined(const char* what, Job job) {
  const int pending = qor::setErrorCode(0);
  try {
    job();
  } catch (const qor::Failure&) {
  } catch (...) {
    qor::log(qor::LOG_ERROR, "qor", "%s ended by an exception", what);
  }
  qor::setErrorCode(pending);
}

}  // namespace

void QuadMap::setSynchronousWorkers(bool on) { synchronousWorkers.store(on); }

void QuadMap::setWorkerHook(WorkerHook hook, void* user) {
  std::lock_guard<std::mutex> lock(hookLock);
  hookFunc = hook;
  hookUser = user;
}

void QuadMap::addKeyFrameAsync(const qor::Mat& image, const qor::Quad& quad) { request(WORKER_ADDER, image, quad); }

void QuadMap::selectKeyFrameAsync(const qor::Mat& image, const qor::Quad& quad) {
  request(WORKER_SELECTOR, image, quad);
}

void QuadMap::request(WorkerKind kind, const qor::Mat& image, const qor::Quad& quad) {
  std::shared_ptr<qor::thread_warper>& worker = kind == WORKER_ADDER ? adder_ : selector_;
  qor::Mat& copy = kind == WORKER_ADDER ? adderImage_ : selectorImage_;
  void (*body)(void*) = kind == WORKER_ADDER ? &QuadMap::addKeyFrameTask : &QuadMap::selectKeyFrameWorker;
  if (worker && !worker->isFinished()) return;
  confined("A keyframe request", [&] {
    // The worker of this kind has finished, so nobody reads its image.
    image.copyTo(copy);
    if (worker) {
      worker->join();
      worker.reset();
    }
    WorkerTask* task = new (qor::fastMalloc(sizeof(WorkerTask))) WorkerTask{this, quad};
    if (synchronousWorkers.load()) {
      body(task);
      return;
    }
    try {
      std::shared_ptr<qor::thread_warper> next = qor::thread_warper::make();
      next->create(body, task);
      worker = std::move(next);
    } catch (...) {
      // Not started: the task is ours to free, and the worker stays in its initial state.
      TaskRecord discard(task);
      throw;
    }
  });
}

void QuadMap::addKeyFrameTask(void* arg) {
  const TaskRecord record(arg);
  QuadMap& map = *record.task->map;
  const qor::Quad& quad = record.task->quad;
  callHook(WORKER_ADDER, WORKER_ENTER);
  confined("The keyframe adder", [&] {
    // A rejected keyframe only means that this frame is not added.
    if (map.checkNewKeyFrame(map.adderImage_, quad)) map.addKeyFrameImpl(map.adderImage_, quad);
  });
  callHook(WORKER_ADDER, WORKER_LEAVE);
}

void QuadMap::selectKeyFrameWorker(void* arg) {
  const TaskRecord record(arg);
  QuadMap& map = *record.task->map;
  const qor::Quad& quad = record.task->quad;
  callHook(WORKER_SELECTOR, WORKER_ENTER);
  confined("The keyframe selector", [&] {
    // A lost target's quadrilateral is all zero: the whole image is compared.
    const KeyFramePtr kf =
        meanSide(quad) < DBL_EPSILON ? map.selectAny(map.selectorImage_) : map.selectNearQuad(map.selectorImage_, quad);
    if (!kf) return;
    callHook(WORKER_SELECTOR, WORKER_PUBLISH);
    // The adder may have evicted the choice since it was made: only a stored keyframe goes current.
    std::shared_lock<std::shared_mutex> store(map.storeLock_);
    bool stored = false;
    for (const KeyFramePtr& k : map.keyframes_) stored = stored || k == kf;
    if (!stored) return;
    std::unique_lock<std::shared_mutex> lock(map.currentLock_);
    map.current_ = kf;
  });
  callHook(WORKER_SELECTOR, WORKER_LEAVE);
}

KeyFramePtr QuadMap::closest(const SmallBlurryImage& patch, SmallBlurryImage KeyFrame::*thumbnail) const {
  KeyFramePtr found;
  double best = 100000.0;
  for (const KeyFramePtr& kf : keyframes_) {
    const double d = sbiSAD((*kf).*thumbnail, patch);
    if (d < best) {
      best = d;
      found = kf;
    }
  }
  return found;
}

KeyFramePtr QuadMap::selectNearQuad(const qor::Mat& image, const qor::Quad& quad) const {
  std::shared_lock<std::shared_mutex> lock(storeLock_);
  SmallBlurryImage patch;
  patch.make(image, quad, SBI_SIMILARITY);
  return closest(patch, &KeyFrame::simPatch);
}

KeyFramePtr QuadMap::selectAny(const qor::Mat& image) const {
  std::shared_lock<std::shared_mutex> lock(storeLock_);
  SmallBlurryImage patch;
  patch.makeFromMat(image, 0);
  return closest(patch, &KeyFrame::wholeImage);
}

}  // namespace kst
