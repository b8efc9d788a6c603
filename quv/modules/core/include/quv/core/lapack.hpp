// Dense decompositions of small float and double matrices, and the solvers built on them.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Decomposition codes of solve and invert; DECOMP_NORMAL is a flag added to a code.
enum DecompTypes {
  DECOMP_LU = 0,
  DECOMP_SVD = 1,
  DECOMP_EIG = 2,
  DECOMP_CHOLESKY = 3,
  DECOMP_QR = 4,
  DECOMP_NORMAL = 16
};

// Solves src * dst = src2 (src m x n, src2 m x nb, both CV_32FC1 or both CV_64FC1), in the least-
// squares sense when m > n (DECOMP_SVD, or DECOMP_NORMAL: src^T src dst = src^T src2). LU and
// Cholesky systems of order 1 to 3 with one right-hand column take a closed form whose only
// singularity test is a zero determinant. DECOMP_QR is DECOMP_SVD; DECOMP_EIG needs a square
// system or DECOMP_NORMAL; other codes fail with ERR_BAD_ARGUMENT. Returns false (dst all zeros)
// when elimination finds the system singular, when the solution is not finite, and for SVD and EIG
// when an input holds a NaN or infinity (the rotations could step around it). An under-determined
// system fails with ERR_BAD_ARGUMENT after dst was created. dst may be src2 for every method.
bool solve(InArr src, InArr src2, OutArr dst, int method = DECOMP_LU);

// Inverse of a square matrix (DECOMP_LU, DECOMP_CHOLESKY, DECOMP_EIG) or pseudo-inverse of any
// (DECOMP_SVD). Returns 1.0 or 0.0 for LU and Cholesky; for SVD and EIG the smallest over the largest
// entry of the value vector, 0 when the largest is below the type's epsilon. A singular matrix, a
// source holding a NaN or infinity, or a result that is not finite gives 0.0 and a zero dst. Orders
// 1 to 3 take the closed form under LU and Cholesky alike. dst may be src.
double invert(InArr src, OutArr dst, int method = DECOMP_LU);

// Eigenvalues (descending, a column) and, with computeEvects, unit eigenvectors (rows of evects)
// of a symmetric CV_32FC1 or CV_64FC1 matrix by Jacobi rotations; only the upper triangle is read.
// Returns false when the upper triangle holds a NaN or infinity (no pivot is ever taken from one),
// when an eigenvalue is not finite, or for a matrix without elements; else true.
bool eigen(InArr src, bool computeEvects, OutArr evals, OutArr evects);
bool eigen(InArr src, OutArr evals, OutArr evects);

class SVD {
 public:
  // Flags of _SVDcompute; other bits are ignored.
  enum Flags { NO_UV = 2, FULL_UV = 4, RETURN_UT = 8, RETURN_V = 16 };

  // dst = V diag(1/w) U^T rhs with the singular values at or below (sum of w) * 2^-51 dropped; without
  // rhs, the pseudo-inverse. u holds the left vectors as columns, vt the right ones as rows; w is a
  // row, a column, or a matrix whose diagonal holds the values.
  static void backSubst(InArr w, InArr u, InArr vt, InArr rhs, OutArr dst);
};

// Singular value decomposition src = U diag(w) V^T by one-sided Jacobi rotations. For an r x c
// source: w has min(r, c) values, descending; u is r x min(r, c) and vt min(r, c) x c, the longer
// side square with FULL_UV (completed from pseudo-random vectors of a generator started at 305419896
// on every call). u and vt are written only when they are not noArray(); NO_UV releases both.
void _SVDcompute(InArr src, OutArr w, OutArr u, OutArr vt, int flags = 0);

}  // namespace qor
