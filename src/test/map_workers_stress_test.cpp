// The engine thread requests an addition and a selection on every frame and reads the current
// keyframe and the adaptive values, while the workers add, evict and select; targets change in
// the middle. Once as it is, once with allocations failing on the workers, and once inline with
// allocations failing in the requests. Meant for the thread-sanitizer build as much as for the
// others: no report, every block returned, and no code left on the engine thread.
#include <gtest/gtest.h>

#include <vector>

#include "map.hpp"
#include "map_access.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/log_capture.hpp"
#include "work_scene.hpp"

namespace {

using kst::QuadMap;

struct Frames {
  std::vector<qor::Quad> quads;
  std::vector<qor::Mat> images;
  kstest::SceneSpec other;
  qor::Mat otherImage;
  Frames() {
    // The target moving and turning a little from frame to frame.
    const qor::Quad path[] = {
        kstest::quadOf(160, 55, 320, 55, 320, 215, 160, 215), kstest::quadOf(165, 58, 322, 52, 325, 214, 158, 218),
        kstest::quadOf(150, 60, 330, 50, 320, 220, 160, 210), kstest::quadOf(140, 40, 300, 70, 310, 230, 150, 200),
        kstest::quadOf(180, 50, 340, 60, 330, 210, 170, 220), kstest::quadOf(120, 30, 330, 45, 340, 240, 110, 230),
        kstest::quadOf(190, 85, 290, 85, 290, 185, 190, 185), kstest::quadOf(175, 45, 345, 65, 335, 225, 165, 205),
    };
    for (const qor::Quad& q : path) {
      kstest::SceneSpec s;
      s.quad = q;
      quads.push_back(q);
      images.push_back(kstest::renderScene(s));
    }
    other.quad = kstest::quadOf(200, 40, 380, 60, 360, 230, 190, 210);
    other.targetSeed = 5;
    otherImage = kstest::renderScene(other);
  }
  static const Frames& get() {
    static const Frames f;
    return f;
  }
};

struct Stress : testing::Test {
  void SetUp() override {
    kst::loadParameters("parameters.ini");
    // A small store fills and evicts often.
    kst::opt.map.max_kf = 5;
    kst::opt.map.fixed_kf = 1;
    qor::getAndResetErrorCode();
    QuadMap::setSynchronousWorkers(false);
    // Made before any allocation spy, which sees only the runs' blocks.
    Frames::get();
  }
  void TearDown() override {
    QuadMap::setSynchronousWorkers(false);
    kst::loadParameters("parameters.ini");
    EXPECT_EQ(qor::getAndResetErrorCode(), 0);
  }

  // What the engine reads on a frame: the current keyframe under its lock with a verification
  // against it, and the adaptive values.
  static double readFrame(QuadMap& map, const qor::Mat& image, const qor::Quad& quad) {
    qor::vector<kst::SbiScores> scores;
    double s = 0;
    {
      const QuadMap::CurrentHold hold(map);
      const kst::KeyFramePtr& kf = hold.keyframe();
      s += kf->quad[2].x + kf->simPatch.img.at<qor::uchar>(28, 28);
      for (const kst::FeatureLevelPtr& l : kf->inners) s += double(l->points.size());
      map.compareToKeyFrame(image, &quad, 1, scores, true);
    }
    s += map.ratioA(scores[0].edge0, scores[0].edge1) + map.ratioC(scores[0]);
    s += map.refMode() + map.ringWeight() + map.featureWeight();
    return s;
  }

  // frames frames, each with two requests; plan (when given) sets the spy's failures at a frame.
  template <typename Plan>
  void run(int frames, Plan plan) {
    const Frames& f = Frames::get();
    QuadMap map;
    ASSERT_TRUE(map.init(f.images[0], f.quads[0], false));
    int adds = 0;
    double seen = 0;
    for (int i = 0; i < frames; ++i) {
      plan(i);
      const size_t k = size_t(i / 3) % f.images.size();
      const qor::Mat& image = f.images[k];
      const qor::Quad& quad = f.quads[k];
      map.addKeyFrameAsync(image, quad);
      // Now and then a lost frame.
      map.selectKeyFrameAsync(image, i % 17 == 0 ? qor::Quad(0, 0, 0, 0) : quad);
      ASSERT_EQ(qor::pendingError(), 0) << i;
      seen += readFrame(map, image, quad);
      adds = std::max(adds, map.size());
      // A new target while the workers may run, and back.
      if (i % 1250 == 1249) {
        map.reset();
        const bool other = i % 2500 == 1249;
        ASSERT_TRUE(map.init(other ? f.otherImage : f.images[0], other ? f.other.quad : f.quads[0], false));
      }
    }
    kst::QuadMapAccess::waitWorkers(map);
    EXPECT_GT(seen, 0);
    EXPECT_GT(adds, 1);
  }
};

TEST_F(Stress, TenThousandRequestsBesideTheEngineThread) {
  qortest::AllocSpy spy;
  run(5000, [](int) {});
  EXPECT_TRUE(spy.balanced());
}

TEST_F(Stress, TenThousandRequestsWithAllocationsFailingOnTheWorkers) {
  qortest::AllocSpy spy;
  const qortest::LogCapture log;
  // From nearly every block of a worker failing to a failure now and then.
  const int every[] = {3, 40, 150, 1000};
  run(5000, [&](int i) {
    if (i % 1250 == 0) spy.failEvery(every[i / 1250], qortest::Threads::Others);
  });
  spy.failNone();
  // How many tasks the workers start depends on the machine's load (a request finding its
  // worker busy is dropped), so only a floor that any run reaches: the failures were made.
  EXPECT_GT(spy.failures(), 10);
  EXPECT_TRUE(spy.balanced());
}

TEST_F(Stress, InlineWorkersFailingInTheRequestsLeaveNoCode) {
  QuadMap::setSynchronousWorkers(true);
  const Frames& f = Frames::get();
  qortest::AllocSpy spy;
  const qortest::LogCapture log;
  {
    QuadMap map;
    ASSERT_TRUE(map.init(f.images[0], f.quads[0], false));
    for (int i = 0; i < 400; ++i) {
      const size_t k = size_t(i / 2) % f.images.size();
      // A lost frame's code may be pending on the engine thread at a request.
      if (i % 2) qor::setErrorCode(qor::ERR_OPERATION_FAILED);
      // The n-th allocation of the frame's requests fails, n running over the bodies' allocations.
      spy.failNth(1 + (i * 7) % 160, qortest::Threads::Caller);
      map.addKeyFrameAsync(f.images[k], f.quads[k]);
      map.selectKeyFrameAsync(f.images[k], f.quads[k]);
      spy.failNone();
      ASSERT_EQ(qor::getAndResetErrorCode(), i % 2 ? qor::ERR_OPERATION_FAILED : 0) << i;
      readFrame(map, f.images[k], f.quads[k]);
    }
    EXPECT_GT(map.size(), 1);
  }
  EXPECT_GT(spy.failures(), 50);
  EXPECT_TRUE(spy.balanced());
}

}  // namespace
