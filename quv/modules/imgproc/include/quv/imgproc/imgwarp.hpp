// Affine and perspective warps of 8-bit grey images.
#pragma once

#include "quv/base/types.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"
#include "quv/imgproc/codes.hpp"

namespace qor {

// dst (CV_8UC1 of dsize, or of src's size when dsize has no area) samples src at the inverse of the
// forward 2x3 matrix M (CV_32F or CV_64F) applied to each destination pixel: INTER_NEAREST or
// INTER_LINEAR (11-bit weights, truncating shifts). Positions are built incrementally in float per
// stripe of rows, four pixels at a time and then the 1 to 4 last columns one by one; nearest
// truncates in the groups of four and rounds in the last columns. Samples outside src take the
// border rule: BORDER_CONSTANT writes the low 8 bits of borderValue[0] truncated to unsigned (0 for
// negative), BORDER_TRANSPARENT leaves the pixel, the other types map x and then y into src. Other
// interpolations or border types fail with ERR_BAD_ARGUMENT before dst is touched. A NaN position
// samples 0; positions beyond the int range saturate. dst may share src's data.
void warpAffine(InArr src, OutArr dst, InArr M, Size dsize, int flags = INTER_LINEAR,
                int borderMode = BORDER_CONSTANT, const Scalar& borderValue = Scalar());

// The same for a 3x3 perspective matrix: in the groups of four, positions divide by W through the
// ARMv7 reciprocal estimate of W (about 8 bits), in the last columns by a float division; W = 0 gives
// position (0, 0). Every value taken from src is raised to 1 when it is 0.
void warpPerspective(const Mat& src, Mat& dst, const Mat& M, Size dsize, int flags = INTER_LINEAR,
                     int borderMode = BORDER_CONSTANT, const Scalar& borderValue = Scalar());

}  // namespace qor
