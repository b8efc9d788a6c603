// Rendered scenarios through the exported calls: an engine as a host drives it, the scenario's
// region events, one observation per frame, and the truths of the same frames for the metrics.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "quv/base/numeric.hpp"
#include "quv/base/saturate.hpp"
#include "quv/test/scene_frame.hpp"
#include "quv/test/scene_metrics.hpp"
#include "quv/test/scene_scenario.hpp"
#include "kestrune/tracker.h"

namespace kstest {

namespace sc = qortest::scene;

// The builds in which a frame costs many times its native time: the sanitizers, and the ARM build,
// which runs under qemu-arm. Long sequences have a short form there.
#if defined(__arm__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

// Render bands at once; the frames do not depend on it.
constexpr int kRenderThreads = 4;

inline MQUAD quadRecord(const sc::Corners& c) {
  MQUAD q;
  MLong* v = &q.x0;
  for (int i = 0; i < 4; ++i) {
    v[2 * i] = MLong(qor::roundHalfAway(c[size_t(i)].x));
    v[2 * i + 1] = MLong(qor::roundHalfAway(c[size_t(i)].y));
  }
  return q;
}

inline sc::Corners cornersOf(const MQUAD& q) {
  const MLong* v = &q.x0;
  sc::Corners c;
  for (int i = 0; i < 4; ++i) c[size_t(i)] = sc::Point2{double(v[2 * i]), double(v[2 * i + 1])};
  return c;
}

inline bool isZero(const MQUAD& q) {
  const MQUAD zero = {};
  return std::memcmp(&q, &zero, sizeof q) == 0;
}

// One engine, created and destroyed with the object; every Tracking call is observed.
class HostEngine {
 public:
  HostEngine(int width, int height, MHandle pool = nullptr) {
    EXPECT_EQ(TLKST_Initial(pool, &handle_, width, height), 0);
  }
  ~HostEngine() { TLKST_Uninitial(&handle_); }
  HostEngine(const HostEngine&) = delete;
  HostEngine& operator=(const HostEngine&) = delete;

  void* handle() const { return handle_; }
  // The result is noted on the observation of the next frame.
  MRESULT set(const sc::Corners& region) {
    pendingSet_ = TLKST_SetTrackingRegion(handle_, quadRecord(region));
    return pendingSet_;
  }
  const sc::Observation& track(sc::Frame& frame) {
    TLVLOFFSCREEN rec = sc::offscreen(frame);
    MQUAD out;
    std::memset(&out, 0x5A, sizeof out);
    sc::Observation o;
    o.setResult = pendingSet_;
    pendingSet_ = -1;
    o.result = TLKST_Tracking(handle_, &rec, &out, nullptr, nullptr);
    o.reported = cornersOf(out);
    // The record is all zero exactly when the frame is not tracked.
    EXPECT_EQ(isZero(out), o.result != 0) << "frame " << obs.size() << " result " << o.result;
    obs.push_back(o);
    return obs.back();
  }

  std::vector<sc::Observation> obs;

 private:
  void* handle_ = nullptr;
  int pendingSet_ = -1;
};

// Frames [from, to) of a scenario and their truths.
struct SceneRun {
  std::vector<sc::FrameTruth> truth;
  std::vector<sc::Observation> obs;
  std::vector<sc::FrameScore> scores() const { return sc::scoreFrames(truth, obs); }
};

// Runs frames [from, to) of the scene on a new engine; frame 0 has the base size. The scenario's
// region events in that stretch are made before their frames; a run from a later frame starts
// with the true region there. eachFrame(t, engine) is called before frame t when given.
template <typename EachFrame>
SceneRun runScene(sc::ScenarioScene& scene, int from, int to, int baseWidth, int baseHeight, EachFrame eachFrame) {
  scene.setThreads(kRenderThreads);
  qor::theRNG() = qor::RNG();
  SceneRun run;
  const std::vector<sc::FrameTruth> all = scene.truths(baseWidth, baseHeight);
  run.truth.assign(all.begin() + from, all.begin() + to);
  int w, h;
  scene.frameSize(from, w, h, baseWidth, baseHeight);
  HostEngine engine(w, h);
  const std::vector<sc::RegionEvent>& events = scene.scenario().regions;
  if (from > 0 && std::none_of(events.begin(), events.end(), [&](const sc::RegionEvent& e) { return e.frame == from; })) {
    sc::RegionEvent start;
    start.frame = from;
    start.target = scene.followed(from);
    engine.set(scene.region(start, w, h));
  }
  for (int t = from; t < to; ++t) {
    scene.frameSize(t, w, h, baseWidth, baseHeight);
    for (const sc::RegionEvent& e : events)
      if (e.frame == t) engine.set(scene.region(e, w, h));
    eachFrame(t, engine);
    sc::Frame f = scene.frame(t, w, h, scene.scenario().layout);
    engine.track(f);
  }
  run.obs = engine.obs;
  return run;
}

inline SceneRun runScene(sc::ScenarioScene& scene, int from, int to, int baseWidth, int baseHeight) {
  return runScene(scene, from, to, baseWidth, baseHeight, [](int, HostEngine&) {});
}

// The exact checks of the protocol on a sequence: none may fail.
inline void expectProtocol(const std::vector<sc::Observation>& obs, const char* what) {
  for (const sc::Violation& v : sc::protocolViolations(obs)) ADD_FAILURE() << what << " frame " << v.frame << ": " << v.rule;
}

}  // namespace kstest
