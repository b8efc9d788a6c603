// The exported calls when allocations fail: every failure is reported, nothing leaks, and the
// next call starts clean.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine.hpp"
#include "host_frame.hpp"
#include "quv/mempool/mempool.h"
#include "quv/test/alloc_spy.hpp"
#include "tolvane_kestrune.h"

namespace {

MQUAD square() { return MQUAD{100, 100, 300, 100, 300, 300, 100, 300}; }

bool keepFrame(kst::Engine&, qor::Quad&, void*) { return true; }

// Fails the allocations of one Initial in turn, each on a fresh spy over the fallback, until one
// Initial succeeds; returns how many failed.
int failInitialInTurn(qortest::Fallback fallback) {
  for (int n = 1;; ++n) {
    qortest::AllocSpy spy(fallback);
    spy.failNth(n);
    void* engine = &engine;
    const MRESULT r = TLKST_Initial(nullptr, &engine, 640, 480);
    if (spy.failures() == 0) {
      EXPECT_EQ(r, 0);
      EXPECT_NE(engine, nullptr);
      EXPECT_EQ(TLKST_Uninitial(&engine), 0);
      EXPECT_TRUE(spy.balanced());
      return n - 1;
    }
    EXPECT_EQ(r, 4) << "allocation " << n;
    EXPECT_EQ(engine, nullptr) << "allocation " << n;
    EXPECT_EQ(kst::Engine::registered(), nullptr);
    EXPECT_TRUE(spy.balanced()) << "allocation " << n;
  }
}

TEST(InterfaceAllocation, EveryFailedAllocationOfInitialGivesNoMemory) {
  EXPECT_GE(failInitialInTurn(qortest::Fallback::system()), 1);
  std::vector<uint8_t> buffer(1 << 20);
  MHandle pool = MMemMgrCreate(buffer.data(), MLong(buffer.size()));
  const MLong wholly = GetMaxAllocMemSize(pool);
  EXPECT_GE(failInitialInTurn(qortest::Fallback::pool(pool)), 1);
  EXPECT_EQ(GetMaxAllocMemSize(pool), wholly);
  // A plain Initial works afterwards.
  void* engine = nullptr;
  ASSERT_EQ(TLKST_Initial(nullptr, &engine, 640, 480), 0);
  EXPECT_EQ(TLKST_Uninitial(&engine), 0);
}

TEST(InterfaceAllocation, FailedFrameAllocationsLoseOnlyThatFrame) {
  void* engine = nullptr;
  ASSERT_EQ(TLKST_Initial(nullptr, &engine, 640, 480), 0);
  static_cast<kst::Engine*>(engine)->overrideSteps(keepFrame, nullptr);
  kstest::HostFrame f = kstest::nv21(640, 480);
  MQUAD out;
  ASSERT_EQ(TLKST_SetTrackingRegion(engine, square()), 0);
  ASSERT_EQ(TLKST_Tracking(engine, &f.rec, &out, nullptr, nullptr), 0);
  // A size change allocates a rebuilt previous image and new work images: fail each in turn.
  kstest::HostFrame wide = kstest::nv21(640, 360);
  for (int n = 1;; ++n) {
    bool failed;
    {
      qortest::AllocSpy spy;
      spy.failNth(n);
      const MRESULT r = TLKST_Tracking(engine, &(n % 2 ? wide : f).rec, &out, nullptr, nullptr);
      failed = spy.failures() > 0;
      if (failed) {
        EXPECT_EQ(r, 4) << "allocation " << n;
        const MQUAD zero = {};
        EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
      }
    }
    // The engine keeps working, at whatever size it now holds.
    const kstest::HostFrame& next = static_cast<kst::Engine*>(engine)->frameSize().height == 360 ? wide : f;
    ASSERT_EQ(TLKST_Tracking(engine, &next.rec, &out, nullptr, nullptr), 0) << "after allocation " << n;
    if (!failed) break;
  }
  EXPECT_EQ(TLKST_Uninitial(&engine), 0);
}

}  // namespace
