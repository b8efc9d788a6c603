// The first keyframe of a target on a rendered 480 x 270 work image with a 160-pixel target:
// the whole make and its stages (mask, corner pyramid with its detection and refinement, ORB
// descriptors, thumbnails, the texture test of a first keyframe), and the features handed to
// the flow.
#include "../../src/test/work_scene.hpp"
#include "drv.hpp"
#include "keyframe.hpp"
#include "parameters.hpp"
#include "utils.hpp"
#include "utils_cvt.hpp"

ARMPROF_REGION(kst_kf_make)
ARMPROF_REGION(kst_kf_make_first)
ARMPROF_REGION(kst_kf_mask)
ARMPROF_REGION(kst_kf_pyramid)
ARMPROF_REGION(kst_kf_detect)
ARMPROF_REGION(kst_kf_refine)
ARMPROF_REGION(kst_kf_descriptors)
ARMPROF_REGION(kst_kf_texture_check)
ARMPROF_REGION(kst_kf_fill_features)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  kst::loadParameters("parameters.ini");
  const kstest::SceneSpec spec;
  const qor::Mat img = kstest::renderScene(spec);
  const qor::Quad& q = spec.quad;
  const long px = long(img.total());

  kst::KeyFrame made;
  made.make(img, q, false, -1);
  kst::KeyFrame kf;
  ARMDRV_REGION(drv, kst_kf_make, px, "px", px, [&] { kf.make(img, q, false, -1); });
  kst::KeyFrame first;
  first.isFirst = true;
  ARMDRV_REGION(drv, kst_kf_make_first, px, "px", px, [&] { first.make(img, q, false, -1); });

  qor::Mat mask;
  kst::makeQuadMask(mask, img.size(), q, 2.0f);
  ARMDRV_REGION(drv, kst_kf_mask, px, "px", px, [&] { kst::makeQuadMask(mask, img.size(), q, 2.0f); });
  kst::KeyFrame stages;
  stages.quad = q;
  ARMDRV_REGION(drv, kst_kf_pyramid, px, "px", px, [&] { stages.buildFeatPyramid(img, mask, false); });
  // The search regions of the pyramid and of the texture test for this target.
  const qor::Rect box = kst::quadBox(q);
  const qor::Rect roi = kst::expandROI(box, img.cols, img.rows, 90), roi2 = kst::expandROI(box, img.cols, img.rows, 80);
  const int s = 160;
  ARMDRV_REGION(drv, kst_kf_detect, long(roi.width) * roi.height, "px", px, [&] {
    stages.inners.clear();
    stages.outers.clear();
    stages.detectCorners(img(roi), mask(roi), s / 4, std::max(s / 40, 3), std::max(s / 12, 2));
  });
  ARMDRV_REGION(drv, kst_kf_refine, 1, "call", px, [&] {
    kst::FeatureLevels copy;
    for (const kst::FeatureLevelPtr& l : made.inners) {
      copy.push_back(kst::FeatureLevelPtr::make());
      copy.back()->points = l->points;
    }
    kst::KeyFrame::refineCorners(copy, img, 3);
  });
  ARMDRV_REGION(drv, kst_kf_descriptors, px, "px", px, [&] { stages.computeDescriptors(img); });
  ARMDRV_REGION(drv, kst_kf_texture_check, long(roi2.width) * roi2.height, "px", px,
                [&] { kst::KeyFrame::checkSelfSimilarity(img(roi2), mask(roi2)); });

  // The keyframe's quadrilateral moved a little, as the flow sees it on the next frame.
  const qor::Quad moved = kstest::quadOf(163.5f, 57.f, 324.f, 54.5f, 322.5f, 217.f, 161.f, 214.f);
  kst::PointList pts;
  qor::Range inner, outer;
  ARMDRV_REGION(drv, kst_kf_fill_features, 1, "call", 320,
                [&] { made.fillFeatures(pts, inner, outer, moved, img.size(), 7.0); });
  return 0;
}
