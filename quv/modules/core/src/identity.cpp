// Scaled identity and symmetric completion of existing square matrices.
#include <cstdint>

#include "quv/core/matutil.hpp"

namespace qor {

namespace {

template <typename T>
void identityRows(Mat& m, T value) {
  for (int i = 0; i < m.rows; ++i) {
    T* row = m.ptr<T>(i);
    for (int j = 0; j < m.cols; ++j) row[j] = i == j ? value : T(0);
  }
}

// T is an unsigned integer of the element size: values are copied as bit patterns.
template <typename T>
void mirror(Mat& m, bool lowerToUpper) {
  const int n = m.rows;
  for (int i = 0; i < n; ++i) {
    T* row = m.ptr<T>(i);
    const int j0 = lowerToUpper ? i + 1 : 0, j1 = lowerToUpper ? n : i;
    for (int j = j0; j < j1; ++j) row[j] = m.ptr<T>(j)[i];
  }
}

}  // namespace

void setIdentity(InOutArr _m, const Scalar& s) {
  Mat m = _m.getMat();
  switch (m.type()) {
    case CV_32FC1: identityRows<float>(m, float(s[0])); break;
    case CV_64FC1: identityRows<double>(m, s[0]); break;
    default:
      m = Scalar(0);
      m.diag(0) = s;
  }
}

void completeSymm(InOutArr _m, bool lowerToUpper) {
  Mat m = _m.getMat();
  QOR_Assert(m.rows == m.cols);
  switch (m.type()) {
    case CV_MAKE_TYPE(CV_32S, 1):
    case CV_32FC1: mirror<uint32_t>(m, lowerToUpper); break;
    case CV_64FC1: mirror<uint64_t>(m, lowerToUpper); break;
    default: QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  }
}

}  // namespace qor
