// Conversion of a whole matrix to another depth, optionally through value * alpha + beta.
#include <cfloat>
#include <cmath>

#include "quv/core/convert.hpp"
#include "quv/core/mat.hpp"

namespace qor {

namespace {

// Creates the output for src and runs call(src, sstep, dst, dstep, block) over all of src's values:
// once when both are continuous, else row by row. A continuous output is addressed in src's shape:
// a vector output reports one row whatever shape src has.
template <typename Call>
void convertInto(const Mat& src, OutArr _dst, int dtype, Call call) {
  _dst.create(src.rows, src.cols, dtype);
  Mat dst = _dst.getMat();
  // A matrix spans less than 2^31 bytes, so its value count fits in an int.
  int width = src.cols * src.channels();
  if (src.isContinuous() && dst.isContinuous()) {
    call(src.data, src.step, dst.data, dst.step, Size(width * src.rows, 1));
  } else {
    size_t dstep = dst.isContinuous() ? size_t(src.cols) * dst.elemSize() : dst.step;
    call(src.data, src.step, dst.data, dstep, Size(width, src.rows));
  }
}

}  // namespace

void Mat::convertTo(OutArr _dst, int rtype, double alpha, double beta) const {
  // NaN weights compare false and count as scaling.
  bool noScale = std::fabs(alpha - 1) < DBL_EPSILON && std::fabs(beta) < DBL_EPSILON;
  int dtype;
  if (rtype < 0)
    dtype = _dst.fixedType() ? _dst.type() : type();
  else
    dtype = CV_MAKE_TYPE(CV_GET_DEPTH(rtype), channels());
  // The kernel writes this matrix's channel count per element: a fixed output type with another
  // count would be overrun or left partly unwritten.
  QOR_Assert(channels() == CV_GET_CN(dtype));
  int sdepth = depth(), ddepth = CV_GET_DEPTH(dtype);
  if (sdepth == ddepth && noScale) {
    copyTo(_dst);
    return;
  }
  // Holds the data when _dst wraps this matrix and re-creating it replaces the block.
  Mat src(*this);
  if (noScale) {
    ConvertFunc func = getConvertFunc(sdepth, ddepth);
    QOR_Assert(func != 0);
    convertInto(src, _dst, dtype, func);
  } else {
    ConvertScaleFunc func = cvtScaleTab[ddepth * 8 + sdepth];
    QOR_Assert(func != 0);
    convertInto(src, _dst, dtype, [&](const uchar* s, size_t ss, uchar* d, size_t ds, Size sz) {
      func(s, ss, d, ds, sz, alpha, beta);
    });
  }
}

}  // namespace qor
