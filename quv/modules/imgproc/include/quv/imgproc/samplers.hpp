// Bilinear sampling of a window of an 8-bit image into floats.
#pragma once

#include "quv/base/types.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Writes win_size.height rows of win_size.width floats, dstStep bytes apart: src (8-bit, one
// channel, not empty) sampled on the unit grid centred at center. Samples outside src repeat its
// nearest edge pixel, interpolating only along the edge. A window with a side below 1 writes
// nothing; one with both sides below 1 is refused.
void getRectSubPix_8u32f_C1R(const Mat& src, float* dst, int dstStep, Size win_size, Point2f center);

}  // namespace qor
