// The NV21 wrapper as a host sees it: contexts, the caller's record, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "engine.hpp"
#include "host_frame.hpp"
#include "kestrune/dual_tracker.h"
#include "kestrune/tracker.h"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/log_capture.hpp"
#include "quv/test/scene_scenario.hpp"

namespace {

// One NV21 buffer of exactly width x height x 3 / 2 bytes (a read past it is a sanitizer report):
// the still target of the static scenario, and its corners.
struct Nv21 {
  int width, height;
  std::unique_ptr<MByte[]> bytes;
  MQUAD target;
  const MByte* data() const { return bytes.get(); }
};

const Nv21& frame(int w, int h) {
  static std::map<std::pair<int, int>, Nv21> frames;
  static const qortest::scene::ScenarioScene scene(qortest::scene::scenarioByName("S1"));
  auto it = frames.find({w, h});
  if (it != frames.end()) return it->second;
  Nv21 f{w, h, std::unique_ptr<MByte[]>(new MByte[size_t(w) * h * 3 / 2]), {}};
  const qortest::scene::Frame rendered = scene.frame(0, w, h, qortest::scene::Layout::NV21);
  std::memcpy(f.bytes.get(), rendered.planes[0].bytes.data(), size_t(w) * h);
  std::memcpy(f.bytes.get() + size_t(w) * h, rendered.planes[1].bytes.data(), size_t(w) * h / 2);
  const qortest::scene::Corners c = scene.truth(0, w, h).target.corners;
  MLong* v = &f.target.x0;
  for (int i = 0; i < 4; ++i) {
    v[2 * i] = MLong(std::lround(c[size_t(i)].x));
    v[2 * i + 1] = MLong(std::lround(c[size_t(i)].y));
  }
  return frames.emplace(std::make_pair(w, h), std::move(f)).first->second;
}

MQUAD rect(int x, int y, int w, int h) { return MQUAD{x, y, x + w, y, x + w, y + h, x, y + h}; }

DualTrackerConfig record(int w, int h, const MQUAD& quad) {
  DualTrackerConfig c;
  std::memset(&c, 0x5A, sizeof c);
  c.width = w;
  c.height = h;
  c.quad = quad;
  return c;
}
// A record of the scene's frame of that size, with the target's corners.
DualTrackerConfig record(int w, int h) { return record(w, h, frame(w, h).target); }

bool same(const DualTrackerConfig& a, const DualTrackerConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

kst::Engine& engine() { return *kst::Engine::registered(); }

// Per-frame steps that report the corners given, or lose every frame; both count their calls.
struct Steps {
  qor::Quad corners;
  bool tracked = true;
  int calls = 0;
};
bool step(kst::Engine&, qor::Quad& quad, void* user) {
  Steps& s = *static_cast<Steps*>(user);
  ++s.calls;
  if (s.tracked) quad = s.corners;
  return s.tracked;
}

class DualTracker : public testing::Test {
 protected:
  void TearDown() override {
    stopDualTracker(&context_);
    EXPECT_EQ(kst::Engine::registered(), nullptr);
  }
  void create(const Nv21& f, const DualTrackerConfig& c) {
    context_ = createDualTrackerContext(f.data(), &c);
    ASSERT_NE(context_, nullptr);
  }
  // The next frame reports these corners unfiltered: a new region resets the filters.
  void report(Steps& s, const qor::Quad& q) {
    s.corners = q;
    engine().overrideSteps(step, &s);
    ASSERT_EQ(TLKST_SetTrackingRegion(kst::Engine::registered(), rect(100, 100, 200, 200)), 0);
  }

  DualTrackerContext* context_ = nullptr;
};

TEST_F(DualTracker, CreateLeavesTheRecordAndRunWritesIt) {
  const Nv21& f = frame(640, 480);
  const DualTrackerConfig c = record(640, 480), before = c;
  create(f, c);
  EXPECT_TRUE(same(c, before));
  DualTrackerConfig r = c;
  ASSERT_EQ(runDualTracker(context_, f.data(), &r), 1);
  const MLong* v = &r.quad.x0;
  int left = 1280, top = 960, right = -640, bottom = -480;
  for (int i = 0; i < 4; ++i) {
    left = std::min(left, v[2 * i]), right = std::max(right, v[2 * i]);
    top = std::min(top, v[2 * i + 1]), bottom = std::max(bottom, v[2 * i + 1]);
  }
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
  EXPECT_EQ(r.scaleX, 0.4000000059604645);
  EXPECT_EQ(r.scaleY, 0.4000000059604645);
  // Reserved words and the size stay the caller's.
  EXPECT_EQ(r.reserved0, before.reserved0);
  EXPECT_EQ(r.reserved60, before.reserved60);
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 480);
  // A still target stays within a few pixels.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(v[i], (&before.quad.x0)[i], 4) << i;
}

TEST_F(DualTracker, ScaleFollowsTheRecordsSizeAndBoundsTheStoredOne) {
  struct Case {
    int w, h;
    double scale;
  };
  const Case cases[] = {{640, 480, 0.4000000059604645}, {1280, 720, 0.20000000298023224},
                        {320, 240, 0.800000011920929},  {480, 640, 0.4000000059604645},
                        {1920, 1088, double(256.0f / 1920.0f)}};
  for (const Case& k : cases) {
    const Nv21& f = frame(k.w, k.h);
    create(f, record(k.w, k.h));
    DualTrackerConfig r = record(k.w, k.h);
    ASSERT_EQ(runDualTracker(context_, f.data(), &r), 1) << k.w << "x" << k.h;
    EXPECT_EQ(r.scaleX, k.scale) << k.w << "x" << k.h;
    EXPECT_EQ(r.scaleY, k.scale) << k.w << "x" << k.h;
    stopDualTracker(&context_);
  }
  // A frame of another size: its own scale, bounds seeded from the size of the creation.
  const Nv21 &small = frame(640, 480), &large = frame(1280, 720);
  create(small, record(640, 480));
  Steps s;
  report(s, qor::Quad(3000, 3000, 100, 100));
  DualTrackerConfig r = record(1280, 720);
  ASSERT_EQ(runDualTracker(context_, large.data(), &r), 1);
  EXPECT_EQ(r.scaleX, 0.20000000298023224);
  EXPECT_EQ(r.left, 1280);
  EXPECT_EQ(r.top, 960);
}

TEST_F(DualTracker, BoundsAreSeededFromTwiceAndMinusTheStoredSize) {
  struct Case {
    qor::Quad q;
    int left, top, right, bottom;
  };
  const Case cases[] = {
      {qor::Quad(2000, 100, 50, 50), 1280, 100, 2050, 150},   // a corner at 2000 and beyond
      {qor::Quad(1990, 10, 10, 10), 1280, 10, 2000, 20},      // the rightmost corner at 2000
      {qor::Quad(-900, -800, 50, 50), -900, -800, -640, -480},  // all far left and above
      {qor::Quad(10, 1000, 50, 50), 10, 960, 60, 1050},
  };
  const Nv21& f = frame(640, 480);
  create(f, record(640, 480));
  for (const Case& c : cases) {
    Steps s;
    report(s, c.q);
    DualTrackerConfig r = record(640, 480);
    ASSERT_EQ(runDualTracker(context_, f.data(), &r), 1);
    EXPECT_EQ(r.quad.x1, int(c.q[1].x));
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.right, c.right);
    EXPECT_EQ(r.bottom, c.bottom);
  }
}

TEST_F(DualTracker, WidthOutOfRangeRestoresTheRecordWithoutReadingTheFrame) {
  const Nv21& f = frame(640, 480);
  const DualTrackerConfig c = record(640, 480);
  create(f, c);
  DualTrackerConfig stored = c;
  stored.scaleX = stored.scaleY = 0.4000000059604645;
  Steps s;
  engine().overrideSteps(step, &s);
  // Far too small a buffer for the stored size: reading it would be an overread.
  const MByte tiny[16] = {};
  for (int width : {0, 319, 1921, -640, 1 << 30}) {
    DualTrackerConfig r = record(width, 480, rect(1, 2, 3, 4));
    EXPECT_EQ(runDualTracker(context_, tiny, &r), 0) << width;
    EXPECT_TRUE(same(r, stored)) << width;
  }
  EXPECT_EQ(s.calls, 0);
}

TEST_F(DualTracker, OtherRefusedFramesLeaveTheRecord) {
  const Nv21& f = frame(640, 480);
  create(f, record(640, 480));
  Steps s;
  engine().overrideSteps(step, &s);
  struct Case {
    int w, h;
    bool nullFrame;
  };
  const Case cases[] = {{640, 239, false}, {640, 1089, false}, {640, -480, false}, {640, 1 << 30, false},
                        {641, 480, false}, {640, 481, false},  {640, 480, true}};
  for (const Case& k : cases) {
    DualTrackerConfig r = record(k.w, k.h, f.target), before = r;
    EXPECT_EQ(runDualTracker(context_, k.nullFrame ? nullptr : f.data(), &r), 0) << k.w << "x" << k.h;
    EXPECT_TRUE(same(r, before)) << k.w << "x" << k.h;
  }
  DualTrackerConfig r = record(640, 480);
  EXPECT_EQ(runDualTracker(context_, f.data(), nullptr), 0);
  EXPECT_EQ(s.calls, 0);
  EXPECT_EQ(runDualTracker(context_, f.data(), &r), 1);
  EXPECT_EQ(s.calls, 1);
}

TEST_F(DualTracker, LostFrameLeavesTheRecord) {
  const Nv21& f = frame(640, 480);
  create(f, record(640, 480));
  DualTrackerConfig r = record(640, 480);
  ASSERT_EQ(runDualTracker(context_, f.data(), &r), 1);
  Steps s;
  s.tracked = false;
  engine().overrideSteps(step, &s);
  const DualTrackerConfig before = r;
  EXPECT_EQ(runDualTracker(context_, f.data(), &r), 0);
  EXPECT_EQ(s.calls, 1);
  EXPECT_TRUE(same(r, before));
}

TEST_F(DualTracker, OneContextAtATime) {
  const Nv21& f = frame(640, 480);
  create(f, record(640, 480));
  const DualTrackerConfig c = record(640, 480);
  EXPECT_EQ(createDualTrackerContext(f.data(), &c), nullptr);
  void* other = &other;
  EXPECT_EQ(TLKST_Initial(nullptr, &other, 640, 480), 5);
  // The first keeps working.
  DualTrackerConfig r = record(640, 480);
  EXPECT_EQ(runDualTracker(context_, f.data(), &r), 1);
  stopDualTracker(&context_);
  create(f, record(640, 480));
}

TEST_F(DualTracker, StopsOfNullStaleAndForeignContextsDoNothing) {
  stopDualTracker(nullptr);
  stopDualTracker(&context_);
  const Nv21& f = frame(640, 480);
  create(f, record(640, 480));
  DualTrackerContext* stale = context_;
  stopDualTracker(&context_);
  EXPECT_EQ(context_, nullptr);
  stopDualTracker(&context_);
  // The stopped context is never read through again.
  DualTrackerConfig r = record(640, 480), before = r;
  EXPECT_EQ(runDualTracker(stale, f.data(), &r), 0);
  EXPECT_TRUE(same(r, before));
  stopDualTracker(&stale);
  EXPECT_NE(stale, nullptr);

  // A block that looks like a context is refused untouched.
  create(f, record(640, 480));
  alignas(8) unsigned char fake[256];
  std::memset(fake, 0, sizeof fake);
  const uint32_t tag = 176;
  std::memcpy(fake, &tag, sizeof tag);
  unsigned char copy[sizeof fake];
  std::memcpy(copy, fake, sizeof fake);
  DualTrackerContext* foreign = reinterpret_cast<DualTrackerContext*>(fake);
  EXPECT_EQ(runDualTracker(foreign, f.data(), &r), 0);
  stopDualTracker(&foreign);
  EXPECT_EQ(foreign, reinterpret_cast<DualTrackerContext*>(fake));
  EXPECT_EQ(std::memcmp(fake, copy, sizeof fake), 0);
  EXPECT_EQ(runDualTracker(context_, f.data(), &r), 1);
}

TEST_F(DualTracker, FailedCreatesLeaveNothing) {
  const qortest::LogCapture quiet;
  const Nv21& f = frame(640, 480);
  const DualTrackerConfig good = record(640, 480);
  const MQUAD t = f.target;
  const DualTrackerConfig refused[] = {record(640, 480, rect(500, 100, 200, 200)),  // out of the frame
                                       record(640, 480, rect(100, 100, 20, 20)),    // too small
                                       record(1921, 480, t), record(640, 239, t), record(641, 480, t),
                                       record(640, 481, t), record(0, 0, t)};
  for (const DualTrackerConfig& c : refused) {
    qortest::AllocSpy spy;
    EXPECT_EQ(createDualTrackerContext(f.data(), &c), nullptr) << c.width << "x" << c.height;
    EXPECT_EQ(kst::Engine::registered(), nullptr);
    EXPECT_TRUE(spy.balanced());
  }
  EXPECT_EQ(createDualTrackerContext(nullptr, &good), nullptr);
  EXPECT_EQ(createDualTrackerContext(f.data(), nullptr), nullptr);
  // Each allocation of a create failed in turn (on the smallest frames, which need the fewest).
  const Nv21& small = frame(320, 240);
  const DualTrackerConfig smallRecord = record(320, 240);
  for (int n = 1;; ++n) {
    qortest::AllocSpy spy;
    spy.failNth(n);
    DualTrackerContext* c = createDualTrackerContext(small.data(), &smallRecord);
    if (spy.failures() == 0) {
      ASSERT_NE(c, nullptr);
      stopDualTracker(&c);
      EXPECT_TRUE(spy.balanced());
      EXPECT_GT(n, 1);
      break;
    }
    EXPECT_EQ(c, nullptr) << "allocation " << n;
    EXPECT_EQ(kst::Engine::registered(), nullptr) << "allocation " << n;
    EXPECT_TRUE(spy.balanced()) << "allocation " << n;
  }
  create(f, good);
}

TEST_F(DualTracker, FrameIsTheNv21Buffer) {
  // The work image the wrapper's frame gave equals that of the same frame in separate planes.
  const Nv21& f = frame(640, 480);
  create(f, record(640, 480));
  qor::Mat viaWrapper;
  engine().previousWork().copyTo(viaWrapper);
  stopDualTracker(&context_);

  void* e = nullptr;
  ASSERT_EQ(TLKST_Initial(nullptr, &e, 640, 480), 0);
  ASSERT_EQ(TLKST_SetTrackingRegion(e, f.target), 0);
  // The same bytes in two planes of their own.
  kstest::HostFrame h;
  h.rec.format = 0x802;
  h.rec.width = 640;
  h.rec.height = 480;
  h.addPlane(0, 640, 480, [&](int x, int y) { return f.bytes[size_t(y) * 640 + x]; });
  h.addPlane(1, 640, 240, [&](int x, int y) { return f.bytes[size_t(480 + y) * 640 + x]; });
  MQUAD out;
  TLKST_Tracking(e, &h.rec, &out, nullptr, nullptr);
  const qor::Mat& direct = static_cast<kst::Engine*>(e)->previousWork();
  ASSERT_EQ(direct.size(), viaWrapper.size());
  for (int y = 0; y < direct.rows; ++y)
    ASSERT_EQ(std::memcmp(direct.ptr<uint8_t>(y), viaWrapper.ptr<uint8_t>(y), size_t(direct.cols)), 0) << y;
  EXPECT_EQ(TLKST_Uninitial(&e), 0);
}

TEST(DualTrackerVersion, IsTheVersionRecordsText) {
  EXPECT_EQ(getDualTrackerVersion(), Tolvane_Kestrune_GetVersion()->version);
  EXPECT_STREQ(getDualTrackerVersion(), "Tolvane_Kestrune_1.0.12021.4 (Dec 14 2016 15:20:38)");
}

}  // namespace
