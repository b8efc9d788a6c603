// The tracker end to end on rendered sequences, through the exported calls with the keyframe
// workers inline: a still target, similarity motion, a target leaving and coming back, targets
// and regions it must refuse, frames of any content, and a frame size change. The protocol's
// exact checks hold on every sequence. Thresholds stated for 1280 x 720 scale with the short side.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "map.hpp"
#include "quv/test/log_capture.hpp"
#include "scene_runs.hpp"

namespace {

using namespace kstest;

const int kW = 640, kH = 360;

struct TrackingScenes : testing::Test {
  void SetUp() override { kst::QuadMap::setSynchronousWorkers(true); }
  void TearDown() override { kst::QuadMap::setSynchronousWorkers(false); }
  // The tracker logs every lost frame.
  qortest::LogCapture log;
};

int count(const std::vector<sc::FrameScore>& s, sc::Label label) {
  return int(std::count_if(s.begin(), s.end(), [&](const sc::FrameScore& f) { return f.label == label; }));
}

TEST_F(TrackingScenes, StillTargetHoldsStillAndIsPushedOnTheSecondFrame) {
  sc::ScenarioScene scene(sc::scenarioByName("S1"));
  const SceneRun run = runScene(scene, 0, kSlowBuild ? 24 : 60, kW, kH);
  const std::vector<sc::FrameScore> s = run.scores();
  for (const sc::FrameScore& f : s) EXPECT_EQ(f.result, 0) << "frame " << f.frame;
  const sc::Jitter j = sc::jitter(run.truth, run.obs);
  EXPECT_GT(j.frames, 0);
  EXPECT_LE(j.rms, 0.5 * s[0].scale);
  EXPECT_EQ(sc::precision(s, 5), 1.0);
  // The first frame reports the measurement; the second the same corners pushed 2 px outward.
  EXPECT_TRUE(sc::pushViolations(run.obs).empty());
  expectProtocol(run.obs, "S1");
}

TEST_F(TrackingScenes, SimilarityMotionIsFollowed) {
  sc::ScenarioScene scene(sc::scenarioByName("S2"));
  const SceneRun run = runScene(scene, 0, kSlowBuild ? 60 : 300, kW, kH);
  const std::vector<sc::FrameScore> s = run.scores();
  EXPECT_GE(sc::precision(s, 10), 0.95);
  EXPECT_EQ(sc::wrongLocks(s), 0);
  expectProtocol(run.obs, "S2");
}

// The re-acquisition latency: frames from the first should-track frame after a should-lose
// stretch to the first frame with result 0 and an error within 5 px (scaled); none while the
// target is away from the third frame of a stretch on.
TEST_F(TrackingScenes, TargetLeavingAndComingBackIsLostThenRefound) {
  sc::ScenarioScene scene(sc::scenarioByName("S10"));
  const SceneRun run = runScene(scene, 0, 220, kW, kH);
  const std::vector<sc::FrameScore> s = run.scores();
  ASSERT_GT(count(s, sc::Label::ShouldLose), 20);
  for (size_t t = 2; t < s.size(); ++t) {
    if (s[t].label == sc::Label::ShouldLose && s[t - 1].label == sc::Label::ShouldLose &&
        s[t - 2].label == sc::Label::ShouldLose) {
      EXPECT_NE(s[t].result, 0) << "frame " << t;
    }
  }
  const std::vector<sc::Reacquisition> r = sc::reacquisitions(s);
  ASSERT_EQ(r.size(), 1u);
  size_t back = size_t(r[0].returned);
  while (back < s.size() && s[back].label != sc::Label::ShouldTrack) ++back;
  ASSERT_LT(back, s.size());
  ASSERT_GE(r[0].found, 0);
  EXPECT_LE(r[0].found - int(back), 10) << "back at " << back << ", found at " << r[0].found;
  EXPECT_EQ(sc::wrongLocks(s), 0);
  expectProtocol(run.obs, "S10");
}

// A target the locator refuses: the first frame and every later one give 5 until a new region.
TEST_F(TrackingScenes, RefusedTargetStaysLostUntilANewRegion) {
  sc::ScenarioScene scene(sc::scenarioByName("S12b"));
  const SceneRun run = runScene(scene, 0, 6, kW, kH);
  for (const sc::Observation& o : run.obs) EXPECT_EQ(o.result, 5);
  const std::vector<std::string> texts = log.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("(rejected as foreground and background are similar)") != std::string::npos;
  }));
  expectProtocol(run.obs, "S12b");
}

// The five refused regions, each with its message, then the true one. At 1280 x 720, the
// scenario's size: on smaller frames its disproportional region is also too small.
TEST_F(TrackingScenes, RefusedRegionsLeaveNothingToTrackUntilATrueOne) {
  const sc::Scenario& s = sc::scenarioByName("S12e");
  sc::ScenarioScene scene(s);
  scene.setThreads(kRenderThreads);
  const int w = s.width, h = s.height;
  const char* messages[5] = {"Input region is out of image", "No convex region is found", "Input region is too small",
                             "One edge is too short", "The edges are disproportional"};
  ASSERT_EQ(s.regions.size(), 6u);
  sc::Frame still = scene.frame(0, w, h, s.layout);
  HostEngine engine(w, h);
  for (int k = 0; k < 5; ++k) {
    log.clear();
    EXPECT_EQ(engine.set(scene.region(s.regions[size_t(k)], w, h)), 2) << messages[k];
    const std::vector<std::string> texts = log.texts();
    ASSERT_FALSE(texts.empty()) << messages[k];
    EXPECT_NE(texts[0].find(messages[k]), std::string::npos) << texts[0];
    EXPECT_EQ(engine.track(still).result, 5);
    EXPECT_EQ(engine.track(still).result, 5);
  }
  const int start = s.regions[5].frame;
  EXPECT_EQ(engine.set(scene.region(s.regions[5], w, h)), 0);
  for (int t = start; t < start + 3; ++t) {
    sc::Frame f = scene.frame(t, w, h, s.layout);
    EXPECT_EQ(engine.track(f).result, 0) << "frame " << t;
  }
  expectProtocol(engine.obs, "S12e");
}

// Whether a reported quad is one a host can use: convex with the corner order of the target,
// and not far outside the frame.
bool consistent(const sc::Corners& q, const sc::Corners& target, int w, int h) {
  auto turn = [](const sc::Corners& c, size_t i) {
    const sc::Point2 &a = c[i], &b = c[(i + 1) % 4], &d = c[(i + 2) % 4];
    return (b.x - a.x) * (d.y - b.y) - (b.y - a.y) * (d.x - b.x);
  };
  const double sense = turn(target, 0) > 0 ? 1 : -1;
  for (size_t i = 0; i < 4; ++i) {
    if (!(sense * turn(q, i) > 0)) return false;
    if (q[i].x < -w || q[i].x > 2 * w || q[i].y < -h || q[i].y > 2 * h) return false;
  }
  return true;
}

// Frames of other content between frames of a followed target: each gives 0 or 5 with a
// consistent quad, and the target is followed again after them.
TEST_F(TrackingScenes, FramesOfAnyContentGiveAResultAndAConsistentQuad) {
  sc::ScenarioScene scene(sc::scenarioByName("S2"));
  scene.setThreads(kRenderThreads);
  qor::theRNG() = qor::RNG();
  sc::ScenarioScene away(sc::scenarioByName("S11"));
  away.setThreads(kRenderThreads);
  const std::vector<sc::FrameTruth> truth = scene.truths(kW, kH);

  auto rgb = [&](float (*value)(int x, int y, int c)) {
    sc::RgbImage img(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) img.row(y)[3 * x + c] = value(x, y, c);
    return img;
  };
  const sc::RgbImage noise = rgb([](int x, int y, int c) {
    return float((uint32_t(x * 3 + c + 7) * 2654435761u ^ uint32_t(y) * 40503u) >> 24);
  });
  const sc::RgbImage bars = rgb([](int x, int, int) { return float((x / 12) % 2 ? 230 : 20); });
  const sc::RgbImage black = rgb([](int, int, int) { return 0.f; });
  const sc::RgbImage grey = rgb([](int, int, int) { return 128.f; });
  const sc::RgbImage white = rgb([](int, int, int) { return 255.f; });
  struct Content {
    const char* what;
    sc::Frame frame;
  };
  std::vector<Content> contents = {
      {"noise", sc::toLayout(noise, sc::Layout::NV21)},
      {"black", sc::toLayout(black, sc::Layout::NV21)},
      {"grey", sc::toLayout(grey, sc::Layout::NV21)},
      {"white", sc::toLayout(white, sc::Layout::NV21)},
      {"bars", sc::toLayout(bars, sc::Layout::NV21)},
      {"another part of the scene", away.frame(70, kW, kH, sc::Layout::NV21)},
      {"the target elsewhere", scene.frame(150, kW, kH, sc::Layout::NV21)},
      {"noise BGR", sc::toLayout(noise, sc::Layout::BGR)},
      {"noise YUYV", sc::toLayout(noise, sc::Layout::YUYV)},
      {"bars RGBA", sc::toLayout(bars, sc::Layout::RGBA)},
  };

  HostEngine engine(kW, kH);
  engine.set(scene.region(sc::RegionEvent(), kW, kH));
  std::vector<int> frameOf;  // the scene's frame of each call, -1 for other content
  int t = 0;
  auto follow = [&](int n) {
    for (int i = 0; i < n; ++i, ++t) {
      sc::Frame f = scene.frame(t, kW, kH, sc::Layout::NV21);
      engine.track(f);
      frameOf.push_back(t);
    }
  };
  follow(4);
  for (size_t k = 0; k < contents.size(); ++k) {
    // Runs of 1, 2 and 3: the relocaliser searches the other content on the even lost frames.
    for (size_t i = 0; i <= k % 3; ++i) {
      const sc::Observation& o = engine.track(contents[k].frame);
      frameOf.push_back(-1);
      EXPECT_TRUE(o.result == 0 || o.result == 5) << contents[k].what << ": " << o.result;
      if (o.result == 0) {
        EXPECT_TRUE(consistent(o.reported, truth[0].target.corners, kW, kH)) << contents[k].what;
      }
    }
    follow(kSlowBuild ? 2 : 4);
  }
  follow(6);
  for (size_t i = 0; i < engine.obs.size(); ++i) {
    const sc::Observation& o = engine.obs[i];
    EXPECT_TRUE(o.result == 0 || o.result == 5) << "call " << i << ": " << o.result;
    if (o.result == 0) {
      EXPECT_TRUE(consistent(o.reported, truth[0].target.corners, kW, kH)) << "call " << i;
    }
  }
  // Followed again at the end: other content has no target, and any result there is allowed.
  std::vector<sc::FrameTruth> seen;
  for (int f : frameOf) seen.push_back(f >= 0 ? truth[size_t(f)] : sc::FrameTruth());
  const std::vector<sc::FrameScore> s = sc::scoreFrames(seen, engine.obs);
  for (size_t i = s.size() - 2; i < s.size(); ++i) {
    EXPECT_EQ(s[i].result, 0) << "call " << i;
    EXPECT_LE(s[i].error, 10 * s[i].scale) << "call " << i;
  }
  expectProtocol(engine.obs, "S2 with other content");
}

// The frame size halves mid-track (the same view): at most 2 lost frames, and within 5 px
// (scaled) after the change.
TEST_F(TrackingScenes, SizeChangeMidTrackKeepsTracking) {
  const sc::Scenario& s = sc::scenarioByName("S14");
  ASSERT_EQ(s.sizes.size(), 1u);
  sc::ScenarioScene scene(s);
  const int change = s.sizes[0].frame;
  const SceneRun run = runScene(scene, change - (kSlowBuild ? 8 : 20), change + (kSlowBuild ? 8 : 20), s.width, s.height);
  const std::vector<sc::FrameScore> sc = run.scores();
  int lost = 0;
  for (const sc::FrameScore& f : sc) {
    if (f.label == sc::Label::ShouldTrack && f.result != 0) ++lost;
    if (f.frame >= change && f.result == 0) {
      EXPECT_LE(f.error, 5 * f.scale) << "frame " << f.frame;
    }
  }
  EXPECT_LE(lost, 2);
  expectProtocol(run.obs, "S14");
}

}  // namespace
