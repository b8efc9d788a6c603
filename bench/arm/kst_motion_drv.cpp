// The motion components on a rendered 480 x 270 work image with a 120-pixel target: the
// relocaliser on a turned, scaled and shifted view of a target lost for two frames, and the flow
// tracker on a steady frame, each whole and by stage (the stages repeat the steps of one call).
#include "../../src/test/motion_scene.hpp"
#include "drv.hpp"
#include "keyframe.hpp"
#include "quv/features2d/matchers.hpp"
#include "quv/imgproc/codes.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/imgproc/shapes.hpp"
#include "quv/video/lkpyramid.hpp"
#include "utils.hpp"
#include "utils_cvt.hpp"

// Builds one scene rig, then times the relocaliser and the flow tracker, first through the rig's
// whole calls and then through their steps put together by hand. The order of the blocks matters:
// the crop feeds detection, detection feeds matching, and a whole call leaves behind the pairs
// that the estimator is timed on. Crops, features and pyramids are also made once outside their
// regions, so later stages have input whether or not those regions run.
ARMPROF_REGION(kst_orb_track)
ARMPROF_REGION(kst_orb_track_tracked)
ARMPROF_REGION(kst_orb_crop)
ARMPROF_REGION(kst_orb_detect)
ARMPROF_REGION(kst_orb_match)
ARMPROF_REGION(kst_orb_estimate)
ARMPROF_REGION(kst_klt_apply)
ARMPROF_REGION(kst_klt_crop)
ARMPROF_REGION(kst_klt_features)
ARMPROF_REGION(kst_klt_pyramids)
ARMPROF_REGION(kst_klt_flow)
ARMPROF_REGION(kst_klt_estimate)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  kstest::MotionRig rig;
  if (!rig.started) return 1;
  const qor::Quad& q0 = rig.spec.quad;
  const long px = long(rig.first.total());

  // Relocalisation: lost for two frames, so the region has grown by 97 pixels on every side.
  const int lost = 2;
  ARMDRV_REGION(drv, kst_orb_track, 1, "call", px, [&] {
    // A fresh copy for each repetition, so that a result written back to q cannot become the next
    // start.
    qor::Quad q = q0;
    rig.relocalise(q, lost);
  });
  ARMDRV_REGION(drv, kst_orb_track_tracked, 1, "call", px, [&] {
    qor::Quad q = q0;
    rig.relocalise(q, 0);
  });
  // The matrix header below wraps the corners in place, and q0 is const, so it gets a copy to
  // point at.
  qor::Quad box4 = q0;
  const qor::Rect box = qor::boundingRect(qor::Mat(4, 1, CV_32FC2, box4.p));
  const qor::Rect roi = kst::expandROI(box, rig.turned.cols, rig.turned.rows, kst::OrbMatcher::searchMargin(box, lost));
  qor::Mat roiImage;
  float scale = 1.f;
  kst::cropAndResize(rig.turned, roi, kst::opt.orb.work_side, roiImage, &scale);
  ARMDRV_REGION(drv, kst_orb_crop, long(roi.width) * roi.height, "px", px, [&] {
    // The margin and region are worked out again here so that their cost counts as part of the
    // crop.
    kst::cropAndResize(rig.turned, kst::expandROI(box, rig.turned.cols, rig.turned.rows, kst::OrbMatcher::searchMargin(box, lost)),
                       kst::opt.orb.work_side, roiImage, &scale);
  });
  qor::KeyPointList keypoints;
  qor::Mat descriptors;
  rig.orb.detector().get(roiImage, qor::noArray(), keypoints, descriptors, false);
  ARMDRV_REGION(drv, kst_orb_detect, long(roiImage.total()), "px", px,
                [&] { rig.orb.detector().get(roiImage, qor::noArray(), keypoints, descriptors, false); });
  const kst::KeyFramePtr kf = rig.map.currentKeyFrame();
  qor::BFMatcher matcher;
  matcher.normType = qor::NORM_HAMMING;
  // Cross-checking keeps a pair only if each descriptor is the other's nearest, which is why the
  // search below asks for k = 1.
  matcher.crossCheck = true;
  matcher.trainDescCollection.push_back(kf->descriptors);
  qor::vector<qor::vector<qor::DMatch>> lists;
  qor::vector<qor::Mat> masks(1);
  qor::vector<qor::DMatch> matches;
  ARMDRV_REGION(drv, kst_orb_match, long(descriptors.rows), "query", px, [&] {
    lists.clear();
    matcher.knn_impl(descriptors, lists, 1, masks, true);
    matcher.convert(lists, matches);
  });
  // The estimator keeps the pairs of the last relocalisation.
  {
    // Run again because the tracked region above used a lost count of 0, while roi and scale here
    // belong to a lost count of 2.
    qor::Quad q = q0;
    rig.relocalise(q, lost);
  }
  ARMDRV_REGION(drv, kst_orb_estimate, long(rig.motion.pairCount()), "pair", px, [&] {
    const kst::QuadMap::CurrentHold hold(rig.map);
    // This estimate starts from the keyframe's own quad; the flow's estimate at the end starts
    // from the quad mapped into its crop.
    qor::Quad q = kf->quad;
    rig.motion.run(hold, qor::Point(roi.x, roi.y), scale, roiImage, q, false);
  });

  // A steady frame.
  ARMDRV_REGION(drv, kst_klt_apply, 1, "call", px, [&] {
    qor::Quad q = q0;
    rig.apply(q);
  });
  const qor::Rect kbox = kst::quadBox(q0);
  qor::Rect kroi;
  qor::Mat pre, cur;
  float kscale = 1.f;
  // The first call chooses kroi and the size of pre; the steady frame is then cut and scaled by
  // the same two, so a point that has not moved has equal coordinates in both crops.
  const auto crops = [&] {
    kst::cropAndResizeEx(rig.first, kbox, kst::KLTracker::cropMargin(kbox), kst::opt.klt.work_side, &kroi, pre, &kscale);
    qor::resize(qor::Mat(rig.steady, kroi), cur, pre.size(), 0, 0, qor::INTER_LINEAR);
  };
  crops();
  ARMDRV_REGION(drv, kst_klt_crop, 2, "image", px, crops);
  const qor::Quad roiQuad = kst::mapQuadToRoi(q0, qor::Point(kroi.x, kroi.y), kscale);
  kst::PointList pts, next, back;
  qor::Range inner, outer;
  const auto features = [&] {
    const kst::QuadMap::CurrentHold hold(rig.map);
    hold.keyframe()->fillFeatures(pts, inner, outer, roiQuad, pre.size(), rig.map.featureWeight());
  };
  features();
  ARMDRV_REGION(drv, kst_klt_features, 1, "call", px, features);
  const qor::Size win(kst::opt.klt.win_width, kst::opt.klt.win_height);
  qor::vector<qor::Mat> prePyr, curPyr;
  const auto pyramids = [&] {
    // Both pyramids carry derivatives because each is the source image of one flow direction. The
    // window must not be smaller than the one the flow uses, so both take win.
    qor::buildOpticalFlowPyramid(pre, prePyr, win, kst::opt.klt.max_level, true, qor::BORDER_REFLECT_101,
                                 qor::BORDER_CONSTANT, true);
    qor::buildOpticalFlowPyramid(cur, curPyr, win, kst::opt.klt.max_level, true, qor::BORDER_REFLECT_101,
                                 qor::BORDER_CONSTANT, true);
  };
  pyramids();
  ARMDRV_REGION(drv, kst_klt_pyramids, 2, "image", px, pyramids);
  qor::TermCriteria crit;
  crit.type = qor::TermCriteria::COUNT + qor::TermCriteria::EPS;
  crit.maxCount = 20;
  crit.epsilon = 0.03;
  qor::vector<uint8_t> status, backStatus;
  ARMDRV_REGION(drv, kst_klt_flow, long(pts.size()), "point", px, [&] {
    qor::calcOpticalFlowPyrLK(prePyr, curPyr, pts, next, status, qor::noArray(), win, kst::opt.klt.max_level, crit,
                              qor::OPTFLOW_LK_GET_MIN_EIGENVALS, 1e-4f);
    // Tracks the points just found back into the first crop, so it needs next from the call above.
    qor::calcOpticalFlowPyrLK(curPyr, prePyr, next, back, backStatus, qor::noArray(), win, kst::opt.klt.max_level,
                              crit, qor::OPTFLOW_LK_GET_MIN_EIGENVALS, 1e-4f);
  });
  {
    // The relocaliser's estimate used this same motion object, so a flow call must refill its
    // pairs before they are counted and estimated below.
    qor::Quad q = q0;
    rig.apply(q);
  }
  ARMDRV_REGION(drv, kst_klt_estimate, long(rig.motion.pairCount()), "pair", px, [&] {
    const kst::QuadMap::CurrentHold hold(rig.map);
    qor::Quad q = roiQuad;
    rig.motion.run(hold, qor::Point(kroi.x, kroi.y), kscale, cur, q, true);
  });
  return 0;
}
