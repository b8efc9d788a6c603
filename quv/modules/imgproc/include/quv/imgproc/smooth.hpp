// The 3 x 3 box filter.
#pragma once

#include "quv/core/mat.hpp"
#include "quv/imgproc/codes.hpp"

namespace qor {

// Sums every element with its eight neighbours, channel by channel (1 to 16 channels), or averages
// them when normalize is set. dst is created with src's size and channels and depth ddepth, which
// must name a depth: (src, ddepth) = (32F, 32F), (8U, 16U), (8U, 16S), (32S, 32S) or (8U, 8U);
// other pairs fail "func != 0" after dst was created. Averages are floor(sum / 9) for 8-bit
// sources, sum / 9 truncated toward zero for 32S and sum * 0.11111111f for 32F; without
// normalize an 8U result keeps the low 8 bits of the sum, and 32S sums wrap.
//
// Rows -1 and rows and columns -1 and cols are mapped by borderType: BORDER_REPLICATE, BORDER_REFLECT,
// BORDER_WRAP, BORDER_REFLECT_101, or BORDER_CONSTANT, which counts them as zeros; other types fail
// with ERR_BAD_ARGUMENT before anything is written. Row y's window is read when row y is filtered,
// so with dst the source itself row y - 1 (and a border row mapped onto a row above) is read
// filtered; ddepth must then be the source depth. The float sums of the four-lane stretches flush
// subnormals as ARMv7 lanes do, in every build.
void boxFilter3x3(const Mat& src, Mat& dst, int ddepth, bool normalize, int borderType);

}  // namespace qor
