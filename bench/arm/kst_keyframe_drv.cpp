// The first keyframe of a target on a rendered 480 x 270 work image with a 160-pixel target:
// the whole make and its stages (mask, corner pyramid with its detection and refinement, ORB
// descriptors, thumbnails, the texture test of a first keyframe); the features handed to the
// flow and the homography they need; a store edit with eviction and 19 pair distances, and apart
// from it the statistics of the stored keyframe against the 19 others; the reference scores; and
// a target's start from a 1280 x 720 frame (grey plane resized to the work image, reset, first
// keyframe, reference scores; the locator is not part of it).
#include "../../src/test/work_scene.hpp"
#include "drv.hpp"
#include "keyframe.hpp"
#include "map.hpp"
#include "parameters.hpp"
#include "quv/core/transform.hpp"
#include "quv/imgproc/codes.hpp"
#include "quv/imgproc/resize.hpp"
#include "utils.hpp"
#include "utils_cvt.hpp"

ARMPROF_REGION(kst_kf_make)
ARMPROF_REGION(kst_kf_make_first)
ARMPROF_REGION(kst_kf_mask)
ARMPROF_REGION(kst_kf_pyramid)
ARMPROF_REGION(kst_kf_detect)
ARMPROF_REGION(kst_kf_refine)
ARMPROF_REGION(kst_kf_descriptors)
ARMPROF_REGION(kst_kf_thumbnails)
ARMPROF_REGION(kst_kf_texture_check)
ARMPROF_REGION(kst_kf_fill_features)
ARMPROF_REGION(kst_kf_homography)
ARMPROF_REGION(kst_map_store_edit)
ARMPROF_REGION(kst_map_store_statistics)
ARMPROF_REGION(kst_map_pair_distance)
ARMPROF_REGION(kst_map_init_scores)
ARMPROF_REGION(kst_map_start_1280x720)

namespace kst {

// The store's own steps, without the make between them.
struct QuadMapAccess {
  static void fill(QuadMap& map, const KeyFrame& model) {
    for (int i = int(map.keyframes_.size()); i < opt.map.max_kf; ++i) {
      map.keyframes_.push_back(KeyFramePtr::make());
      *map.keyframes_.back() = model;
      map.updatePairDistances(i);
    }
  }
  // Eviction and the append with its pair distances, without the statistics.
  static void storeEdit(QuadMap& map) {
    const KeyFramePtr kf = map.evict(map.evictionCandidate());
    map.appendKeyFrame(kf);
  }
  // The statistics of the newest keyframe against the other stored ones.
  static void storeStatistics(QuadMap& map) {
    const KeyFramePtr& kf = map.keyframes_.back();
    map.updateStatistics(kf->blurPatch, kf);
  }
};

}  // namespace kst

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

  // The stages as make runs them.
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
  // Both lists as detection leaves them, shifted into the image.
  kst::FeatureLevels detected[2] = {stages.inners, stages.outers};
  for (kst::FeatureLevels& list : detected)
    for (kst::FeatureLevelPtr& l : list)
      for (qor::Point2f& p : l->points) p = qor::Point2f(p.x + float(roi.x), p.y + float(roi.y));
  ARMDRV_REGION(drv, kst_kf_refine, 1, "call", px, [&] {
    for (int k = 0; k < 2; ++k) {
      kst::FeatureLevels copy;
      for (const kst::FeatureLevelPtr& l : detected[k]) {
        copy.push_back(kst::FeatureLevelPtr::make());
        copy.back()->points = l->points;
      }
      kst::KeyFrame::refineCorners(copy, img, k == 0 ? 3 : 6);
    }
  });
  ARMDRV_REGION(drv, kst_kf_descriptors, px, "px", px, [&] { stages.computeDescriptors(img); });
  ARMDRV_REGION(drv, kst_kf_thumbnails, 1, "call", px, [&] {
    stages.wholeImage.makeFromMat(img, 0);
    stages.simPatch.make(img, q, kst::SBI_SIMILARITY, qor::noArray());
    qor::Mat patch;
    stages.derivPatch.make(img, q, kst::SBI_DERIV | kst::SBI_SQSUM, patch);
    stages.blurPatch.makeDeriv(patch, kst::SBI_SUM | kst::SBI_SQSUM);
  });
  ARMDRV_REGION(drv, kst_kf_texture_check, long(roi2.width) * roi2.height, "px", px,
                [&] { kst::KeyFrame::checkSelfSimilarity(img(roi2), mask(roi2)); });

  // The keyframe's quadrilateral moved a little, as the flow sees it on the next frame.
  const qor::Quad moved = kstest::quadOf(163.5f, 57.f, 324.f, 54.5f, 322.5f, 217.f, 161.f, 214.f);
  kst::PointList pts;
  qor::Range inner, outer;
  ARMDRV_REGION(drv, kst_kf_fill_features, 1, "call", 320,
                [&] { made.fillFeatures(pts, inner, outer, moved, img.size(), 7.0); });
  qor::Mat H;
  ARMDRV_REGION(drv, kst_kf_homography, 1, "call", 64, [&] { H = qor::getPerspectiveTransform(made.quad.p, moved.p); });

  kst::QuadMap map;
  if (drv.selected("kst_map_store_edit") || drv.selected("kst_map_store_statistics") ||
      drv.selected("kst_map_init_scores")) {
    map.init(img, q, false);
    kst::QuadMapAccess::fill(map, made);
  }
  ARMDRV_REGION(drv, kst_map_store_edit, 1, "call", 20 * 20 * 8, [&] { kst::QuadMapAccess::storeEdit(map); });
  ARMDRV_REGION(drv, kst_map_store_statistics, 1, "call", 19 * 56 * 56,
                [&] { kst::QuadMapAccess::storeStatistics(map); });
  volatile double pair = 0;  // keeps the call
  ARMDRV_REGION(drv, kst_map_pair_distance, 1, "call", 56 * 56,
                [&] { pair = kst::sbiSAD(made.simPatch, made.wholeImage); });
  ARMDRV_REGION(drv, kst_map_init_scores, 1, "call", px, [&] { map.initScores(img, q); });

  // The work image of a 1280 x 720 frame is its grey plane resized to 480 x 270.
  kstest::SceneSpec large = spec;
  large.width = 1280;
  large.height = 720;
  const float k = 1280.f / 480.f;
  for (int i = 0; i < 4; ++i) large.quad[i] = qor::Point2f(q[i].x * k, q[i].y * k);
  const qor::Mat frame = drv.selected("kst_map_start_1280x720") ? kstest::renderScene(large) : qor::Mat();
  qor::Mat work;
  kst::QuadMap startMap;
  ARMDRV_REGION(drv, kst_map_start_1280x720, long(frame.total()), "px", long(frame.total()), [&] {
    qor::resize(frame, work, qor::Size(480, 270), 0, 0, qor::INTER_LINEAR);
    startMap.reset();
    startMap.init(work, q, false);
  });
  (void)pair;
  return 0;
}
