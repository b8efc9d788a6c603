// Plane rotations of two rows, the inner loop of both Jacobi methods.
#include "lapack_rotate.hpp"

#include "quv/core/lapack_kernels.hpp"

namespace qor {

void givensRows_32f(float* x, float* y, int n, float c, float s) { rotateRows(x, y, n, c, s); }
void givensRows_64f(double* x, double* y, int n, double c, double s) { rotateRows(x, y, n, c, s); }

}  // namespace qor
