// A keyframe: one stored view of the target, kept in the forms the tracker compares against. Its
// quadrilateral and shape, corner-point pyramids inside and outside the target for the flow,
// ORB keypoints and descriptors for relocalisation, and small blurred images for scoring.
// Made once on one thread with no lock, then only read; shared by counted handles.
#pragma once

#include "counted_ptr.hpp"
#include "point_list.hpp"
#include "quad.hpp"
#include "quv/core/mat.hpp"
#include "quv/features2d/keypoint.hpp"
#include "smallburryimage.hpp"
#include "utils.hpp"

namespace kst {

// One level of corner points, in image coordinates.
struct FeatureLevel {
  PointList points;
};
typedef CountedPtr<FeatureLevel> FeatureLevelPtr;
// Coarse to fine: point counts strictly increase from the first level to the last.
typedef qor::vector<FeatureLevelPtr> FeatureLevels;

// Margin of a search region: lo when r < lo, else min(r, hi).
inline int searchMargin(int r, int lo, int hi) { return r < lo ? lo : (r < hi ? r : hi); }

// c[i] = cosine of the interior angle at corner i, from the vectors to the previous and the next
// corner (f32 differences, f64 products).
void cornerCosines(const qor::Quad& q, double c[4]);

class KeyFrame {
 public:
  // Set by the map for the first keyframe of a target: enables the texture test and the
  // feature-count message of the pyramid.
  bool isFirst = false;
  double cosines[4] = {0, 0, 0, 0};
  double invMeanEdge = 0;
  FeatureLevels inners;
  FeatureLevels outers;
  qor::Quad quad = qor::Quad(0, 0, 0, 0);
  // The whole image at 56 x 56, and the similarity thumbnail of quad (no statistics).
  SmallBlurryImage wholeImage;
  SmallBlurryImage simPatch;
  // The derivative image of quad's perspective thumbnail, and that thumbnail, with sums and
  // square sums.
  BorderImageStats derivPatch;
  BorderImageStats blurPatch;
  qor::KeyPointList keypoints;
  // One 32-byte row per keypoint.
  qor::Mat descriptors;

  // Fills the keyframe from the 8-bit grey image and the quadrilateral; a record made before is
  // refilled, its buffers reused. lowContrast is the locator's flag and refMode the map's
  // reference mode: the texture test of a first keyframe runs when the flag is clear or the mode
  // is 1. False on a rejection (recorded with its message); the keyframe is then partly filled.
  bool make(const qor::Mat& img, const qor::Quad& q, bool lowContrast, int refMode);
  // ORB keypoints and descriptors around quad; false with fewer than opt.kf.min_features.
  bool computeDescriptors(const qor::Mat& image);

  // Largest corner-cosine difference between q and the keyframe.
  double shapeDistance(const qor::Quad& q) const;
  double shapeDistanceTo(const KeyFrame& other) const;
  // Sum over the sides of the difference of their shares of the perimeter.
  double scaleRatio(const qor::Quad& q) const;

  // Keyframe points projected onto q in an image of size, inner and outer points in the
  // proportion of their visible areas (innerWeight scales the inner share): up to
  // opt.klt.max_points, either list at least opt.klt.min_list_points where it has them.
  void fillFeatures(PointList& pts, qor::Range& innerRange, qor::Range& outerRange, const qor::Quad& q,
                    qor::Size size, double innerWeight) const;
  // Appends the points of the first level (coarse to fine) that keeps at least k of its points
  // inside window once mapped by H, else those of the last level; A takes every kept point of
  // that level, B stops at k. k is capped at the densest level's count; returns the count added.
  static int projectFeaturesA(const FeatureLevels& levels, PointList& pts, const qor::Mat& H,
                              const qor::Rect& window, int k);
  static int projectFeaturesB(const FeatureLevels& levels, PointList& pts, const qor::Mat& H,
                              const qor::Rect& window, int k);

  // The corner pyramids of the region around quad, mask the quadrilateral's mask of the image's
  // size; checkTexture runs the self-similarity test first. False on a rejection.
  bool buildFeatPyramid(const qor::Mat& image, const qor::Mat& mask, bool checkTexture);
  // Appends levels of well-spread Harris corners of image (inside where mask is set, outside
  // elsewhere), one per cell size from cell down to minCell in steps of cellStep; positions in
  // image's own coordinates.
  void detectCorners(const qor::Mat& image, const qor::Mat& mask, int cell, int cellStep, int minCell);
  // Refines the points of every level on image and drops levels within the gap of the next.
  static void refineCorners(FeatureLevels& levels, const qor::Mat& image, int minGap);
  // Whether levels ending with these point counts make a pyramid worth tracking: 4 inside,
  // and 6 either inside or outside.
  static bool enoughCorners(size_t inner, size_t outer) { return inner >= 4 && (inner >= 6 || outer >= 6); }
  // False when the target's texture (mask set) repeats in its surroundings.
  static bool checkSelfSimilarity(const qor::Mat& image, const qor::Mat& mask);
};

typedef CountedPtr<KeyFrame> KeyFramePtr;

}  // namespace kst
