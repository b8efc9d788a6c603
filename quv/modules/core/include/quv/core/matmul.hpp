// Dense products of small float and double matrices: the generalised product, the scaled add, the
// symmetric product of a matrix with its own transpose.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Transpose flags of gemm, combined by bitwise or.
enum GemmFlags { GEMM_1_T = 1, GEMM_2_T = 2, GEMM_3_T = 4 };

// D = alpha * op(A) * op(B) + beta * op(C), op transposing its operand when its flag is set.
// A and B are both CV_32FC1 or both CV_64FC1; C (when beta != 0 and C has elements) has their type
// and the size of the result; with beta == 0, C is not looked at. D is created with A's type and
// may be A, B or C. The general path sums products in double and rounds once when it stores; the
// unrolled forms for inner lengths 2 to 4 (flags 0 only) sum in the element type. Every check runs
// before D is created.
void gemm(InArr A, InArr B, double alpha, InArr C, double beta, OutArr D, int flags = 0);

// dst = src1 * alpha + src2 for arrays of one size and type. Float data uses alpha rounded to float;
// integer depths go through addWeighted (saturating).
void scaleAdd(InArr src1, double alpha, InArr src2, OutArr dst);

// dst = scale * (src - delta)^T (src - delta) with ata, else scale * (src - delta)(src - delta)^T.
// delta is absent, of src's size, one row, one column or 1 x 1 (broadcast). The result depth is the
// largest of dtype (src's depth when negative), delta's depth and CV_32F. A source that is dst, or
// products of at least 100 in every dimension without a change of type, go through gemm; the others
// go through triangle kernels (float, float -> double, double only). A pair without a kernel fails
// with ERR_UNSUPPORTED_FORMAT after dst was created.
void mulTransposed(InArr src, OutArr dst, bool ata, InArr delta = noArray(), double scale = 1,
                   int dtype = -1);

}  // namespace qor
