// Inputs of the keyframe workers' benchmark and ARM driver: a rendered 480 x 270 work image of a
// textured 160-pixel target, a full store of opt.map.max_kf keyframes of it, and new views of the
// same target that the adder takes.
#pragma once

#include <vector>

#include "../src/test/map_access.hpp"
#include "../src/test/work_scene.hpp"
#include "map.hpp"
#include "parameters.hpp"

namespace workersscene {

struct Scene {
  kstest::SceneSpec spec;
  qor::Mat image;
  std::vector<qor::Quad> views;
  std::vector<qor::Mat> viewImages;

  // Each view moves the target's corners by up to 20 pixels, each differently.
  explicit Scene(int nViews) : image(kstest::renderScene(spec)) {
    for (int i = 0; i < nViews; ++i) {
      kstest::SceneSpec s = spec;
      for (int k = 0; k < 4; ++k)
        s.quad[k] = qor::Point2f(spec.quad[k].x + float((i * 37 + k * 11) % 41 - 20),
                                 spec.quad[k].y + float((i * 23 + k * 29) % 41 - 20));
      views.push_back(s.quad);
      viewImages.push_back(kstest::renderScene(s));
    }
  }

  // The target's start on the front view, then copies of its keyframe (as later keyframes) up to
  // a full store, the first one current.
  void fill(kst::QuadMap& map) const {
    map.reset();
    map.init(image, spec.quad, false);
    const kst::KeyFramePtr first = map.keyFrameAt(0);
    for (int i = 1; i < kst::opt.map.max_kf; ++i) {
      kst::KeyFramePtr kf = kst::KeyFramePtr::make();
      *kf = *first;
      kf->isFirst = false;
      kst::QuadMapAccess::store(map).push_back(kf);
      map.updatePairDistances(i);
    }
  }
};

}  // namespace workersscene
