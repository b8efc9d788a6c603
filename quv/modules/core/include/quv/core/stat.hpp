// Norms of arrays and of their differences, and distances between two sets of descriptors.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/core/norm_types.hpp"

namespace qor {

// Norm of src over the elements whose mask byte is not zero (all elements without a mask). The
// kind is normType & 7: NORM_INF, NORM_L1, NORM_L2, NORM_L2SQR, or for CV_8UC1 data NORM_HAMMING
// and NORM_HAMMING2, where the mask bytes are ANDed into the data bytes instead of selecting
// elements. NORM_RELATIVE is ignored here. The mask is CV_8UC1 of src's size.
double norm(InArr src, int normType, InArr mask = noArray());

// Norm of src1 - src2 (same size and type), with the same kinds and mask rules. With
// NORM_RELATIVE, divided by norm(src2) + 2^-52.
double norm(InArr src1, InArr src2, int normType, InArr mask = noArray());

// Distances from every row of src1 (queries) to every row of src2 (train rows), both CV_8U or
// CV_32F with the same column count.
//  - K <= 0: dist is the full rows(src1) x rows(src2) matrix; nidx must be noArray().
//  - K > 0: per query row the min(K, rows(src2)) nearest train rows, ascending, lower row first on
//    ties: dist holds their distances and nidx their row indices plus update. Unfilled slots
//    keep the none distance (INT_MAX, or FLT_MAX for CV_32F results) and -1.
// dtype is CV_32S (byte data only) or CV_32F; -1 picks CV_32S for the Hamming norms, else CV_32F.
// normType is NORM_L1, NORM_L2, NORM_L2SQR, NORM_HAMMING or NORM_HAMMING2. mask, when given, is
// CV_8UC1 with at least rows(src1) rows and rows(src2) columns; a zero entry (i, j) excludes train
// row j for query i. update != 0 merges this call into the result dist and nidx already hold (the
// previous call's outputs, same shape); if they do not hold one, the selection starts afresh.
// crosscheck (K = 1, update 0, no mask) keeps for each query row q the closest train row whose
// own nearest query row is q. Empty sets give empty results.
void batchDistance(InArr src1, InArr src2, OutArr dist, int dtype, OutArr nidx, int normType, int K, InArr mask,
                   int update, bool crosscheck);

}  // namespace qor
