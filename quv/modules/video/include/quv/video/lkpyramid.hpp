// Optical-flow pyramids with Scharr derivatives, and pyramidal Lucas-Kanade point tracking.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/core/termcriteria.hpp"

namespace qor {

enum OpticalFlowFlags { OPTFLOW_USE_INITIAL_FLOW = 4, OPTFLOW_LK_GET_MIN_EIGENVALS = 8 };

// dst (created with src's size and CV_16S with two channels per source channel) receives, per
// source element, the pair (dx, dy): [-1 0 1] across the row of values smoothed by [3 10 3] down
// the column, and the transposed filter; rows and columns mirrored without repeating the edge.
// Exact integer sums within +-4080. src must be 8-bit with at most 8 channels.
void calcSharrDeriv(const Mat& src, Mat& dst);

// Fills pyramid with level images (level 0 the input, each next level pyrDown of the previous)
// and, withDerivatives, each level's Scharr derivatives after it. Every entry is the inner region
// of a buffer with a winSize margin on every side, filled by pyrBorder and derivBorder
// (BORDER_TRANSPARENT leaves it unwritten). Levels stop before one whose width or height is not
// above the window's; returns the highest level built. Buffers of an earlier call that fit are
// written in place. With tryReuseInputImage, an input that is a view of a parent with the margin
// on every side becomes level 0 itself: the pyramid then shares the caller's pixels.
int buildOpticalFlowPyramid(InArr img, OutArrOfArr pyramid, Size winSize, int maxLevel, bool withDerivatives,
                            int pyrBorder, int derivBorder, bool tryReuseInputImage);

// Follows prevPts from prevImg to nextImg (8-bit images of one size and type, or pyramids from
// buildOpticalFlowPyramid with the same winSize) coarse to fine. nextPts gets the positions,
// status 1 for a followed point and 0 for a lost one, err (when wanted) the mean absolute
// difference of the two windows or, with OPTFLOW_LK_GET_MIN_EIGENVALS, the normalised minimum
// eigenvalue. Results do not depend on the number of CPUs.
void calcOpticalFlowPyrLK(InArr prevImg, InArr nextImg, InArr prevPts, InOutArr nextPts, OutArr status,
                          OutArr err, Size winSize, int maxLevel, TermCriteria criteria, int flags,
                          float minEigThreshold);

namespace detail {

// The flow of the points of one range at one pyramid level. Holds pointers only: the images,
// derivatives and point arrays must outlive it. criteria is already checked, its epsilon squared.
struct LKTrackerInvoker {
  LKTrackerInvoker(const Mat& prevImg, const Mat& prevDeriv, const Mat& nextImg, const Point2f* prevPts,
                   Point2f* nextPts, uchar* status, float* err, Size winSize, TermCriteria criteria,
                   int level, int maxLevel, int flags, float minEigThreshold);
  void operator()(const Range& range) const;

  const Mat* prevImg;
  const Mat* nextImg;
  const Mat* prevDeriv;
  const Point2f* prevPts;
  Point2f* nextPts;
  uchar* status;
  float* err;
  Size winSize;
  TermCriteria criteria;
  int level;
  int maxLevel;
  int flags;
  float minEigThreshold;
};

}  // namespace detail

}  // namespace qor
