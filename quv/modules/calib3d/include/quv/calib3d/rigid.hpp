// Similarity and affine transforms between two sets of float points.
#pragma once

#include "quv/base/types.hpp"
#include "quv/calib3d/robust.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Least-squares 2 x 3 CV_32F transform M mapping a[i] onto b[i] (single-precision sums, SVD solve):
// a full affine one, or a similarity [[p0, -p1, p2], [p1, p0, p3]].
void getRTMatrix(const Point2f* a, const Point2f* b, int count, Mat& M, bool fullAffine);

// The 2 x 3 CV_32F transform mapping A onto B (CV_32FC2 sets of one size). method 0 fits all points;
// any other method samples three pairs at a time (up to 100 samples, stopping once half the pairs
// agree), a pair agreeing when the L1 distance of its mapped point to its partner is below
// ransacThreshold, then refits to the best consensus. With sampling, an empty matrix when fewer than
// three pairs agree; *inlierRatio (when given) is the consensus share and mask (when given) a
// count x 1 CV_8U with 255 at the consensus pairs.
Mat estimateRigidTransform(InArr A, InArr B, bool fullAffine, int method, double ransacThreshold,
                           double* inlierRatio = nullptr, OutArr mask = noArray());

}  // namespace qor
