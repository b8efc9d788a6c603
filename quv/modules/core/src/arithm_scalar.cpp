// A scalar turned into a block of raw elements, for filling and for element-wise operations.
#include <algorithm>

#include "quv/core/convert_private.hpp"
#include "quv/core/copy.hpp"

namespace qor {

void convertAndUnrollScalar(const Mat& sc, int buftype, uchar* buf, size_t blocksize) {
  // Elements, not channels: a 1 x 1 value of several channels gives its first value only.
  int scn = sc.rows * sc.cols, cn = CV_GET_CN(buftype);
  size_t esz = CV_ELEM_SIZE(buftype), esz1 = CV_ELEM_SIZE1(buftype);
  if (scn < cn) QOR_Assert(scn == 1);
  // The complete table: buffers of 8S, 16U, 16S and 32S matrices saturate like the others.
  ConvertFunc func = getConvertFuncAll(sc.depth(), buftype);
  QOR_Assert(func != 0);
  func(sc.data, 0, buf, 0, Size(std::min(cn, scn), 1));
  for (size_t i = esz1; scn < cn && i < esz; ++i) buf[i] = buf[i - esz1];
  for (size_t i = esz; i < blocksize * esz; ++i) buf[i] = buf[i - esz];
}

}  // namespace qor
