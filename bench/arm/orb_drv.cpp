// ORB on rendered camera views with the tracker's two records (keyframe on 320x240, relocaliser on
// 220x165): the whole call, detection alone, description of given keypoints, the bordered pyramid
// and FAST-9 with suppression on its levels (the detection floor). Turned descriptors on a smoothed
// level and unturned ones on a prepared image, beside a loop that only loads the 512 sampled bytes
// of each point; the 7x7 smoothing of a 320x240 level.
#include <cstdio>

#include "../orb_inputs.hpp"
#include "drv.hpp"
#include "quv/core/core.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/orb.hpp"

ARMPROF_REGION(orb_get_keyframe)
ARMPROF_REGION(orb_detect_keyframe)
ARMPROF_REGION(orb_describe_keyframe)
ARMPROF_REGION(orb_pyramid_keyframe)
ARMPROF_REGION(orb_fast9_levels_keyframe)
ARMPROF_REGION(orb_get_reloc)
ARMPROF_REGION(orb_detect_reloc)
ARMPROF_REGION(orb_describe_reloc)
ARMPROF_REGION(orb_pyramid_reloc)
ARMPROF_REGION(orb_fast9_levels_reloc)
ARMPROF_REGION(orb_turned_desc)
ARMPROF_REGION(orb_unturned_desc)
ARMPROF_REGION(orb_load512)
ARMPROF_REGION(orb_blur_320x240)

namespace {

// A region's name and marks.
struct Region {
  const char* name;
  void (*mark)();
  void (*memcpyMark)();
};

#define REGION(n) Region{#n, armprof_mark_##n, armprof_mark_##n##__memcpy}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);

  const struct {
    Region get, detect, describe, pyramid, fast;
    int width, height, nfeatures, nlevels;
  } records[] = {
      {REGION(orb_get_keyframe), REGION(orb_detect_keyframe), REGION(orb_describe_keyframe),
       REGION(orb_pyramid_keyframe), REGION(orb_fast9_levels_keyframe), 320, 240, 600, 8},
      {REGION(orb_get_reloc), REGION(orb_detect_reloc), REGION(orb_describe_reloc), REGION(orb_pyramid_reloc),
       REGION(orb_fast9_levels_reloc), 220, 165, 180, 6},
  };
  for (const auto& r : records) {
    if (!drv.selected(r.get.name) && !drv.selected(r.detect.name) && !drv.selected(r.describe.name) &&
        !drv.selected(r.pyramid.name) && !drv.selected(r.fast.name))
      continue;
    const qor::Mat img = orbinputs::view(r.width, r.height);
    const qor::ORB orb = orbinputs::record(r.nfeatures, r.nlevels);
    const long px = long(r.width) * r.height;
    qor::KeyPointList kps, found;
    qor::Mat desc;
    orb.get(img, qor::noArray(), found, desc, false);
    std::printf("keypoints %s=%zu\n", r.get.name, found.size());
    orbinputs::Pyramid p;
    auto profile = [&](const Region& g, auto fn) {
      drv.region(g.name, g.mark, g.memcpyMark, px, "px", px, fn);
    };
    profile(r.get, [&] { orb.get(img, qor::noArray(), kps, desc, false); });
    profile(r.detect, [&] { orb.get(img, qor::noArray(), kps, qor::noArray(), false); });
    profile(r.describe, [&] {
      kps = found;
      orb.get(img, qor::noArray(), kps, desc, true);
    });
    profile(r.pyramid, [&] { orbinputs::buildPyramid(orb, img, p); });
    orbinputs::buildPyramid(orb, img, p);
    profile(r.fast, [&] {
      for (const qor::Mat& level : p.levels) qor::FAST_t<16>(level, kps, orb.fastThreshold, true);
    });
  }

  // Descriptors of 1000 points on one smoothed, bordered 320x240 level.
  const int points = 1000;
  qor::Mat level = orbinputs::borderedLevel();
  const qor::ORB orb = orbinputs::keyframe();
  qor::vector<qor::Point> pattern;
  orb.makePattern(pattern);
  const qor::KeyPointList kps = orbinputs::gridKeypoints(level, points);
  qor::Mat desc;
  ARMDRV_REGION(drv, orb_turned_desc, points, "desc", long(points) * 32,
                [&] { qor::get_desc(level, kps, desc, pattern, 32, 2, qor::noArray()); });

  qor::Mat prepared;
  qor::vector<int> offsets;
  if (drv.selected("orb_unturned_desc") || drv.selected("orb_load512"))
    orb.prepareDesc(level, prepared, offsets);
  const qor::vector<qor::Point> pts = orbinputs::positions(kps);
  ARMDRV_REGION(drv, orb_unturned_desc, points, "desc", long(points) * 32,
                [&] { orb.getDesc(prepared, offsets, pts, desc, qor::noArray()); });
  // The floor of both.
  unsigned sink = 0;
  ARMDRV_REGION(drv, orb_load512, points, "desc", long(points) * 32,
                [&] { sink += orbinputs::sampledByteSum(prepared, offsets, pts); });
  std::printf("sink=%u\n", sink);

  const long px = 320L * 240;
  ARMDRV_REGION(drv, orb_blur_320x240, px, "px", px, [&] { qor::gaussianBlur7x7_8u(level, level); });
  return 0;
}
