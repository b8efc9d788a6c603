// The exported tracking calls as a host sees them: handles, records, result codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "engine.hpp"
#include "host_frame.hpp"
#include "kestrune/mempool.h"
#include "kestrune/tracker.h"
#include "quv/base/error.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/log_capture.hpp"
#include "run_func.hpp"

namespace {

using kstest::HostFrame;

// Corners run top-left, top-right, bottom-right, bottom-left. The right and bottom edges are x + w
// and y + h, so rect(440, 100, 200, 200) reaches x = 640, the very width of a 640-pixel frame.
MQUAD rect(int x, int y, int w, int h) { return MQUAD{x, y, x + w, y, x + w, y + h, x, y + h}; }

// Compares the bytes of all eight coordinates, so a corner that is off by one pixel already fails;
// there is no tolerance.
bool same(const MQUAD& a, const MQUAD& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What a valid engine writes into the result when it refuses or loses a frame.
const MQUAD kZero = {0, 0, 0, 0, 0, 0, 0, 0};
// Put into a result before a call, so that a test can tell a result left alone (still sevens) from
// one that was cleared to zeros.
const MQUAD kGarbage = {7, 7, 7, 7, 7, 7, 7, 7};

// The engine's own steps replaced by one that keeps every frame: these tests are about the
// interface and the engine's bookkeeping, on frames without a target.
bool keepFrame(kst::Engine&, qor::Quad&, void*) { return true; }

// Owns at most one engine per test through engine_. The library allows a single live engine, so a
// test that left one behind would make the next test's creation return 5.
class Interface : public testing::Test {
 protected:
  // A test that destroyed its engine has engine_ back at null and skips the first check. The
  // second check runs in either case and catches an engine that was created through another
  // handle.
  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(TLKST_Uninitial(&engine_), 0);
    }
    EXPECT_EQ(kst::Engine::registered(), nullptr);
  }
  // Creates the engine without a pool and replaces its steps at once, so the stored corners pass
  // through each frame unchanged. The ASSERT leaves only this helper, not the calling test.
  void make(int w = 640, int h = 480) {
    ASSERT_EQ(TLKST_Initial(nullptr, &engine_, w, h), 0);
    engine().overrideSteps(keepFrame, nullptr);
  }
  // Valid only while engine_ holds a live engine; nothing here checks for null.
  kst::Engine& engine() { return *static_cast<kst::Engine*>(engine_); }
  MRESULT track(const HostFrame& f, MQUAD& out) { return TLKST_Tracking(engine_, &f.rec, &out, nullptr, nullptr); }

  // Filled by TLKST_Initial and set back to null by a successful TLKST_Uninitial; TearDown relies
  // on that null.
  void* engine_ = nullptr;
};

TEST_F(Interface, FrameSizesAcceptedAtInitial) {
  struct Case {
    int w, h;
    MRESULT r;
  };
  // Each limit is approached from both sides: 320x240 and 1920x1088 pass, while 319, 239, 1921 and
  // 1089 fail although the other side of the frame is in range.
  const Case cases[] = {{1920, 1088, 0}, {320, 240, 0}, {640, 480, 0}, {1921, 1080, 2}, {640, 239, 2},
                        {319, 480, 2},   {640, 1089, 2}, {0, 0, 2},    {-640, 480, 2}};
  for (const Case& c : cases) {
    // Starts as a non-null value, so the null expected after a refusal must have been written by
    // the call.
    void* e = &e;
    EXPECT_EQ(TLKST_Initial(nullptr, &e, c.w, c.h), c.r) << c.w << "x" << c.h;
    EXPECT_EQ(e == nullptr, c.r != 0);
    // A null handle is accepted with 0, so one line closes both the created and the refused cases.
    EXPECT_EQ(TLKST_Uninitial(&e), 0);
    EXPECT_EQ(e, nullptr);
  }
  EXPECT_EQ(TLKST_Initial(nullptr, nullptr, 640, 480), 2);
  EXPECT_EQ(kst::Engine::registered(), nullptr);
}

TEST_F(Interface, WorkSizeFollowsTheShortSide) {
  struct Case {
    int w, h, ww, wh;
  };
  // The short side is brought down to 270 and the long side follows: 640 x 270 / 480 = 360, and
  // 1920 x 270 / 1088 = 476.5, stored as 476. A 320x240 frame is already below 270 and keeps its
  // size.
  const Case cases[] = {{640, 480, 360, 270}, {1920, 1080, 480, 270}, {320, 240, 320, 240},
                        {1920, 1088, 476, 270}, {1280, 720, 480, 270}};
  for (const Case& c : cases) {
    make(c.w, c.h);
    EXPECT_EQ(engine().workSize(), qor::Size(c.ww, c.wh)) << c.w << "x" << c.h;
    // Only one engine may exist, so each round must end its own before the next make().
    ASSERT_EQ(TLKST_Uninitial(&engine_), 0);
  }
}

TEST_F(Interface, SecondEngineIsRefusedAndTheFirstKeepsWorking) {
  make();
  // Non-null at first, to show that a refused creation clears the handle.
  void* second = &second;
  EXPECT_EQ(TLKST_Initial(nullptr, &second, 640, 480), 5);
  EXPECT_EQ(second, nullptr);

  // A pool offered with the second engine is not installed: the first engine's frames still
  // allocate from the system allocator, and the pool stays wholly free.
  std::vector<uint8_t> buffer(1 << 20);
  // The pool lives inside buffer, so buffer has to outlast every use of the pool.
  MHandle pool = MMemMgrCreate(buffer.data(), MLong(buffer.size()));
  // Taken before the refused call; the same figure at the end shows that neither that call nor the
  // first engine's frame left anything in the pool.
  const MLong freeBefore = GetMaxAllocMemSize(pool);
  {
    qortest::LogCapture log;
    EXPECT_EQ(TLKST_Initial(pool, &second, 640, 480), 5);
    ASSERT_FALSE(log.texts().empty());
    // The whole text is compared, so a change to the message has to be made here too.
    EXPECT_EQ(log.texts()[0], "Error: Bad invoke logic (Please destory previous tracking engine before creating new one.)");
  }
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out;
  EXPECT_EQ(track(f, out), 0);
  EXPECT_EQ(GetMaxAllocMemSize(pool), freeBefore);
}

TEST_F(Interface, PooledEngineSurvivesUninitialOnANullHandle) {
  std::vector<uint8_t> buffer(4 << 20);
  MHandle pool = MMemMgrCreate(buffer.data(), MLong(buffer.size()));
  const MLong wholly = GetMaxAllocMemSize(pool);
  // make() passes no pool, so the engine is created directly and its steps are replaced by hand.
  ASSERT_EQ(TLKST_Initial(pool, &engine_, 640, 480), 0);
  engine().overrideSteps(keepFrame, nullptr);
  // Less room than before creation: the engine took its own memory from the pool.
  EXPECT_LT(GetMaxAllocMemSize(pool), wholly);

  // Destroying nothing must succeed, and it must not take down the allocator hooks that the live
  // engine depends on.
  void* none = nullptr;
  EXPECT_EQ(TLKST_Uninitial(&none), 0);
  EXPECT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out;
  // Measured after the region is set, so the drop that follows is due to the frame alone.
  const MLong beforeFrame = GetMaxAllocMemSize(pool);
  EXPECT_EQ(track(f, out), 0);
  // The work images came from the pool: its hooks are still installed.
  EXPECT_LT(GetMaxAllocMemSize(pool), beforeFrame);

  EXPECT_EQ(TLKST_Uninitial(&engine_), 0);
  // Back to the figure from before creation, so the engine and its work images were all given
  // back.
  EXPECT_EQ(GetMaxAllocMemSize(pool), wholly);
  // The pool is no longer the allocator: a new engine leaves it alone.
  make();
  EXPECT_EQ(GetMaxAllocMemSize(pool), wholly);
}

TEST_F(Interface, PoolTooSmallGivesNoMemory) {
  // Half the size of the engine object, so the pool cannot hold it and creation has to fail with
  // 4.
  std::vector<uint8_t> buffer(sizeof(kst::Engine) / 2);
  MHandle pool = MMemMgrCreate(buffer.data(), MLong(buffer.size()));
  const MLong wholly = GetMaxAllocMemSize(pool);
  void* e = &e;
  EXPECT_EQ(TLKST_Initial(pool, &e, 640, 480), 4);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(TLKST_Uninitial(&e), 0);
  // A failed creation must hand back whatever it had already taken.
  EXPECT_EQ(GetMaxAllocMemSize(pool), wholly);
}

// An object that looks like an engine but is none: the calls must refuse it without writing it.
struct FakeEngine {
  // Sits at the start of the object; the test gives it two values in turn, and neither may get the
  // object accepted.
  uint32_t word;
  // Filled with a known pattern, so a write into the object shows up when it is compared with its
  // copy.
  uint8_t canary[256];
};

TEST_F(Interface, ForeignAndStaleHandlesAreRefusedUntouched) {
  make();
  void* stale = nullptr;
  ASSERT_EQ(TLKST_Initial(nullptr, &stale, 640, 480), 5);
  // Keeps the address of the live engine. Uninitial then clears engine_ but not this second copy,
  // which makes it a stale handle.
  stale = engine_;
  ASSERT_EQ(TLKST_Uninitial(&engine_), 0);

  for (uint32_t word : {4242u, 5928u}) {
    FakeEngine fake;
    fake.word = word;
    std::memset(fake.canary, 0xA5, sizeof fake.canary);
    // Taken before the calls and compared after all three, so a write by one of them is found
    // whichever it was.
    const FakeEngine copy = fake;
    HostFrame f = kstest::nv21(640, 480);
    MQUAD out = kGarbage;
    EXPECT_EQ(TLKST_SetTrackingRegion(&fake, rect(10, 10, 100, 100)), 2);
    EXPECT_EQ(TLKST_Tracking(&fake, &f.rec, &out, nullptr, nullptr), 2);
    // The handle is checked before the result is touched, so the sevens stay; a valid engine that
    // refuses a frame writes zeros instead.
    EXPECT_TRUE(same(out, kGarbage));
    void* h = &fake;
    EXPECT_EQ(TLKST_Uninitial(&h), 2);
    // A refused Uninitial leaves the caller's handle as it was, while a successful one sets it to
    // null.
    EXPECT_EQ(h, &fake);
    EXPECT_EQ(std::memcmp(&fake, &copy, sizeof fake), 0) << word;
  }
  // The handle of a destroyed engine is never read through.
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out;
  EXPECT_EQ(TLKST_SetTrackingRegion(stale, rect(10, 10, 100, 100)), 2);
  EXPECT_EQ(TLKST_Tracking(stale, &f.rec, &out, nullptr, nullptr), 2);
  EXPECT_EQ(TLKST_Uninitial(&stale), 2);
}

TEST_F(Interface, NullHandlesAndPointers) {
  make();
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out = kGarbage;
  // Opened after make(), so only messages from the calls below are collected.
  qortest::LogCapture log;
  EXPECT_EQ(TLKST_SetTrackingRegion(nullptr, rect(10, 10, 100, 100)), 2);
  EXPECT_EQ(TLKST_Tracking(nullptr, &f.rec, &out, nullptr, nullptr), 2);
  EXPECT_EQ(TLKST_Tracking(engine_, nullptr, &out, nullptr, nullptr), 2);
  EXPECT_EQ(TLKST_Tracking(engine_, &f.rec, nullptr, nullptr, nullptr), 2);
  // A null pointer to the handle is an error, whereas a valid pointer to a null handle is accepted
  // with 0.
  EXPECT_EQ(TLKST_Uninitial(nullptr), 2);
  // None of these calls got as far as clearing the result, not even the one with a live engine and
  // a null frame.
  EXPECT_TRUE(same(out, kGarbage));
  // Lines with another beginning are left out, so further log output does not disturb the
  // comparison.
  std::vector<std::string> errors;
  for (const std::string& t : log.texts())
    if (t.rfind("Error: ", 0) == 0) errors.push_back(t);
  // One message per call, in call order: region, tracking, null frame, null result, destruction.
  const std::vector<std::string> expected = {
      "Error: Null pointer (Null engine handle)", "Error: Null pointer (Null engine handle)",
      "Error: Null pointer (Null frame buffer pointer)", "Error: Null pointer (Null result struct pointer)",
      "Error: Null pointer (Null engine pointer)"};
  EXPECT_EQ(errors, expected);
}

TEST_F(Interface, TrackingNeedsARegion) {
  make();
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out = kGarbage;
  // Without a region the engine reports 5 and clears the result, the same outcome as a lost frame.
  EXPECT_EQ(track(f, out), 5);
  EXPECT_TRUE(same(out, kZero));
  // A rejected region drops the target that was tracked.
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  EXPECT_EQ(track(f, out), 0);
  // 500 + 200 = 700 lies beyond the width of 640.
  EXPECT_EQ(TLKST_SetTrackingRegion(engine_, rect(500, 100, 200, 200)), 2);
  out = kGarbage;
  EXPECT_EQ(track(f, out), 5);
  EXPECT_TRUE(same(out, kZero));
}

TEST_F(Interface, RegionChecks) {
  // A null message marks an accepted region, for which the log must stay empty.
  struct Case {
    int fw, fh;
    MQUAD q;
    MRESULT r;
    const char* message;
  };
  // The difference between these two does not fit an int, so corners built from them probe the
  // checks for overflow; the answer must still be "out of image".
  const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
  // The smallest side allowed grows with the frame: 32 at 640x480, 68 at 1920x1080. The order of
  // the checks shows too: 31 by 200 is also longer than 6:1, yet it is reported as too small. 245
  // by 35 is 7:1 and fails on proportion alone.
  const Case cases[] = {
      {640, 480, rect(440, 100, 200, 200), 0, nullptr},  // ends on the frame's right edge
      {640, 480, rect(441, 100, 200, 200), 2, "Input region is out of image"},
      {640, 480, rect(-1, 100, 200, 200), 2, "Input region is out of image"},
      {640, 480, rect(100, 280, 200, 201), 2, "Input region is out of image"},
      {640, 480, {big, big, small, big, small, small, big, small}, 2, "Input region is out of image"},
      {640, 480, {small, small, small, small, small, small, small, small}, 2, "Input region is out of image"},
      {640, 480, rect(100, 100, 31, 200), 2, "Input region is too small"},
      {640, 480, rect(100, 100, 32, 32), 0, nullptr},
      {1920, 1080, rect(100, 100, 67, 200), 2, "Input region is too small"},
      {1920, 1080, rect(100, 100, 68, 68), 0, nullptr},
      // Sides of 100 and 16 on a 100-wide, 100-high box.
      {640, 480, {100, 100, 200, 100, 200, 200, 184, 200}, 2, "One edge is too short"},
      {640, 480, rect(100, 100, 245, 35), 2, "The edges are disproportional"},
      {640, 480, rect(100, 100, 210, 35), 0, nullptr},  // 6:1 exactly passes
      // The fourth corner inside the triangle of the other three: no order is convex.
      {640, 480, {100, 100, 300, 100, 200, 300, 200, 150}, 2, "No convex region is found"},
  };
  for (const Case& c : cases) {
    // A region is checked against the frame size given at creation, hence a new engine for each
    // case.
    make(c.fw, c.fh);
    qortest::LogCapture log;
    EXPECT_EQ(TLKST_SetTrackingRegion(engine_, c.q), c.r) << (c.message ? c.message : "accepted");
    if (c.message) {
      ASSERT_FALSE(log.texts().empty());
      // Only part of the text is looked for, since the logged line has more around it.
      EXPECT_NE(log.texts()[0].find(c.message), std::string::npos) << log.texts()[0];
    } else {
      EXPECT_TRUE(log.texts().empty());
    }
    ASSERT_EQ(TLKST_Uninitial(&engine_), 0);
  }
}

TEST_F(Interface, CrossedOrderIsReorderedOnce) {
  make();
  // p0, p2, p1, p3 of a square.
  const MQUAD crossed = {100, 100, 300, 300, 300, 100, 100, 300};
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, crossed), 0);
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out;
  // The first frame after a region is reported unfiltered, so the result shows directly the corner
  // order that the engine stored.
  ASSERT_EQ(track(f, out), 0);
  // (p0, p1, p3, p2) still crosses; (p0, p2, p1, p3) is the first convex order.
  const MQUAD expected = {100, 100, 300, 100, 300, 300, 100, 300};
  EXPECT_TRUE(same(out, expected));
}

TEST_F(Interface, FirstFrameUnfilteredThenPushedOutward) {
  make();
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out = kGarbage;
  ASSERT_EQ(track(f, out), 0);
  EXPECT_TRUE(same(out, rect(100, 100, 200, 200)));
  // A still target: the filters return the measurement, and each corner moves 2 px along its
  // diagonal away from the centre (1.414 px per axis).
  ASSERT_EQ(track(f, out), 0);
  // 100 - 1.414 = 98.586 rounds to 99, and 300 + 1.414 = 301.414 rounds to 301.
  const MQUAD pushed = {99, 99, 301, 99, 301, 301, 99, 301};
  EXPECT_TRUE(same(out, pushed));
}

// Start steps that report fixed corners.
bool reportCorners(kst::Engine&, qor::Quad& quad, void* user) {
  // The corners are read through the pointer on each frame, so the caller's quad has to stay alive
  // for as long as this step is installed.
  quad = *static_cast<const qor::Quad*>(user);
  return true;
}

TEST_F(Interface, CornersRoundHalfAwayFromZeroAndSaturate) {
  make();
  qor::Quad q;
  // Halves, values just under a half, and values far beyond the int range, each with both signs.
  // Taken in pairs they form the corners, so the third corner is (1e10, -1e10).
  const float v[8] = {2.5f, -2.5f, 2.49f, -2.49f, 1e10f, -1e10f, 0.5f, -0.5f};
  for (int i = 0; i < 4; ++i) q[i] = qor::Point2f(v[2 * i], v[2 * i + 1]);
  engine().overrideSteps(reportCorners, &q);
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out;
  // The first frame bypasses the filters and the outward push, so the result is nothing but the
  // conversion to int.
  ASSERT_EQ(track(f, out), 0);
  const MQUAD expected = {3, -3, 2, -2, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 1, -1};
  EXPECT_TRUE(same(out, expected));
}

TEST_F(Interface, NonFiniteCornerLosesTheFrame) {
  make();
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
    // Local to the round, so the step is given its new address each time.
    qor::Quad q(100, 100, 200, 200);
    q[2].y = bad;
    engine().overrideSteps(reportCorners, &q);
    // Needed in the second round as well, because a failed first frame drops the target.
    ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
    HostFrame f = kstest::nv21(640, 480);
    MQUAD out = kGarbage;
    EXPECT_EQ(track(f, out), 5);
    EXPECT_TRUE(same(out, kZero));
    // It is 1 in both rounds: the second loss is not added to the first.
    EXPECT_EQ(engine().state(), 1);
  }
}

// An ordinary loss: the step says no and raises no error, in contrast to failMidFrame.
bool loseEveryFrame(kst::Engine&, qor::Quad&, void*) { return false; }

TEST_F(Interface, LostFrameIsQuiet) {
  make();
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out;
  ASSERT_EQ(track(f, out), 0);
  // Installed only after one good frame, so the losses hit a target that is already being tracked.
  engine().overrideSteps(loseEveryFrame, nullptr);
  qortest::LogCapture log;
  for (int i = 1; i <= 3; ++i) {
    out = kGarbage;
    EXPECT_EQ(track(f, out), 5);
    EXPECT_TRUE(same(out, kZero));
    // Counts the frames lost in a row.
    EXPECT_EQ(engine().state(), i);
  }
  // Losing the target is a normal result: the host gets 5, but nothing is logged.
  EXPECT_TRUE(log.texts().empty());
  // Still a target: tracking resumes.
  engine().overrideSteps(keepFrame, nullptr);
  EXPECT_EQ(track(f, out), 0);
  // One good frame takes the state from 3 straight to -1; the losses are not counted down one by
  // one.
  EXPECT_EQ(engine().state(), -1);
}

bool failMidFrame(kst::Engine&, qor::Quad&, void*) {
  QOR_Error(qor::ERR_NO_MEMORY, "Failed to allocate %d bytes", 64);
}

TEST_F(Interface, LibraryFailureMidFrameKeepsItsCodeAndTheEngine) {
  make();
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out;
  ASSERT_EQ(track(f, out), 0);
  engine().overrideSteps(failMidFrame, nullptr);
  out = kGarbage;
  // 4 is the library's no-memory code passed on; a plain loss would give 5.
  EXPECT_EQ(track(f, out), 4);
  EXPECT_TRUE(same(out, kZero));
  // The failure counts as one lost frame, and the target stays, so the next good frame is tracked
  // without a new region.
  EXPECT_EQ(engine().state(), 1);
  engine().overrideSteps(keepFrame, nullptr);
  EXPECT_EQ(track(f, out), 0);
  // A failed start drops the target.
  engine().overrideSteps(failMidFrame, nullptr);
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  // The same failure on the first frame after a region: the code is still 4, but now the target is
  // gone and the next call finds none.
  EXPECT_EQ(track(f, out), 4);
  engine().overrideSteps(keepFrame, nullptr);
  EXPECT_EQ(track(f, out), 5);
}

TEST_F(Interface, FrameRecordsAreCheckedBeforeAnyPixelIsRead) {
  make();
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  struct Case {
    const char* what;
    // Damages one property of an otherwise good 640x480 record; the table's lambdas capture
    // nothing, so they convert to this plain pointer.
    void (*spoil)(HostFrame&);
    MRESULT r;
  };
  // Layout faults give 3, all others 2. A chroma pitch of 639 is one byte short of a 640-pixel
  // row. 479 and 639 are within the size limits and fail for being odd. A height of 1 << 30 times
  // a pitch of 640 is far beyond an int.
  const Case cases[] = {
      {"zero width", [](HostFrame& f) { f.rec.width = 0; }, 2},
      {"zero height", [](HostFrame& f) { f.rec.height = 0; }, 2},
      {"grey layout", [](HostFrame& f) { f.rec.format = 0x701; }, 3},
      {"format 0", [](HostFrame& f) { f.rec.format = 0; }, 3},
      {"unknown layout", [](HostFrame& f) { f.rec.format = 0x202; }, 3},
      {"null luma", [](HostFrame& f) { f.rec.planes[0] = nullptr; }, 2},
      {"null chroma", [](HostFrame& f) { f.rec.planes[1] = nullptr; }, 2},
      {"short pitch", [](HostFrame& f) { f.rec.pitches[0] = 10; }, 2},
      {"short chroma pitch", [](HostFrame& f) { f.rec.pitches[1] = 639; }, 2},
      {"negative pitch", [](HostFrame& f) { f.rec.pitches[0] = -640; }, 2},
      {"odd height", [](HostFrame& f) { f.rec.height = 479; }, 2},
      {"odd width", [](HostFrame& f) { f.rec.width = 639; }, 2},
      {"huge height", [](HostFrame& f) { f.rec.height = 1 << 30; }, 2},
  };
  for (const Case& c : cases) {
    // A new record for each case, so the damage does not add up.
    HostFrame f = kstest::nv21(640, 480);
    c.spoil(f);
    MQUAD out = kGarbage;
    EXPECT_EQ(track(f, out), c.r) << c.what;
    // With a valid engine, a record and a result pointer, the result is cleared even when the
    // record is refused.
    EXPECT_TRUE(same(out, kZero)) << c.what;
  }
  // Nothing changed: the region is still pending and the size is the engine's.
  EXPECT_EQ(engine().frameSize(), qor::Size(640, 480));
  HostFrame f = kstest::nv21(640, 480);
  MQUAD out;
  EXPECT_EQ(track(f, out), 0);
  // Exactly the region, without the outward push, which proves that none of the refused records
  // was taken as the first frame.
  EXPECT_TRUE(same(out, rect(100, 100, 200, 200)));
}

TEST_F(Interface, EmptyFrameIsReportedAsSuch) {
  make();
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  HostFrame f = kstest::nv21(640, 480);
  f.rec.width = 0;
  // Opened just before the call, so the first captured line belongs to the refused frame.
  qortest::LogCapture log;
  MQUAD out;
  EXPECT_EQ(track(f, out), 2);
  ASSERT_FALSE(log.texts().empty());
  EXPECT_EQ(log.texts()[0], "Error: Incorrect size of input array (Empty frame buffer)");
}

// Records the previous work image the step sees.
bool keepPrevious(kst::Engine& e, qor::Quad&, void* user) {
  // Copies the pixels, because the test looks at them after the frame is finished.
  e.previousWork().copyTo(*static_cast<qor::Mat*>(user));
  return true;
}

TEST_F(Interface, SizeChangeCarriesTheTargetOver) {
  make(640, 480);
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  // Dark bands at the top and bottom, outside what a centred 640x360 view sees.
  HostFrame f = kstest::nv21(640, 480, [](int, int y) { return uint8_t(y < 60 || y >= 420 ? 50 : 200); });
  MQUAD out;
  ASSERT_EQ(track(f, out), 0);

  // Out of range: refused, nothing carried.
  HostFrame tiny = kstest::nv21(100, 100);
  // 100x100 is below the smallest frame of 320x240.
  EXPECT_EQ(track(tiny, out), 2);
  EXPECT_EQ(engine().frameSize(), qor::Size(640, 480));
  EXPECT_EQ(engine().storedQuad()[0], qor::Point2f(100, 100));

  // 640x480 to 640x360: every y moves by (360 - 480) / 2, and the previous work image becomes
  // its middle band (202 of 270 rows) stretched over the new one, so no dark row is left.
  qor::Mat prev;
  engine().overrideSteps(keepPrevious, &prev);
  HostFrame wide = kstest::nv21(640, 360, [](int, int) { return uint8_t(200); });
  EXPECT_EQ(track(wide, out), 0);
  EXPECT_EQ(engine().frameSize(), qor::Size(640, 360));
  EXPECT_EQ(engine().workSize(), qor::Size(480, 270));
  // 100 + (360 - 480) / 2 = 40, and below 300 - 60 = 240. The widths are equal, so x does not
  // move.
  EXPECT_EQ(engine().storedQuad()[0], qor::Point2f(100, 40));
  EXPECT_EQ(engine().storedQuad()[2], qor::Point2f(300, 240));
  // The report starts from the carried corners too (pushed 2 px outward), not from a filter
  // still at the old size's.
  EXPECT_TRUE(same(out, MQUAD{99, 39, 301, 39, 301, 241, 99, 241}))
      << out.x0 << "," << out.y0 << " " << out.x2 << "," << out.y2;
  // The previous image already has the new work size when the step runs, so the two images can be
  // compared.
  ASSERT_EQ(prev.size(), qor::Size(480, 270));
  int darkest = 255;
  for (int y = 0; y < prev.rows; ++y)
    for (int x = 0; x < prev.cols; ++x) darkest = std::min(darkest, int(prev.at<uint8_t>(y, x)));
  // The 50s fill rows 0 to 59 and 420 to 479, while the 640x360 view covers rows 60 to 419. A
  // wrong crop would bring in darker pixels.
  EXPECT_EQ(darkest, 200);

  // And back: the wide image is squeezed into rows 34 to 235 of the narrow one, zero around.
  HostFrame narrow = kstest::nv21(640, 480);
  // keepPrevious is still installed, so this frame replaces the contents of prev.
  EXPECT_EQ(track(narrow, out), 0);
  EXPECT_EQ(engine().storedQuad()[0], qor::Point2f(100, 100));
  ASSERT_EQ(prev.size(), qor::Size(360, 270));
  // 202 rows centred in 270 leave (270 - 202) / 2 = 34 empty ones on each side; rows 33 and 236
  // are the nearest empty ones.
  EXPECT_EQ(prev.at<uint8_t>(33, 180), 0);
  EXPECT_EQ(prev.at<uint8_t>(34, 180), 200);
  EXPECT_EQ(prev.at<uint8_t>(235, 180), 200);
  EXPECT_EQ(prev.at<uint8_t>(236, 180), 0);
}

TEST_F(Interface, ResultMapping) {
  make();
  // Every code of the library's list, and values beside it.
  const int expected[37] = {5, 5, 4, 2, 5, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 5, 2,
                            2, 2, 2, 2, 3, 3, 3, 2, 5, 5, 5, 4097, 4096, 4104, 5, 5, 3, 5};
  kst::Engine* e = &engine();
  for (int code = -1000; code <= -964; ++code) {
    // The function run does nothing but set the code, so the result comes from the code alone.
    EXPECT_EQ(kst::runFunc("test", &e, [&](kst::Engine*) { qor::setErrorCode(code); }, true, true),
              expected[code + 1000])
        << code;
  }
  // Values outside the list give 1, even -1001 and -963 right beside its ends; only 0 means
  // success.
  for (int code : {0, 7, -963, -1001}) {
    const MRESULT r = kst::runFunc("test", &e, [&](kst::Engine*) { qor::setErrorCode(code); }, true, true);
    EXPECT_EQ(r, code == 0 ? 0 : 1) << code;
  }
}

TEST_F(Interface, VersionRecord) {
  const TLKST_VERSION* v = Tolvane_Kestrune_GetVersion();
  ASSERT_NE(v, nullptr);
  // Repeated calls return the same record, not a new one each time.
  EXPECT_EQ(v, Tolvane_Kestrune_GetVersion());
  EXPECT_EQ(v->codebase, 0);
  EXPECT_EQ(v->major, 1);
  EXPECT_EQ(v->minor, 0);
  EXPECT_EQ(v->build, 4);
  EXPECT_STREQ(v->version, "Tolvane_Kestrune_1.0.12021.4 (Dec 14 2016 15:20:38)");
  EXPECT_STREQ(v->buildDate, "12/14/2016");
  ASSERT_NE(v->notice, nullptr);
}

TEST_F(Interface, RegionAllocatesNothing) {
  make();
  // Starts counting after make(), so the engine's own memory is left out.
  qortest::AllocSpy spy;
  EXPECT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 200, 200)), 0);
  // A crossed order, so the reordering is covered as well.
  EXPECT_EQ(TLKST_SetTrackingRegion(engine_, {100, 100, 300, 300, 300, 100, 100, 300}), 0);
  EXPECT_EQ(spy.allocations(), 0);
}

TEST_F(Interface, StateStaysBounded) {
  make(320, 240);
  ASSERT_EQ(TLKST_SetTrackingRegion(engine_, rect(100, 100, 100, 100)), 0);
  HostFrame f = kstest::nv21(320, 240);
  MQUAD out;
  for (int i = 0; i < 2001; ++i) ASSERT_EQ(track(f, out), 0);
  // -1 after the start, then one less per frame: -2001 passed -2000 and came back to -1000.
  EXPECT_EQ(engine().state(), -1000);
  engine().overrideSteps(loseEveryFrame, nullptr);
  // The first loss takes the state to 1 and each further one adds 1, so the 2001st would pass 2000
  // and comes back to 1000, the mirror image of the run above.
  for (int i = 0; i < 2001; ++i) ASSERT_EQ(track(f, out), 5);
  EXPECT_EQ(engine().state(), 1000);
}

TEST_F(Interface, TwoHostThreadsEachGetTheirOwnCodes) {
  make(320, 240);
  // Collects the messages of the several thousand calls that are refused on purpose.
  qortest::LogCapture quiet;
  const int kCalls = 5000;
  // Raised from both threads, hence atomic; it is read after both have been joined.
  std::atomic<int> wrong{0};
  std::thread setter([&] {
    for (int i = 0; i < kCalls; ++i) {
      const bool good = i % 2 == 0;
      // 300 + 100 = 400 lies outside the 320-pixel frame, so every second call is refused and
      // drops the target.
      const MRESULT r = TLKST_SetTrackingRegion(engine_, good ? rect(50, 50, 100, 100) : rect(300, 50, 100, 100));
      if (r != (good ? 0 : 2)) ++wrong;
    }
  });
  std::thread tracker([&] {
    HostFrame f = kstest::nv21(320, 240);
    for (int i = 0; i < kCalls; ++i) {
      MQUAD out;
      const bool good = i % 3 != 0;
      const MRESULT r = TLKST_Tracking(engine_, &f.rec, good ? &out : nullptr, nullptr, nullptr);
      // A proper tracking call may get 5, since the other thread may just have dropped the target.
      // A null result gives 2 whatever that thread is doing.
      if (good ? (r != 0 && r != 5) : r != 2) ++wrong;
      // Counts a success with zero corners and a loss with corners left in. Either would mean that
      // the code and the result do not belong to the same call.
      if (good && (r == 0) == same(out, kZero)) ++wrong;
    }
  });
  setter.join();
  tracker.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
