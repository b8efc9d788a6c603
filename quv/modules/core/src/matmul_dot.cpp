// Dot product of two matrices of one size and type.
#include "quv/core/mat.hpp"
#include "quv/core/matmul_kernels.hpp"

namespace qor {

namespace {

// The products are formed and summed in double, so float input loses nothing to float rounding
// before the caller gets the sum.
template <typename T>
double dotProd(const T* a, const T* b, int len) {
  double r = 0;
  int i = 0;
  // Each group of four is summed on its own before it joins r. With len = 10, elements 0-3 and 4-7
  // go in as groups, 8 and 9 singly.
  for (; i + 4 <= len; i += 4)
    r += ((double(a[i]) * double(b[i]) + double(a[i + 1]) * double(b[i + 1])) +
          double(a[i + 2]) * double(b[i + 2])) +
         double(a[i + 3]) * double(b[i + 3]);
  for (; i < len; ++i) r += double(a[i]) * double(b[i]);
  return r;
}

template <typename T, double (*F)(const T*, const T*, int)>
double dotEntry(const uchar* a, const uchar* b, int len) {
  return F(reinterpret_cast<const T*>(a), reinterpret_cast<const T*>(b), len);
}

}  // namespace

double dotProd_32f(const float* a, const float* b, int len) { return dotProd(a, b, len); }
double dotProd_64f(const double* a, const double* b, int len) { return dotProd(a, b, len); }

// Indexed by depth. Only the CV_32F and CV_64F slots are filled; a null slot makes the assertion
// in Mat::dot fail.
const DotProdFunc dotProdTab[8] = {0, 0, 0, 0, 0, dotEntry<float, dotProd_32f>, dotEntry<double, dotProd_64f>,
                                   0};

double Mat::dot(InArr _mat) const {
  Mat mat = _mat.getMat();
  const int cn = channels();
  DotProdFunc func = dotProdTab[depth()];
  QOR_Assert(mat.type() == type() && mat.size() == size() && func != 0);
  // With no gaps between rows, both matrices are read as one run; otherwise the groups of four
  // restart at each row, so the last bits may differ.
  if (isContinuous() && mat.isContinuous()) return func(data, mat.data, int(total() * cn));
  double r = 0;
  for (int y = 0; y < rows; ++y) r += func(ptr(y), mat.ptr(y), cols * cn);
  return r;
}

}  // namespace qor
