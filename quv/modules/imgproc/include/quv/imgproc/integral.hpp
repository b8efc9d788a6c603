// Summed-area table: every element is the sum of the source elements above and to the left.
#pragma once

#include <cstddef>

#include "quv/core/core.hpp"

namespace qor {

// sum becomes (rows + 1) x (cols + 1) of depth sdepth and src's channels; row 0 and column 0 are 0
// and sum(y + 1, x + 1, k) adds channel k of src over rows 0..y and columns 0..x. Sources of CV_8U
// (sums CV_32S or CV_32F) or CV_32F (sums CV_32F). sdepth <= 0 takes CV_32S for CV_8U and CV_64F
// otherwise, for which there is no kernel: a float source needs sdepth CV_32F. Other pairs fail
// with ERR_UNSUPPORTED_FORMAT after sum has been created. CV_32S sums wrap past 2^31 - 1.
void integral(InArr src, OutArr sum, int sdepth = -1);

// Kernels over rows x cols elements of cn channels; steps in bytes. Float sums are formed per
// row and channel as a running sum added to the element above, in that order.
typedef void (*IntegralFunc)(const uchar* src, size_t srcStep, uchar* sum, size_t sumStep, int cols, int rows,
                             int cn);
void integral_8u32s(const uchar* src, size_t srcStep, uchar* sum, size_t sumStep, int cols, int rows, int cn);
void integral_8u32f(const uchar* src, size_t srcStep, uchar* sum, size_t sumStep, int cols, int rows, int cn);
void integral_32f32f(const uchar* src, size_t srcStep, uchar* sum, size_t sumStep, int cols, int rows,
                     int cn);

}  // namespace qor
