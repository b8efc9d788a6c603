// Pyramid reduction.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/imgproc/codes.hpp"

namespace qor {

// Smooths an 8-bit image (any channel count) with the 5 x 5 kernel [1 4 6 4 1] x [1 4 6 4 1] / 256
// and keeps every second pixel both ways: dst(x, y) = (S + 128) >> 8 with S the weighted sum around
// src(2x, 2y). dstsize (0, 0) means ((cols + 1) / 2, (rows + 1) / 2); any other size is used as
// given and must be within 2 of half the source size both ways. Positions outside src are mapped by
// BORDER_REPLICATE, BORDER_REFLECT, BORDER_WRAP or BORDER_REFLECT_101; only src's own region is
// read. Other depths fail with ERR_UNSUPPORTED_FORMAT, other border types with ERR_BAD_ARGUMENT,
// both before dst is touched.
void pyrDown(InArr src, OutArr dst, Size dstsize = Size(), int borderType = BORDER_REFLECT_101);

}  // namespace qor
