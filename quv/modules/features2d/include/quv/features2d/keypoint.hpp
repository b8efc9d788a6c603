// The keypoint record, the keypoint list, and the filters that thin a list in place.
#pragma once

#include "quv/base/alloc.hpp"
#include "quv/base/types.hpp"
#include "quv/core/mat.hpp"

namespace qor {

struct KeyPoint {
  KeyPoint() = default;
  KeyPoint(Point2f pt_, float size_, float angle_ = -1, float response_ = 0, int octave_ = 0,
           int class_id_ = -1)
      : pt(pt_), size(size_), angle(angle_), response(response_), octave(octave_), class_id(class_id_) {}

  // x = column, y = row of the image searched.
  Point2f pt;
  // Diameter of the neighbourhood the point stands for.
  float size = 0;
  // Degrees; -1 when none.
  float angle = -1;
  // Strength used for sorting and retaining.
  float response = 0;
  // Pyramid level the point was found on.
  int octave = 0;
  // Object class; -1 when none.
  int class_id = -1;
};
static_assert(sizeof(KeyPoint) == 28, "seven 32-bit fields");

typedef qor::vector<KeyPoint> KeyPointList;

// Removals keep the order of the points that stay and keep the list's storage.
struct KeyPointsFilter {
  // Keeps the points with border <= x < width - border and border <= y < height - border (f32
  // comparisons); empties the list when 2 * border reaches the width or the height.
  static void runByImageBorder(KeyPointList& keypoints, Size imageSize, int border);
  // Keeps the points whose rounded position (half away from zero) falls on a mask element with a
  // non-zero first byte. Points off the mask, or not finite, are dropped. An empty mask keeps all.
  static void runByPixelsMask(KeyPointList& keypoints, const Mat& mask);
  // Keeps the n strongest points: a longer list is sorted by response and cut to n; a shorter one
  // is sorted only with sortAll. Which of equally strong points survive is the sort's order.
  static void retainBest(KeyPointList& keypoints, unsigned n, bool sortAll);
};

// In-place quicksort by response, largest first (a NaN response is never before another). Equal
// responses are ordered by the partition scheme, not kept stable.
void sortKeyPointsByResponse(KeyPoint* keypoints, unsigned count);

}  // namespace qor
