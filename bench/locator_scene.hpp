// Input of the locator's benchmark and ARM driver: the first frame of the static evaluation
// scenario (a bordered colour poster, turned and tilted, before a textured background of other
// hues) as 1280x720 NV21, its grey plane, and the region a host would give (the true corners
// moved by 6 pixels).
#pragma once

#include "quad.hpp"
#include "quv/core/core.hpp"
#include "quv/fourcc/fourcc.hpp"
#include "quv/test/scene_scenario.hpp"

namespace locatorscene {

const int kWidth = 1280, kHeight = 720;

struct Frame {
  qortest::scene::Frame frame;
  TLVLOFFSCREEN rec;
  qor::FourccBuffer buffer;
  qor::Mat greyStore, grey;
  qor::Quad region;

  explicit Frame(const qortest::scene::ScenarioScene& scene)
      : frame(scene.frame(0, kWidth, kHeight, qortest::scene::Layout::NV21)),
        rec(qortest::scene::offscreen(frame)),
        buffer(rec) {
    grey = qor::grayPlane0(buffer, greyStore);
    qortest::scene::RegionEvent e;
    e.kind = qortest::scene::RegionKind::Rough;
    e.offset = 6;
    const qortest::scene::Corners c = scene.region(e, kWidth, kHeight);
    for (int i = 0; i < 4; ++i) region[i] = qor::Point2f(float(c[i].x), float(c[i].y));
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

inline Frame* makeFrame() {
  const qortest::scene::ScenarioScene scene(qortest::scene::scenarioByName("S1"));
  return new Frame(scene);
}

}  // namespace locatorscene
