// Kernels of the decompositions: raw pointers, row steps in bytes unless named otherwise.
#pragma once

#include <cstddef>

#include "quv/base/types.hpp"

namespace qor {

// Eigen-decomposition of the symmetric n x n matrix at A (upper triangle read, destroyed) by Jacobi
// rotations of the largest off-diagonal element, at most 30 n^2 of them, until it is at most the
// type's epsilon. W receives the eigenvalues in descending order; V (when not null) the unit
// eigenvectors as rows. buf holds 2n ints. Returns true.
bool jacobiEigen_32f(float* A, size_t astep, float* W, float* V, size_t vstep, int n, uchar* buf);
bool jacobiEigen_64f(double* A, size_t astep, double* W, double* V, size_t vstep, int n, uchar* buf);

// One-sided Jacobi SVD of the m x n matrix (m >= n) given transposed in At (n rows of m elements).
// W receives the n singular values, descending. With Vt (n x n) not null, Vt receives the right
// vectors as rows and the first nu rows of At (nu = 0, n or m) the unit left vectors, rows from n
// on (and those of values at or below minval) completed from pseudo-random vectors made orthogonal
// to the rows before them; a draw that leaves only rounding noise (at most 100 epsilon of the
// element type) is drawn again.
void jacobiSVD_32f(float* At, size_t astep, float* W, float* Vt, size_t vstep, int m, int n, int nu,
                   double minval);
void jacobiSVD_64f(double* At, size_t astep, double* W, double* Vt, size_t vstep, int m, int n, int nu,
                   double minval);

// x (n x nb, row stride ldx elements) = V diag(1/w) U^T b over the min(m, n) values of w (stride incw)
// above (sum of w) * 2^-51. Left vector i is row i of u with uT, else column i (strides in
// elements); right vector i is row i of v. b null means the m x m identity (nb = m). buffer holds
// nb doubles. Float products u * b are formed in float, sums and updates of x in double.
void svdBackSubst_32f(int m, int n, const float* w, int incw, const float* u, int ldu, bool uT,
                      const float* v, int ldv, const float* b, int ldb, int nb, float* x, int ldx,
                      double* buffer);
void svdBackSubst_64f(int m, int n, const double* w, int incw, const double* u, int ldu, bool uT,
                      const double* v, int ldv, const double* b, int ldb, int nb, double* x, int ldx,
                      double* buffer);

// Gaussian elimination with partial pivoting of the n x n A against the k columns of B, in the
// element type: B becomes the solution. False when a pivot is below the type's epsilon.
bool LU(float* A, size_t astep, int n, float* B, size_t bstep, int k);
bool LU(double* A, size_t astep, int n, double* B, size_t bstep, int k);

// Cholesky elimination of the symmetric positive definite A (lower triangle read) against B, with
// double running sums. False when a diagonal step falls below the type's epsilon.
bool Cholesky(float* A, size_t astep, int n, float* B, size_t bstep, int k);
bool Cholesky(double* A, size_t astep, int n, double* B, size_t bstep, int k);

// Plane rotation of two rows: x' = c x + s y, y' = c y - s x. The float kernel takes four elements
// at a time in vector lanes, which flush subnormal inputs and results to zero as ARMv7 lanes do;
// the last n % 4 elements are plain IEEE.
void givensRows_32f(float* x, float* y, int n, float c, float s);
void givensRows_64f(double* x, double* y, int n, double c, double s);

}  // namespace qor
