// FAST corners: the segment test on a discrete circle around each pixel, with an optional 3x3
// non-maximum suppression on the corner score.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"
#include "quv/features2d/keypoint.hpp"

namespace qor {

enum FastDetectorType {
  TYPE_5_8 = 0,   // 8-pixel circle of radius 1
  TYPE_7_12 = 1,  // 12-pixel circle of radius 2
  TYPE_9_16 = 2   // 16-pixel circle of radius 3
};

// Built in place by its users.
struct FastFeatureDetector {
  // A FastDetectorType.
  int type;
  // Intensity threshold; clamped to 0..255.
  int threshold;
  // Keep only corners whose score beats all eight neighbours' (equal neighbours both go).
  bool nonmaxSuppression;

  // Replaces keypoints with the corners of image on the mask's non-zero pixels (noArray: no
  // mask). An image that is not CV_8UC1 is first converted to grey. A type other than the three
  // circles fails with ERR_BAD_ARGUMENT.
  void detect(const Mat& image, KeyPointList& keypoints, InArr mask) const;
};

// Corners of an 8-bit one-channel image on the circle of patternSize (16, 12 or 8) pixels, in row
// order and by increasing column within a row; points lie 3 pixels or more inside the image. Each
// has size 7, angle -1 and, with suppression, its score as the response (0 without).
template <int patternSize>
void FAST_t(InArr image, KeyPointList& keypoints, int threshold, bool nonmaxSuppression);

// Score of the pixel at ptr, given the circle's byte offsets extended to 25 entries (entry k >=
// patternSize repeats entry k - patternSize): one less than the largest threshold that still gives
// a run, never below threshold.
template <int patternSize>
int cornerScore(const uchar* ptr, const int* pixel, int threshold);

extern template void FAST_t<16>(InArr, KeyPointList&, int, bool);
extern template void FAST_t<12>(InArr, KeyPointList&, int, bool);
extern template void FAST_t<8>(InArr, KeyPointList&, int, bool);
template <>
int cornerScore<16>(const uchar* ptr, const int* pixel, int threshold);
template <>
int cornerScore<12>(const uchar* ptr, const int* pixel, int threshold);
template <>
int cornerScore<8>(const uchar* ptr, const int* pixel, int threshold);

}  // namespace qor
