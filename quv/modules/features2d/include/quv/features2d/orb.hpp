// Measures that ORB detection applies to FAST keypoints on one pyramid level: the disc table of
// the circular patch, the orientation from the intensity centroid of that disc, and the Harris
// corner measure.
#pragma once

#include "quv/base/alloc.hpp"
#include "quv/base/types.hpp"
#include "quv/core/mat.hpp"
#include "quv/features2d/keypoint.hpp"

namespace qor {

struct ORB {
  // umax gets halfPatch + 2 entries: entry v (0 <= v <= halfPatch) is the half-width of row v of
  // the disc of radius halfPatch, made symmetric about the diagonal; the last entry is 0.
  // halfPatch must lie in 0..128 (ERR_BAD_ARGUMENT otherwise).
  static void computeUmax(qor::vector<int>& umax, int halfPatch);
};

// Orientation in degrees, 0 <= angle < 360, of the intensity centroid of the disc of radius
// halfPatch (0..128) around pt, with the row half-widths of umax (at least halfPatch + 1 entries).
// The disc may reach outside the header into the buffer it lies in (a bordered level), never past
// that buffer: such a reach fails with ERR_BAD_ARGUMENT.
double icAngle(const Mat& image, int halfPatch, Point pt, const qor::vector<int>& umax);

// Replaces the response of every keypoint by the Harris measure of the blockSize x blockSize
// window around its rounded position, from 3x3 Sobel derivatives. The image is CV_8U and
// blockSize * blockSize at most 2048; every window and its one-pixel rim must lie in the buffer
// the header lies in, and every position must be finite (ERR_BAD_ARGUMENT otherwise, with no
// response changed).
void calcHarrisScore(const Mat& img, KeyPointList& pts, int blockSize, float k);

}  // namespace qor
