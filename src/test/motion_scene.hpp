// Frames for the motion components: a rendered work scene seen again after a known similarity of
// the whole view (a camera turned, moved and brought nearer), and a keyframe map started on the
// first view. Shared by the tracker's tests, its benchmark and its ARM driver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>

#include "corner_filter.hpp"
#include "kltracker.hpp"
#include "map.hpp"
#include "map_access.hpp"
#include "motion_estimator.hpp"
#include "orb_matcher.hpp"
#include "parameters.hpp"
#include "quad.hpp"
#include "quv/base/numeric.hpp"
#include "quv/base/error.hpp"
#include "quv/core/mat.hpp"
#include "quv/test/alloc_spy.hpp"
#include "work_scene.hpp"

namespace kstest {

// Turns by angle degrees and scales about centre, then shifts.
struct Similarity {
  double angle = 0, scale = 1, tx = 0, ty = 0;
  double cx = 0, cy = 0;

  scene::Homography homography() const {
    const double a = angle * 3.14159265358979323846 / 180.0;
    const double c = scale * std::cos(a), s = scale * std::sin(a);
    scene::Homography h;
    h.m[0] = c, h.m[1] = -s, h.m[2] = cx + tx - c * cx + s * cy;
    h.m[3] = s, h.m[4] = c, h.m[5] = cy + ty - s * cx - c * cy;
    return h;
  }
  qor::Quad apply(const qor::Quad& q) const {
    const scene::Homography h = homography();
    qor::Quad r;
    for (int i = 0; i < 4; ++i) {
      double x, y;
      h.map(q[i].x, q[i].y, x, y);
      r[i] = qor::Point2f(float(x), float(y));
    }
    return r;
  }
};

// The scene of spec without noise, as the renderer's texture.
inline scene::Texture sceneTexture(SceneSpec spec) {
  spec.noiseSigma = 0;
  const qor::Mat m = renderScene(spec);
  scene::Texture t(m.cols, m.rows);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) t.at(x, y) = m.ptr<qor::uchar>(y)[x];
  return t;
}

// The view of spec moved by s, with spec's noise drawn from noiseSeed; outside the first view its
// edge pixels repeat.
inline qor::Mat renderMoved(const SceneSpec& spec, const Similarity& s, uint64_t noiseSeed) {
  const scene::Texture world = sceneTexture(spec);
  scene::RenderOptions o;
  o.background = &world;
  o.noiseSigma = spec.noiseSigma;
  o.noiseSeed = noiseSeed;
  return scene::toMat(scene::render(world, s.homography(), spec.width, spec.height, o));
}

// FNV-1a over the bytes of results, to compare runs and builds.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void add(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <typename T>
  void add(const T& v) {
    add(&v, sizeof v);
  }
};

inline double maxCornerError(const qor::Quad& a, const qor::Quad& b) {
  double e = 0;
  for (int i = 0; i < 4; ++i) e = std::fmax(e, std::hypot(double(a[i].x) - b[i].x, double(a[i].y) - b[i].y));
  return e;
}

// A map started for the target of image at quad, with the process generator reseeded first so
// that the reference scores do not depend on what ran before.
inline bool startMap(kst::QuadMap& map, const qor::Mat& image, const qor::Quad& quad) {
  qor::theRNG() = qor::RNG();
  map.reset();
  return map.init(image, quad, false);
}

// The motion components bound as an engine binds them, on a 120-pixel target: a steady frame
// (turned 2 degrees, scaled 1.02, shifted (4, -3)) and a relocalisation frame (turned 20 degrees,
// scaled 1.3, shifted (8, -5)) after the first view, which started the map.
struct MotionRig {
  SceneSpec spec;
  Similarity steadyMotion, turnedMotion;
  qor::Mat first, steady, turned;
  // The engine's current work image, which the estimator verifies in.
  qor::Mat work;
  kst::QuadMap map;
  kst::MotionEstimator motion;
  kst::QuadKalman kalman;
  kst::KLTracker klt;
  kst::OrbMatcher orb;
  bool lowContrast = false;
  int state = -1;
  bool started = false;

  MotionRig() {
    kst::loadParameters("parameters.ini");
    spec.quad = qor::Quad(180, 75, 120, 120);
    steadyMotion = Similarity{2, 1.02, 4, -3, 240, 135};
    turnedMotion = Similarity{20, 1.3, 8, -5, 240, 135};
    first = renderScene(spec);
    steady = renderMoved(spec, steadyMotion, 2);
    turned = renderMoved(spec, turnedMotion, 3);
    started = startMap(map, first, spec.quad);
    kalman.init(spec.quad);
    motion.bind(map, work, lowContrast);
    orb.configure(map, motion);
    klt.bind(kst::KLTracker::Binding{&map, &motion, &kalman, &state, &MotionRig::fallback, this});
  }
  MotionRig(const MotionRig&) = delete;
  MotionRig& operator=(const MotionRig&) = delete;

  static bool fallback(void* user, qor::Quad& q) {
    MotionRig& r = *static_cast<MotionRig*>(user);
    return r.orb.track(r.work, q, -1);
  }
  // The flow from the first view to the steady frame.
  bool apply(qor::Quad& q) {
    work = steady;
    return klt.apply(first, steady, q);
  }
  // The relocaliser on the turned frame.
  bool relocalise(qor::Quad& q, int lost) {
    work = turned;
    return orb.track(turned, q, lost);
  }
};

// Fails each allocation of one call in turn, until a call runs without a failure. call(arm) sets up
// its objects, calls arm() to start failing, then makes the call and returns its result; it must
// report the failure (false, or the no-memory failure), free all it took, and let go of the
// keyframe kf (a writer then takes its lock).
template <typename Call>
void failEachAllocation(kst::QuadMap& map, const kst::KeyFramePtr& kf, Call call) {
  int failed = 0;
  for (int n = 1;; ++n) {
    qortest::AllocSpy spy;
    bool ok = false, threw = false;
    try {
      ok = call([&] { spy.failNth(n); });
    } catch (const qor::Failure& f) {
      threw = true;
      EXPECT_EQ(f.code, qor::ERR_NO_MEMORY);
    }
    qor::getAndResetErrorCode();
    EXPECT_TRUE(spy.balanced()) << "allocation " << n;
    auto writer = std::async(std::launch::async, [&] { kst::QuadMapAccess::setCurrent(map, kf); });
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "allocation " << n;
    if (spy.failures() == 0) {
      EXPECT_TRUE(ok);
      break;
    }
    EXPECT_TRUE(threw || !ok) << "allocation " << n;
    ++failed;
  }
  EXPECT_GT(failed, 10);
}

}  // namespace kstest

