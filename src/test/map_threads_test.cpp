// Keyframes shared between threads: the last release on any thread destroys once and after every
// other holder's use, a record is refilled only after its readers are done, and readers of the
// map run beside the adding path. Meant for the thread-sanitizer build as much as for the others.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "counted_ptr.hpp"
#include "map.hpp"
#include "map_access.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/test/alloc_spy.hpp"
#include "work_scene.hpp"

namespace {

struct Tracked {
  static std::atomic<int> destroyed;
  int payload[16] = {};
  ~Tracked() {
    // Reads what the last users wrote: a destruction not ordered after them is a race.
    int s = 0;
    for (int v : payload) s += v;
    EXPECT_GE(s, 0);
    destroyed.fetch_add(1);
  }
};
std::atomic<int> Tracked::destroyed{0};

TEST(SharedKeyFrames, TheLastReleaseOnAnyThreadDestroysOnce) {
  Tracked::destroyed = 0;
  const int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    kst::CountedPtr<Tracked> p = kst::CountedPtr<Tracked>::make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      kst::CountedPtr<Tracked> copy = p;
      threads.emplace_back([c = std::move(copy), t]() mutable {
        c->payload[t] = t + 1;
        c.release();
        c.release();
      });
    }
    p.release();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Tracked::destroyed.load(), round + 1);
  }
}

TEST(SharedKeyFrames, ARealKeyframeReleasedOnAnotherThreadFreesEverything) {
  kst::loadParameters("parameters.ini");
  const kstest::SceneSpec spec;
  const qor::Mat img = kstest::renderScene(spec);
  qortest::AllocSpy spy;
  {
    kst::KeyFramePtr kf = kst::KeyFramePtr::make();
    ASSERT_TRUE(kf->make(img, spec.quad, false, -1));
    std::vector<std::thread> threads;
    std::atomic<long> seen{0};
    for (int t = 0; t < 2; ++t) {
      kst::KeyFramePtr copy = kf;
      threads.emplace_back([c = std::move(copy), &seen]() mutable {
        long s = 0;
        for (const kst::FeatureLevelPtr& l : c->inners) s += long(l->points.size());
        s += c->simPatch.img.at<qor::uchar>(28, 28) + c->descriptors.rows;
        seen += s;
        c.release();
      });
    }
    kf.release();
    for (std::thread& t : threads) t.join();
    EXPECT_GT(seen.load(), 0);
  }
  EXPECT_TRUE(spy.balanced());
}

TEST(SharedKeyFrames, TheOnlyHolderWritesAfterEveryOtherHolderIsDone) {
  for (int round = 0; round < 200; ++round) {
    kst::CountedPtr<Tracked> p = kst::CountedPtr<Tracked>::make();
    kst::CountedPtr<Tracked> copy = p;
    std::atomic<int> read{0};
    std::thread reader([c = std::move(copy), &read]() mutable {
      int s = 0;
      for (int v : c->payload) s += v;
      read = s + 1;
      c.release();
    });
    // What recycling an evicted record does: wait until the count says nobody else holds it,
    // then write.
    while (!p.unique()) std::this_thread::yield();
    for (int& v : p->payload) v = round;
    reader.join();
    EXPECT_GE(read.load(), 1);
  }
}

TEST(SharedKeyFrames, ReadersOfTheMapRunBesideTheAddingPath) {
  kst::loadParameters("parameters.ini");
  kstest::SceneSpec a, b;
  b.quad = kstest::quadOf(200, 40, 380, 60, 360, 230, 190, 210);
  b.targetSeed = 5;
  const qor::Mat imgA = kstest::renderScene(a), imgB = kstest::renderScene(b);
  kst::opt.map.max_kf = 4;
  kst::opt.map.fixed_kf = 1;
  kst::QuadMap map;
  ASSERT_TRUE(map.init(imgA, a.quad, false));
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!stop) {
      long s = 0;
      {
        const kst::QuadMap::CurrentHold hold(map);
        const kst::KeyFramePtr& kf = hold.keyframe();
        s += long(kf->quad[0].x) + kf->simPatch.img.at<qor::uchar>(10, 10);
        for (const kst::FeatureLevelPtr& l : kf->outers) s += long(l->points.size());
      }
      for (int i = 0; i < map.size(); ++i) {
        // A copy held past the store's lock keeps the keyframe as it was.
        const kst::KeyFramePtr kf = map.keyFrameAt(i);
        if (kf) s += long(kf->keypoints.size()) + kf->blurPatch.img.at<qor::uchar>(5, 5);
      }
      s += long(map.refScores().zmsad0) + map.refMode() + long(map.ringWeight());
      reads += s > 0;
    }
  });
  // Enough additions to fill the store and evict, recycling records the reader may hold.
  for (int k = 0; k < 10; ++k) {
    const bool other = k % 2 == 0;
    EXPECT_TRUE(map.addKeyFrameImpl(other ? imgB : imgA, other ? b.quad : a.quad));
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(map.size(), 4);
  kst::loadParameters("parameters.ini");
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

}  // namespace
