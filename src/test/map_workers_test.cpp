// The keyframe workers: requests dropped while a worker runs, the selection by region or whole
// image, failures kept off the engine thread's pending code (a rejected keyframe, a thread that
// cannot start, every failed allocation of a request), a target change during a selection, the
// map's end with a running adder, and the synchronous mode.
#include <errno.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "map.hpp"
#include "map_access.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/base/numeric.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/log_capture.hpp"
#include "work_scene.hpp"

// Thread starts of the library go through this wrapper (linked with --wrap=pthread_create).
extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
namespace {
// Number of coming thread starts to fail. Each failed start takes one off, so a test that sets 1
// and later reads 0 knows that a start was really attempted.
std::atomic<int> failingThreadStarts{0};
}
// The linker's --wrap sends calls of pthread_create here, and the __real_ name reaches the
// system's function. With the counter at 0 every argument passes through unchanged, so the tests
// that fail no start run ordinary threads.
extern "C" int __wrap_pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  if (failingThreadStarts.load() > 0) {
    --failingThreadStarts;
    // Pthread functions return their error instead of setting errno. EAGAIN is 11 on Linux, the
    // number the failed-start test looks for in the log.
    return EAGAIN;
  }
  return __real_pthread_create(t, a, f, arg);
}

namespace {

using kst::KeyFramePtr;
using kst::QuadMap;
using kst::QuadMapAccess;
using std::chrono::milliseconds;

const QuadMap::WorkerKind kKinds[] = {QuadMap::WORKER_ADDER, QuadMap::WORKER_SELECTOR};

// Holds the bodies of one kind at one point until opened or until hold has passed, and counts
// every point the hook sees. Declared before the maps it watches, so that they end first.
class Gate {
 public:
  // The hook is one static slot for all maps, so only one gate can be in force at a time. It is
  // registered in the body, when the mutex and the flags already exist for a worker that calls at
  // once.
  Gate(QuadMap::WorkerKind kind, QuadMap::WorkerPoint point, milliseconds hold)
      : kind_(kind), point_(point), hold_(hold) {
    QuadMap::setWorkerHook(&Gate::hook, this);
  }
  // Takes the hook away but waits for no body inside it. A worker still held there would go on to
  // use a destroyed mutex, which is why the maps have to end before the gate.
  ~Gate() { QuadMap::setWorkerHook(nullptr, nullptr); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Opening is final: open_ is not set back, so later bodies pass the point without waiting and a
  // test can send further requests through the same gate.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that a body between testing the flag and going to sleep cannot miss
    // the notification.
    open_ = true;
    cv_.notify_all();
  }
  // Whether a body has reached the point within wait.
  bool reached(milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a body that arrived before this call. On a timeout the result is
    // false, so a worker that never comes fails the test instead of hanging it.
    return cv_.wait_for(lock, wait, [&] { return reached_; });
  }
  int seen(QuadMap::WorkerKind kind, QuadMap::WorkerPoint point) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[kind][point];
  }

 private:
  // Runs on the thread of the body, which in synchronous mode is the requesting thread itself. The
  // count comes before the filter, so seen() also answers for kinds and points that this gate does
  // not hold.
  static void hook(QuadMap::WorkerKind kind, QuadMap::WorkerPoint point, void* user) {
    Gate& g = *static_cast<Gate*>(user);
    std::unique_lock<std::mutex> lock(g.mutex_);
    ++g.seen_[kind][point];
    if (kind != g.kind_ || point != g.point_) return;
    g.reached_ = true;
    g.cv_.notify_all();
    // Waiting releases the mutex, so open(), reached(), seen() and the other kind's hook go on
    // while a body is held. The limit keeps a join from waiting forever when nobody opens the
    // gate; with a hold of 0 the gate only counts.
    g.cv_.wait_for(lock, g.hold_, [&] { return g.open_; });
  }

  const QuadMap::WorkerKind kind_;
  const QuadMap::WorkerPoint point_;
  const milliseconds hold_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false, reached_ = false;
  int seen_[2][3] = {};
};

// Three scenes shared by the tests. The turned view differs from the front one in its
// quadrilateral alone, while the third has its own target and background seeds and so stands for a
// different target.
struct Views {
  kstest::SceneSpec front, turned, other;
  qor::Mat frontImage, turnedImage, otherImage;
  Views() {
    turned.quad = kstest::quadOf(150, 60, 330, 50, 320, 220, 160, 210);
    other.quad = kstest::quadOf(200, 40, 380, 60, 360, 230, 190, 210);
    other.targetSeed = 5;
    other.backgroundSeed = 9;
    frontImage = kstest::renderScene(front);
    turnedImage = kstest::renderScene(turned);
    otherImage = kstest::renderScene(other);
  }
  static const Views& get() {
    // Rendered once, at the first use. The fixture's member v asks for it before a test body runs,
    // so the images' blocks are not charged to an allocation spy made in that body.
    static const Views v;
    return v;
  }
};

bool sameBytes(const qor::Mat& a, const qor::Mat& b) {
  // Size and type are compared first because the byte count is taken from a alone. The single
  // memcmp needs both images to lie in memory without gaps between rows.
  return a.size() == b.size() && a.type() == b.type() &&
         std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

bool logged(const qortest::LogCapture& log, const std::string& text) {
  for (const std::string& line : log.texts())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Tests change the global options and the static worker mode, so both are restored before and
// after each one. A test also has to take every error code it leaves on its own thread, or the
// check in TearDown fails.
struct Workers : testing::Test {
  void SetUp() override {
    kst::loadParameters("parameters.ini");
    qor::getAndResetErrorCode();
    QuadMap::setSynchronousWorkers(false);
  }
  void TearDown() override {
    QuadMap::setSynchronousWorkers(false);
    kst::loadParameters("parameters.ini");
    EXPECT_EQ(qor::getAndResetErrorCode(), 0);
  }
  static void request(QuadMap& map, QuadMap::WorkerKind kind, const qor::Mat& image, const qor::Quad& quad) {
    if (kind == QuadMap::WORKER_ADDER)
      map.addKeyFrameAsync(image, quad);
    else
      map.selectKeyFrameAsync(image, quad);
  }
  static std::shared_ptr<qor::thread_warper> record(const QuadMap& map, QuadMap::WorkerKind kind) {
    return kind == QuadMap::WORKER_ADDER ? QuadMapAccess::adder(map) : QuadMapAccess::selector(map);
  }
  const Views& v = Views::get();
};

// The gate stops the first body at its start, which makes the overlap certain rather than a matter
// of timing. The second request then has to leave the worker, its image and the store's later
// content as the first one set them.
TEST_F(Workers, ARequestWhileItsWorkerRunsIsDropped) {
  for (QuadMap::WorkerKind kind : kKinds) {
    SCOPED_TRACE(kind);
    Gate gate(kind, QuadMap::WORKER_ENTER, milliseconds(10000));
    QuadMap map;
    ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
    request(map, kind, v.turnedImage, v.turned.quad);
    ASSERT_TRUE(gate.reached(milliseconds(10000)));
    // This copy keeps the record alive, so its address cannot be reused, and equality after the
    // second request means that no new worker was made.
    const std::shared_ptr<qor::thread_warper> running = record(map, kind);
    ASSERT_TRUE(running);
    request(map, kind, v.otherImage, v.other.quad);
    EXPECT_EQ(record(map, kind), running);
    // The other kind is not held back by this one.
    if (kind == QuadMap::WORKER_ADDER) {
      map.selectKeyFrameAsync(v.frontImage, v.front.quad);
      EXPECT_TRUE(QuadMapAccess::selector(map));
      // The held body has yet to use this image, so a dropped request must not have written its
      // own frame over it.
      EXPECT_TRUE(sameBytes(QuadMapAccess::adderImage(map), v.turnedImage));
    }
    gate.open();
    QuadMapAccess::waitWorkers(map);
    // One entry even after the wait: the second request was dropped, not queued for later.
    EXPECT_EQ(gate.seen(kind, QuadMap::WORKER_ENTER), 1);
    EXPECT_EQ(gate.seen(kind, QuadMap::WORKER_LEAVE), 1);
    // The first request's frame was the one considered.
    if (kind == QuadMap::WORKER_ADDER) {
      // The keyframe from init and one addition.
      ASSERT_EQ(map.size(), 2);
      EXPECT_EQ(std::memcmp(&map.keyFrameAt(1)->quad, &v.turned.quad, sizeof(qor::Quad)), 0);
    }
  }
}

// Two keyframes of different targets are stored and asked for in turn: front, other, front. The
// second and third selections have to change the current keyframe, so a selector that published
// nothing would fail. Waiting after each request keeps the next from being dropped.
TEST_F(Workers, TheSelectorComparesTheRegionOrTheWholeImageOfALostTarget) {
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous);
    QuadMap::setSynchronousWorkers(synchronous);
    QuadMap map;
    ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
    ASSERT_TRUE(map.addKeyFrameImpl(v.otherImage, v.other.quad));
    const KeyFramePtr front = map.keyFrameAt(0), other = map.keyFrameAt(1);
    const qor::Quad lost(0, 0, 0, 0);
    map.selectKeyFrameAsync(v.frontImage, lost);
    QuadMapAccess::waitWorkers(map);
    EXPECT_EQ(map.currentKeyFrame(), front);
    map.selectKeyFrameAsync(v.otherImage, lost);
    QuadMapAccess::waitWorkers(map);
    EXPECT_EQ(map.currentKeyFrame(), other);
    map.selectKeyFrameAsync(v.frontImage, v.front.quad);
    QuadMapAccess::waitWorkers(map);
    EXPECT_EQ(map.currentKeyFrame(), front);
    // Whole images decide a lost frame, wherever the region was.
    EXPECT_EQ(map.selectAny(v.otherImage), other);
    EXPECT_EQ(map.selectNearQuad(v.otherImage, v.other.quad), other);
  }
}

TEST_F(Workers, AnEmptyStoreKeepsTheCurrentKeyframe) {
  QuadMap::setSynchronousWorkers(true);
  // A hold of 0 makes the gate a mere counter. In synchronous mode the body runs on this thread,
  // so nobody could open the gate for it.
  Gate gate(QuadMap::WORKER_SELECTOR, QuadMap::WORKER_PUBLISH, milliseconds(0));
  QuadMap map;
  ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
  const KeyFramePtr current = map.currentKeyFrame();
  QuadMapAccess::store(map).clear();
  EXPECT_FALSE(map.selectNearQuad(v.frontImage, v.front.quad));
  EXPECT_FALSE(map.selectAny(v.frontImage));
  map.selectKeyFrameAsync(v.frontImage, v.front.quad);
  map.selectKeyFrameAsync(v.frontImage, qor::Quad(0, 0, 0, 0));
  EXPECT_EQ(map.currentKeyFrame(), current);
  // Both requests entered and neither came to the publishing point: with nothing chosen, the body
  // ends before it.
  EXPECT_EQ(gate.seen(QuadMap::WORKER_SELECTOR, QuadMap::WORKER_ENTER), 2);
  EXPECT_EQ(gate.seen(QuadMap::WORKER_SELECTOR, QuadMap::WORKER_PUBLISH), 0);
}

TEST_F(Workers, EqualDistancesKeepTheEarlierKeyframe) {
  QuadMap map;
  ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
  // The twin has the same content at another address, so both distances are equal to the last bit
  // and only the order in the store can decide.
  const KeyFramePtr first = map.keyFrameAt(0), twin = KeyFramePtr::make();
  *twin = *first;
  QuadMapAccess::store(map).push_back(twin);
  EXPECT_EQ(map.selectNearQuad(v.frontImage, v.front.quad), first);
  EXPECT_EQ(map.selectAny(v.frontImage), first);
  // A strictly closer later keyframe wins.
  ASSERT_TRUE(map.addKeyFrameImpl(v.otherImage, v.other.quad));
  // Index 2, since the first keyframe and its twin hold 0 and 1.
  EXPECT_EQ(map.selectNearQuad(v.otherImage, v.other.quad), map.keyFrameAt(2));
}

TEST_F(Workers, ARejectedKeyframeIsLoggedAndStaysOnItsWorker) {
  for (bool synchronous : {false, true}) {
    SCOPED_TRACE(synchronous);
    QuadMap::setSynchronousWorkers(synchronous);
    QuadMap map;
    ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
    // Shows that the view itself would be accepted, so the rejection below can come only from the
    // raised feature minimum.
    ASSERT_TRUE(map.checkNewKeyFrame(v.turnedImage, v.turned.quad));
    kst::opt.kf.min_features = 100000;
    qortest::LogCapture log;
    // A lost frame's code may be pending on the engine thread: it stays, and nothing joins it.
    qor::setErrorCode(qor::ERR_OPERATION_FAILED);
    map.addKeyFrameAsync(v.turnedImage, v.turned.quad);
    QuadMapAccess::waitWorkers(map);
    EXPECT_TRUE(logged(log, "Rejected as too less features points"));
    EXPECT_EQ(map.size(), 1);
    // The code set before the request is still there, neither replaced nor cleared, even in the
    // round where the rejection happens on this same thread.
    EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_OPERATION_FAILED);
    // The options are globals that a worker reads, so they change only after the wait, when no
    // body is running.
    kst::loadParameters("parameters.ini");
    map.addKeyFrameAsync(v.turnedImage, v.turned.quad);
    QuadMapAccess::waitWorkers(map);
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(qor::getAndResetErrorCode(), 0);
  }
}

TEST_F(Workers, AThreadThatCannotStartDropsTheRequestAndTheNextStartsOne) {
  for (QuadMap::WorkerKind kind : kKinds) {
    SCOPED_TRACE(kind);
    QuadMap map;
    ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
    ASSERT_TRUE(map.addKeyFrameImpl(v.turnedImage, v.turned.quad));
    const KeyFramePtr current = map.currentKeyFrame();
    // A finished worker first, so that the failed start follows a join.
    request(map, kind, v.turnedImage, v.turned.quad);
    while (!record(map, kind)->isFinished()) std::this_thread::yield();
    qortest::LogCapture log;
    qor::setErrorCode(qor::ERR_OPERATION_FAILED);
    // Exactly one start fails: the next request meets it and the one after starts normally.
    failingThreadStarts = 1;
    request(map, kind, v.frontImage, v.front.quad);
    EXPECT_EQ(failingThreadStarts.load(), 0);
    EXPECT_TRUE(logged(log, "Error code of pthread_create(): 11"));
    EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_OPERATION_FAILED);
    // The failed start leaves no record behind, so the next request cannot take it for a busy
    // worker and be dropped.
    EXPECT_FALSE(record(map, kind));
    EXPECT_EQ(map.currentKeyFrame(), current);
    EXPECT_EQ(map.size(), 2);
    request(map, kind, v.frontImage, v.front.quad);
    EXPECT_TRUE(record(map, kind));
    QuadMapAccess::waitWorkers(map);
    if (kind == QuadMap::WORKER_SELECTOR) {
      EXPECT_EQ(map.currentKeyFrame(), map.keyFrameAt(0));
    }
    EXPECT_EQ(qor::getAndResetErrorCode(), 0);
  }
}

// Fails the n-th allocation on the requesting thread for n = 1, 2, 3 and so on, until a request
// gets through without a failure. With five allocations, n = 1 to 5 fail, n = 6 passes and ends
// the loop, and failed is 5. A fresh map each time means that no earlier worker record is left.
TEST_F(Workers, EveryFailedAllocationOfARequestDropsItAndTheNextStarts) {
  for (QuadMap::WorkerKind kind : kKinds) {
    SCOPED_TRACE(kind);
    qortest::AllocSpy spy;
    int failed = 0;
    for (int n = 1;; ++n) {
      QuadMap map;
      ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
      qor::setErrorCode(qor::ERR_OPERATION_FAILED);
      // The spy's count runs on over the rounds, so a failure in this round shows only as a
      // difference.
      const int failures = spy.failures();
      spy.failNth(n, qortest::Threads::Caller);
      request(map, kind, v.turnedImage, v.turned.quad);
      const bool failure = spy.failures() > failures;
      // Switched off before the checks, whose own allocations must not fail.
      spy.failNone();
      EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_OPERATION_FAILED) << n;
      if (!failure) {
        EXPECT_TRUE(record(map, kind));
        break;
      }
      ++failed;
      EXPECT_FALSE(record(map, kind)) << n;
      request(map, kind, v.turnedImage, v.turned.quad);
      EXPECT_TRUE(record(map, kind)) << n;
      QuadMapAccess::waitWorkers(map);
      EXPECT_EQ(qor::getAndResetErrorCode(), 0);
    }
    // The image copy, the task, the worker record with its count, the thread's start record.
    EXPECT_GE(failed, 5);
    // The map of the last round ended when the loop was left, so its worker is finished and its
    // blocks should be back.
    EXPECT_TRUE(spy.balanced());
  }
}

// Counts the allocations of an addition at three and at four stored keyframes, then fails chosen
// early and late ones. After each attempt the distance table must still match the stored
// keyframes, whatever step the addition had reached.
TEST_F(Workers, AFailedAdditionLeavesEveryStoredKeyframeWithItsDistances) {
  kst::opt.map.max_kf = 4;
  kst::opt.map.fixed_kf = 1;
  const qor::Mat* images[] = {&v.turnedImage, &v.frontImage};
  const qor::Quad* quads[] = {&v.turned.quad, &v.front.quad};
  qortest::AllocSpy spy;
  {
    QuadMap map;
    ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
    // The allocations of one addition, the store not full and full.
    int counts[2];
    for (int full = 0; full < 2; ++full) {
      while (map.size() < 3 + full) map.addKeyFrameImpl(*images[map.size() % 2], *quads[map.size() % 2]);
      const int before = spy.allocations();
      ASSERT_TRUE(map.addKeyFrameImpl(v.turnedImage, v.turned.quad));
      counts[full] = spy.allocations() - before;
    }
    // The record and the eviction come first, the thumbnails and the store edit last.
    for (int full = 0; full < 2; ++full)
      for (int n : {1, 2, 3, counts[full] - 8, counts[full] - 4, counts[full] - 2, counts[full] - 1, counts[full]}) {
        SCOPED_TRACE(testing::Message() << full << " " << n);
        while (map.size() < 3 + full) map.addKeyFrameImpl(*images[map.size() % 2], *quads[map.size() % 2]);
        const int size = map.size(), failures = spy.failures();
        spy.failNth(n);
        // Called directly and not through a worker, an addition may throw its failure to the
        // caller.
        try {
          map.addKeyFrameImpl(v.turnedImage, v.turned.quad);
        } catch (const qor::Failure&) {
        }
        spy.failNone();
        // The counts were taken earlier, and an addition from another state may allocate less, so
        // the n-th allocation may not come. The error is expected only if a failure was really
        // made.
        if (spy.failures() > failures) {
          EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_NO_MEMORY);
          // Not equality: the eviction may already have happened when the later allocation failed,
          // which leaves one keyframe fewer.
          EXPECT_LE(map.size(), size);
        }
        const qor::Mat& dist = QuadMapAccess::pairDist(map);
        for (int i = 0; i < map.size(); ++i)
          for (int j = 0; j < map.size(); ++j)
            if (i != j) {
              // Exact equality is right here, because the same function on the same patches gives
              // the same bits. A row left in the wrong place after an eviction would show as a
              // difference.
              EXPECT_EQ(dist.at<double>(i, j), kst::sbiSAD(map.keyFrameAt(i)->simPatch, map.keyFrameAt(j)->simPatch));
            }
      }
  }
  EXPECT_TRUE(spy.balanced());
}

TEST_F(Workers, ASelectionRunningAcrossATargetChangeNeverPublishesTheOldTarget) {
  // The selector has chosen and waits to publish while the next target starts.
  Gate gate(QuadMap::WORKER_SELECTOR, QuadMap::WORKER_PUBLISH, milliseconds(300));
  QuadMap map;
  ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
  ASSERT_TRUE(map.addKeyFrameImpl(v.turnedImage, v.turned.quad));
  // Held to the end, so that the new target's keyframe cannot get the old one's address and make
  // the pointer comparisons meaningless.
  const KeyFramePtr old = map.keyFrameAt(0);
  map.selectKeyFrameAsync(v.frontImage, v.front.quad);
  ASSERT_TRUE(gate.reached(milliseconds(10000)));
  map.reset();
  ASSERT_TRUE(map.init(v.otherImage, v.other.quad, false));
  const KeyFramePtr started = map.keyFrameAt(0);
  gate.open();
  // Read while the released selector may still be running, and again after it has finished, so a
  // late publication is caught as well.
  EXPECT_EQ(map.currentKeyFrame(), started);
  QuadMapAccess::waitWorkers(map);
  // The selector did reach the publishing point, so the choice was refused there and the test did
  // not pass because nothing was chosen.
  EXPECT_EQ(gate.seen(QuadMap::WORKER_SELECTOR, QuadMap::WORKER_PUBLISH), 1);
  EXPECT_EQ(map.currentKeyFrame(), started);
  EXPECT_NE(map.currentKeyFrame(), old);
}

TEST_F(Workers, ASelectionOfAKeyframeEvictedBeforeItsPublicationIsDropped) {
  // The selector has chosen the turned view's keyframe and waits to publish while it leaves the store.
  Gate gate(QuadMap::WORKER_SELECTOR, QuadMap::WORKER_PUBLISH, milliseconds(300));
  QuadMap map;
  ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
  ASSERT_TRUE(map.addKeyFrameImpl(v.turnedImage, v.turned.quad));
  // The second pointer keeps the turned view's keyframe alive through the removal, so that it can
  // be put back below.
  const KeyFramePtr front = map.keyFrameAt(0), turned = map.keyFrameAt(1);
  // With the front keyframe current, a wrong publication of the turned one would be visible.
  QuadMapAccess::setCurrent(map, front);
  map.selectKeyFrameAsync(v.turnedImage, v.turned.quad);
  ASSERT_TRUE(gate.reached(milliseconds(10000)));
  QuadMapAccess::store(map).pop_back();
  gate.open();
  QuadMapAccess::waitWorkers(map);
  EXPECT_EQ(gate.seen(QuadMap::WORKER_SELECTOR, QuadMap::WORKER_PUBLISH), 1);
  EXPECT_EQ(map.currentKeyFrame(), front);
  // Kept, the same selection publishes.
  QuadMapAccess::store(map).push_back(turned);
  // The counter-check: the same request, with the keyframe stored again, does publish. The gate is
  // already open and does not hold this body.
  map.selectKeyFrameAsync(v.turnedImage, v.turned.quad);
  QuadMapAccess::waitWorkers(map);
  EXPECT_EQ(map.currentKeyFrame(), turned);
}

TEST_F(Workers, TheMapEndsOnlyAfterARunningAdderHasFinished) {
  qortest::AllocSpy spy;
  qortest::LogCapture log;
  {
    Gate gate(QuadMap::WORKER_ADDER, QuadMap::WORKER_ENTER, milliseconds(100));
    {
      QuadMap map;
      ASSERT_TRUE(map.init(v.frontImage, v.front.quad, false));
      map.addKeyFrameAsync(v.turnedImage, v.turned.quad);
      ASSERT_TRUE(gate.reached(milliseconds(10000)));
    }
    // Read straight after the map's end with no other wait, so a count of 1 shows that the map's
    // end waited for the body, which nobody released before its 100 ms were over.
    EXPECT_EQ(gate.seen(QuadMap::WORKER_ADDER, QuadMap::WORKER_LEAVE), 1);
  }
  EXPECT_FALSE(logged(log, "A thread is not joined before terminate."));
  EXPECT_TRUE(spy.balanced());
}

// What a run leaves in the map, byte for byte.
struct Snapshot {
  std::vector<float> quads;
  std::vector<qor::uchar> patches;
  // Stays -1 when the current keyframe is not in the store.
  int current = -1, mode = 0;
  double featureWeight = 0, ringWeight = 0;
  kst::SbiScores R;
  QuadMapAccess::Statistics stats{};

  explicit Snapshot(QuadMap& map) {
    for (int i = 0; i < map.size(); ++i) {
      const KeyFramePtr kf = map.keyFrameAt(i);
      for (int k = 0; k < 4; ++k) quads.insert(quads.end(), {kf->quad[k].x, kf->quad[k].y});
      const qor::Mat& p = kf->blurPatch.img;
      // total() counts pixels, which equals bytes only for one-byte pixels stored without row
      // gaps.
      patches.insert(patches.end(), p.data, p.data + p.total());
      if (kf == map.currentKeyFrame()) current = i;
    }
    mode = map.refMode();
    featureWeight = map.featureWeight();
    ringWeight = map.ringWeight();
    R = map.refScores();
    stats = QuadMapAccess::statistics(map);
  }
  // FNV-1a over everything kept.
  uint64_t digest() const {
    // The digest depends on the order of the add calls and of the values below; changing either
    // changes the number expected in the last test.
    uint64_t h = 1469598103934665603ull;
    const auto add = [&](const void* p, size_t n) {
      for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    };
    add(quads.data(), quads.size() * sizeof(float));
    add(patches.data(), patches.size());
    // Gathered into one array of doubles, so that no padding bytes enter the hash; the integers
    // are held exactly.
    const double values[] = {double(current), double(mode), featureWeight, ringWeight, stats.innerSum,
                             stats.ringSum, double(stats.count), stats.innerMean, stats.ringMean, stats.margin};
    add(values, sizeof values);
    add(&R, sizeof R);
    return h;
  }
  // The numbers are compared with ==, so one that is not a number makes a snapshot differ even
  // from itself and fails the test. The scores are compared as raw bytes.
  bool operator==(const Snapshot& o) const {
    return quads == o.quads && patches == o.patches && current == o.current && mode == o.mode &&
           featureWeight == o.featureWeight && ringWeight == o.ringWeight && std::memcmp(&R, &o.R, sizeof R) == 0 &&
           stats.innerSum == o.stats.innerSum && stats.ringSum == o.stats.ringSum && stats.count == o.stats.count &&
           stats.innerMean == o.stats.innerMean && stats.ringMean == o.stats.ringMean && stats.margin == o.stats.margin;
  }
};

// Frames of one target seen from several places, each requesting an addition and a selection;
// waiting after every request keeps the threaded workers from overlapping.
Snapshot run(bool synchronous, bool wait) {
  QuadMap::setSynchronousWorkers(synchronous);
  const Views& v = Views::get();
  const qor::Quad quads[] = {
      kstest::quadOf(150, 60, 330, 50, 320, 220, 160, 210), kstest::quadOf(140, 40, 300, 70, 310, 230, 150, 200),
      kstest::quadOf(180, 50, 340, 60, 330, 210, 170, 220), kstest::quadOf(120, 30, 330, 45, 340, 240, 110, 230),
      kstest::quadOf(165, 58, 322, 52, 325, 214, 158, 218),
  };
  // Every run starts from the same random state, without which the snapshots could not be
  // compared.
  qor::theRNG() = qor::RNG();
  kst::opt.map.max_kf = 4;
  kst::opt.map.fixed_kf = 1;
  QuadMap map;
  EXPECT_TRUE(map.init(v.frontImage, v.front.quad, false));
  for (int round = 0; round < 2; ++round)
    for (const qor::Quad& q : quads) {
      kstest::SceneSpec s = v.front;
      s.quad = q;
      const qor::Mat image = kstest::renderScene(s);
      map.addKeyFrameAsync(image, q);
      // Without this a threaded request could find its worker busy and be dropped, or a selection
      // could run before the addition it should see, and the result would depend on timing.
      if (wait) QuadMapAccess::waitWorkers(map);
      map.selectKeyFrameAsync(image, q);
      if (wait) QuadMapAccess::waitWorkers(map);
    }
  QuadMapAccess::waitWorkers(map);
  EXPECT_GE(map.size(), 4);
  // Taken after the last wait, since the snapshot walks the store and must not meet a worker
  // changing it.
  return Snapshot(map);
}

// Runs the same ten frames inline on 1 and on 8 CPUs, then threaded on 3 with a wait after each
// request. All three must leave equal snapshots, so neither the CPU count nor the thread a body
// runs on may affect the result.
TEST_F(Workers, TheSynchronousModeRepeatsAndMatchesWorkersThatNeverOverlap) {
  // The lambda ends the first CPU pin before the next one is made.
  const Snapshot first = [] {
    const qortest::ScopedCpuCount pin(1);
    return run(true, false);
  }();
  {
    const qortest::ScopedCpuCount pin(8);
    EXPECT_TRUE(first == run(true, false));
  }
  {
    const qortest::ScopedCpuCount pin(3);
    EXPECT_TRUE(first == run(false, true));
  }
  // The store was full and evicted.
  EXPECT_EQ(first.quads.size(), 4u * 8u);
  // The same in every build, whatever the CPU count.
  EXPECT_EQ(first.digest(), 7599709925773144663ull) << first.digest();
}

}  // namespace
