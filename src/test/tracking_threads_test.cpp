// Two host threads share one engine on a rendered sequence, with the keyframe workers on their
// own threads: frames from both in the order they take them, a new region now and then. Meant for
// the thread-sanitizer build as much as for the others: no report, and every quad is zero exactly
// when its result is not 0.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "map.hpp"
#include "quv/test/log_capture.hpp"
#include "scene_runs.hpp"

namespace {

using namespace kstest;

const int kW = 320, kH = 240;

TEST(TrackingThreads, TwoHostThreadsShareOneEngine) {
  kst::QuadMap::setSynchronousWorkers(false);
  qortest::LogCapture quiet;
  const int frames = kSlowBuild ? 48 : 120;
  sc::ScenarioScene scene(sc::scenarioByName("S2"));
  scene.setThreads(kRenderThreads);
  std::vector<sc::Frame> rendered;
  std::vector<TLVLOFFSCREEN> records;
  std::vector<MQUAD> regions;
  for (int t = 0; t < frames; ++t) {
    rendered.push_back(scene.frame(t, kW, kH, sc::Layout::NV21));
    sc::RegionEvent e;
    e.frame = t;
    regions.push_back(quadRecord(scene.region(e, kW, kH)));
  }
  for (sc::Frame& f : rendered) records.push_back(sc::offscreen(f));

  void* engine = nullptr;
  ASSERT_EQ(TLKST_Initial(nullptr, &engine, kW, kH), 0);
  ASSERT_EQ(TLKST_SetTrackingRegion(engine, regions[0]), 0);
  std::atomic<int> next{0}, tracked{0}, inconsistent{0}, unexpected{0};
  auto host = [&](bool setter) {
    for (int t; (t = next.fetch_add(1)) < frames;) {
      // Now and then a new region, on the frame this thread is about to hand in.
      if (setter && t % 16 == 15 && TLKST_SetTrackingRegion(engine, regions[size_t(t)]) != 0) ++unexpected;
      MQUAD out;
      std::memset(&out, 0x5A, sizeof out);
      const MRESULT r = TLKST_Tracking(engine, &records[size_t(t)], &out, nullptr, nullptr);
      if (r == 0) ++tracked;
      if (r != 0 && r != 5) ++unexpected;
      if (isZero(out) != (r != 0)) ++inconsistent;
    }
  };
  std::thread a(host, true), b(host, false);
  a.join();
  b.join();
  EXPECT_EQ(TLKST_Uninitial(&engine), 0);
  EXPECT_EQ(inconsistent.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
  // The frames come nearly in order: most are followed.
  EXPECT_GT(tracked.load(), frames / 2);
}

}  // namespace
