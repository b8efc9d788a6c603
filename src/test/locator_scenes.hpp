// First frames of the evaluation scenarios for the locator's tests: a frame in any camera layout
// with its grey plane (as the engine makes it), the true corners of the target, and the region a
// host would give.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "quad.hpp"
#include "quv/base/error.hpp"
#include "quv/fourcc/fourcc.hpp"
#include "quv/test/log_capture.hpp"
#include "quv/test/scene_scenario.hpp"

namespace kstest {

namespace sc = qortest::scene;

inline qor::Quad toQuad(const sc::Corners& c) {
  qor::Quad q;
  for (int i = 0; i < 4; ++i) q[i] = qor::Point2f(float(c[i].x), float(c[i].y));
  return q;
}

// Frame t of a scenario at width x height; the region is the truth moved by offset pixels in the
// scene's seeded directions (the truth itself for 0).
struct SceneFrame {
  sc::Frame frame;
  TLVLOFFSCREEN rec;
  qor::FourccBuffer buffer;
  qor::Mat greyStore, grey;
  qor::Quad truth, region;

  SceneFrame(const sc::Scenario& s, int t, int width, int height, sc::Layout layout, double offset)
      : SceneFrame(sc::ScenarioScene(s), t, width, height, layout, offset) {}
  SceneFrame(const SceneFrame&) = delete;
  SceneFrame& operator=(const SceneFrame&) = delete;

 private:
  SceneFrame(const sc::ScenarioScene& scene, int t, int width, int height, sc::Layout layout, double offset)
      : frame(scene.frame(t, width, height, layout)), rec(sc::offscreen(frame)), buffer(rec) {
    grey = qor::grayPlane0(buffer, greyStore);
    truth = toQuad(scene.truth(t, width, height).target.corners);
    sc::RegionEvent e;
    e.frame = t;
    e.kind = offset > 0 ? sc::RegionKind::Rough : sc::RegionKind::Truth;
    e.offset = offset;
    region = toQuad(scene.region(e, width, height));
  }
};

inline bool sameCorners(const qor::Quad& a, const qor::Quad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline double cornerError(const qor::Quad& a, const qor::Quad& b) {
  double e = 0;
  for (int i = 0; i < 4; ++i) e = std::max(e, std::hypot(double(a[i].x) - b[i].x, double(a[i].y) - b[i].y));
  return e;
}

// What a refused call left: the pending code (cleared) and the messages logged.
struct Refusal {
  int code = 0;
  std::vector<std::string> messages;
};

template <typename F>
Refusal refusalOf(F&& fn) {
  Refusal r;
  qortest::LogCapture log;
  fn();
  r.code = qor::getAndResetErrorCode();
  const std::string head = "Error: ";
  for (const std::string& t : log.texts()) {
    const size_t open = t.find(" (");
    if (t.compare(0, head.size(), head) == 0 && open != std::string::npos && t.back() == ')')
      r.messages.push_back(t.substr(open + 2, t.size() - open - 3));
  }
  return r;
}

}  // namespace kstest
