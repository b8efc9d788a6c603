// The flow tracker: follows the target from the previous work image to the current one. Both are
// cropped around the last quadrilateral and shrunk; the current keyframe's features, projected
// into the previous crop, are followed forward and back by pyramidal Lucas-Kanade flow; points
// that do not come back are dropped and the motion estimator's full path moves the quadrilateral.
// Early in a track, with few points kept and nearly still corners, a failure falls back to the
// relocaliser within the same frame.
//
// Engine thread only. The map's current keyframe is held twice per call, never across the flow:
// for the projection and around the estimation; each phase works on the keyframe it read.
#pragma once

#include <cstdint>

#include "point_list.hpp"
#include "quad.hpp"
#include "quv/base/alloc.hpp"
#include "quv/core/mat.hpp"

namespace kst {

class MotionEstimator;
class QuadKalman;
class QuadMap;

class KLTracker {
 public:
  // The relocaliser with the lost count -1 on the current work image, from quad (work-image
  // coordinates); true with quad moved.
  typedef bool (*Fallback)(void* user, qor::Quad& quad);
  // What the tracker reads of its engine: the keyframe map, the motion estimator, the corner
  // filters (their motion measure), the tracking state, and the fallback.
  struct Binding {
    QuadMap* map;
    MotionEstimator* motion;
    const QuadKalman* kalman;
    const int* state;
    Fallback fallback;
    void* fallbackUser;
  };
  void bind(const Binding& binding) { bind_ = binding; }

  // prev and cur: the previous and current 8-bit work images; quad: the target in work-image
  // coordinates. True: quad holds the new quadrilateral; false: quad must not be used.
  bool apply(const qor::Mat& prev, const qor::Mat& cur, qor::Quad& quad);
  // Flow, filtering and estimation of the projected points; roiQuad is quad in the crop.
  bool trackPoints(const qor::Quad& roiQuad, qor::Quad& quad);
  // Combines the two statuses and drops points with a large forward-backward error.
  bool filterPoints();
  void collectDisplacements();

  // Read by the engine after apply; they keep an earlier frame's values when a frame stops before
  // filtering.
  float medianError() const { return medianError_; }
  int numKept() const { return numKept_; }
  const qor::Rect& roi() const { return roi_; }
  float scale() const { return scale_; }

  // The crop margin around a bounding box, rounded.
  static int cropMargin(const qor::Rect& box);
  // Whether a failure falls back to the relocaliser: few points kept, a young track, still corners.
  static bool fallbackAllowed(int numKept, int state, double motion);

 private:
  friend struct KLTrackerAccess;

  Binding bind_ = Binding();
  float scale_ = 1.f;
  qor::Rect roi_;
  qor::Size roiSize_;
  qor::Mat preImg_;
  qor::Mat curImg_;
  qor::vector<qor::Mat> prePyr_;
  qor::vector<qor::Mat> curPyr_;
  PointList refPts_;
  PointList nextPts_;
  PointList backPts_;
  qor::vector<uint8_t> status_;
  qor::vector<uint8_t> backStatus_;
  qor::vector<float> errors_;
  qor::vector<float> goodErrors_;
  float medianError_ = 0.f;
  int32_t numKept_ = 0;
  qor::Range innerRange_, outerRange_;
};

}  // namespace kst
