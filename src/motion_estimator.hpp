// The motion estimator: point pairs (a reference point and where it is now) give the new position
// of the target quadrilateral. Up to three candidates (the median motion, a similarity and a
// homography by RANSAC) are checked for plausibility and the keyframe map picks among them by
// their small blurred images. The flow tracker uses the full path, the relocaliser the fast one.
//
// Engine thread only. The caller holds the map's current keyframe (QuadMap::CurrentHold) across
// run: validation and verification read that keyframe and must not lock again.
#pragma once

#include <cstdint>

#include "map.hpp"
#include "point_list.hpp"
#include "quad.hpp"
#include "quv/base/alloc.hpp"
#include "quv/core/mat.hpp"

namespace kst {

class MotionEstimator {
 public:
  enum Kind { MEDIAN = 0, SIMILARITY = 1, HOMOGRAPHY = 2 };
  struct Candidate {
    int32_t kind;
    // In the coordinates of the region of interest that run was given.
    qor::Quad quad;
  };

  // What the estimator reads of its engine: the keyframe map, the current work image that the
  // candidates are verified in, and the locator's low-contrast flag of the target.
  void bind(QuadMap& map, const qor::Mat& work, const bool& lowContrast);

  void reset();
  void addPair(float x0, float y0, float x1, float y1);
  // quad enters in the reference points' frame; true: it leaves moved, in work-image coordinates.
  // On false its content is undefined. image is the region of interest that the current points
  // lie in, at offset and scale (region pixels per work-image pixel) in the work image. hold must
  // hold a keyframe.
  bool run(const QuadMap::CurrentHold& hold, qor::Point offset, float scale, const qor::Mat& image, qor::Quad& quad,
           bool full);

  // The winner's scores (defaults before verification), its index and its inlier ratio.
  const SbiScores& record() const { return record_; }
  int best() const { return best_; }
  double inlierRatio() const { return inlierRatio_; }
  const qor::vector<Candidate>& candidates() const { return candidates_; }
  int pairCount() const { return int(refPts_.size()); }

  // The steps of run, on the pairs added. The estimates return the inlier ratio and write out
  // (and the scale) only when a model was found.
  double estimateSimilarity(const qor::Quad& in, qor::Quad& out, double threshold, double* scaleOut);
  double estimateHomography(const qor::Quad& in, qor::Quad& out, double threshold);
  // The upper medians of the x and y shifts and of the pairwise distance ratios (1 for three pairs
  // or fewer); needs a pair.
  void estimateMedian(qor::Point2f& shift, float& scale);
  // The fast path's acceptance of its verified winner from the scores A and C and the support
  // (pairs times inlier ratio).
  static bool acceptFast(double a, double c, double support);

 private:
  bool validate(const qor::Quad& cand, int inliers) const;
  int verify();
  bool estimateFull(qor::Quad& quad);
  bool estimateFast(qor::Quad& quad);
  void add(int kind, const qor::Quad& quad);

  QuadMap* map_ = nullptr;
  const qor::Mat* work_ = nullptr;
  const bool* lowContrast_ = nullptr;
  // Set for the length of run.
  const KeyFrame* keyframe_ = nullptr;
  PointList refPts_;
  PointList curPts_;
  qor::Point offset_;
  float scale_ = 1.f;
  qor::Mat image_;
  double inlierRatio_ = 0.0;
  bool full_ = true;
  qor::vector<Candidate> candidates_;
  qor::vector<SbiScores> scores_;
  int best_ = -1;
  SbiScores record_;
  // Scratch of estimateMedian.
  qor::vector<float> dx_, dy_, ratios_;
};

}  // namespace kst
