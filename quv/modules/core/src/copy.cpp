// Copy, fill and masked copy of matrices, and tiling.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "quv/core/copy.hpp"
#include "quv/core/iterator.hpp"
#include "quv/core/mat.hpp"

namespace qor {

namespace {

// Whether sc can stand for one value per channel of an array of type atype: a continuous 1 x 1,
// cn x 1 or 1 x cn value, or the four doubles of a Scalar when cn <= 4. The proxy kinds do not
// change the answer for a matrix destination, the only one filled here.
bool checkScalar(const Mat& sc, int atype, int /*sckind*/, int /*akind*/) {
  if (!sc.isContinuous()) return false;
  int cn = CV_GET_CN(atype);
  Size sz = sc.size();
  return sz == Size(1, 1) || sz == Size(1, cn) || sz == Size(cn, 1) ||
         (sz == Size(1, 4) && sc.type() == CV_64FC1 && cn <= 4);
}

// Row y of an output made for rows of rowBytes each. A continuous output is addressed in the
// source's shape: a vector output reports one row whatever shape it was created for.
inline uchar* outputRow(const Mat& dst, size_t rowBytes, int y) {
  return dst.data + size_t(y) * (dst.isContinuous() ? rowBytes : dst.step);
}

// The largest element: 16 channels of 8 bytes.
const size_t kMaxElemSize = 128;

}  // namespace

void Mat::copyTo(OutArr _dst) const {
  int dtype = _dst.type();
  if (_dst.fixedType() && dtype != type()) {
    QOR_Assert(channels() == CV_GET_CN(dtype));
    convertTo(_dst, dtype, 1.0, 0.0);
    return;
  }
  if (empty()) {
    _dst.release();
    return;
  }
  _dst.create(rows, cols, type());
  Mat dst = _dst.getMat();
  // The same first element means the same storage: nothing to copy. Storage that overlaps from
  // another element is not supported.
  if (dst.data == data || rows <= 0 || cols <= 0) return;
  size_t len = size_t(cols) * elemSize();
  if (isContinuous() && dst.isContinuous()) {
    std::memcpy(dst.data, data, len * rows);
  } else {
    for (int y = 0; y < rows; ++y) std::memcpy(outputRow(dst, len, y), data + step * y, len);
  }
}

void Mat::copyTo(OutArr _dst, InArr _mask) const {
  Mat mask = _mask.getMat();
  if (mask.empty()) {
    copyTo(_dst);
    return;
  }
  QOR_Assert(mask.type() == CV_8U);
  QOR_Assert(mask.size() == size());
  // Holding the old block keeps a re-created output from landing on the same address, so a new
  // block is always recognised and cleared: unselected elements of a new output read 0.
  Mat before = _dst.getMat();
  _dst.create(rows, cols, type());
  Mat dst = _dst.getMat();
  if (dst.data == data) return;
  if (dst.data != before.data) dst = Scalar();
  before.release();
  if (dst.isContinuous() && dst.size() != size()) dst = Mat(rows, cols, type(), dst.data);

  size_t esz = elemSize();
  BinaryFunc copymask = getCopyMaskFunc(esz);
  const Mat* arrays[] = {this, &dst, &mask};
  uchar* ptrs[3] = {};
  NAryMatIterator it;
  it.init(arrays, nullptr, ptrs, 3);
  for (int p = 0; p < it.nplanes; ++p, ++it)
    copymask(ptrs[0], 0, ptrs[2], 0, ptrs[1], 0, Size(it.size, 1), &esz);
}

Mat& Mat::operator=(const Scalar& s) {
  const Mat* arrays[] = {this};
  uchar* ptr = nullptr;
  NAryMatIterator it;
  it.init(arrays, nullptr, &ptr, 1);
  size_t len = size_t(it.size) * elemSize();

  // Zero by bit pattern: -0.0 is written as such below.
  bool zero = true;
  for (double v : s.val) zero = zero && v == 0 && !std::signbit(v);
  if (zero) {
    for (int p = 0; p < it.nplanes; ++p, ++it) std::memset(ptr, 0, len);
    return *this;
  }
  if (it.nplanes > 0) {
    // 12 channel values are whole elements for 1 to 4 channels.
    double pattern[12];
    scalarToRawData(s, pattern, type(), 12);
    size_t blockBytes = 12 * elemSize1();
    for (size_t j = 0; j < len; j += blockBytes) std::memcpy(ptr + j, pattern, std::min(blockBytes, len - j));
    for (int p = 1; p < it.nplanes; ++p) {
      ++it;
      std::memcpy(ptr, data, len);
    }
  }
  return *this;
}

Mat& Mat::setTo(InArr _value, InArr _mask) {
  if (!data) return *this;
  Mat value = _value.getMat(), mask = _mask.getMat();
  QOR_Assert(checkScalar(value, type(), _value.kind(), _InArr::MAT));
  QOR_Assert(mask.empty() || mask.type() == CV_8U);

  size_t esz = elemSize();
  BinaryFunc copymask = getCopyMaskFunc(esz);
  const Mat* arrays[] = {this, &mask};
  uchar* ptrs[2] = {};
  NAryMatIterator it;
  it.init(arrays, nullptr, ptrs, mask.empty() ? 1 : 2);

  // About 1 KB of converted elements, filled once and copied block by block. The block never
  // exceeds esz + 1023 bytes, so the frame buffer always suffices.
  int blockSize = std::min(int((esz + 1023) / esz), it.size);
  alignas(16) uchar buf[4104];
  static_assert(kMaxElemSize + 1023 + 32 <= sizeof(buf), "one block fits the frame buffer");
  convertAndUnrollScalar(value, type(), buf, blockSize);

  for (int p = 0; p < it.nplanes; ++p, ++it) {
    uchar* dptr = ptrs[0];
    const uchar* mptr = ptrs[1];
    for (int j = 0; j < it.size; j += blockSize) {
      int n = std::min(blockSize, it.size - j);
      if (mptr) {
        copymask(buf, 0, mptr, 0, dptr, 0, Size(n, 1), &esz);
        mptr += n;
      } else {
        std::memcpy(dptr, buf, n * esz);
      }
      dptr += n * esz;
    }
  }
  return *this;
}

void repeat(InArr _src, int ny, int nx, OutArr _dst) {
  if (ny < 1 || nx < 1) QOR_Error(ERR_BAD_ARGUMENT, "repeat counts must be at least 1 (ny = %d, nx = %d)", ny, nx);
  Mat src = _src.getMat();
  int64_t drows = int64_t(src.rows) * ny, dcols = int64_t(src.cols) * nx;
  if (drows > INT_MAX || dcols > INT_MAX)
    QOR_Error(ERR_BAD_SIZE, "repeat of %d x %d by (%d, %d) is too large", src.rows, src.cols, ny, nx);
  _dst.create(int(drows), int(dcols), src.type());
  Mat dst = _dst.getMat();
  // Only a single tile can be created over the source itself: nothing to do.
  if (dst.data == src.data) return;

  size_t esz = src.elemSize(), w = size_t(src.cols) * esz, W = size_t(dcols) * esz;
  for (int y = 0; y < src.rows; ++y) {
    uchar* d = outputRow(dst, W, y);
    for (size_t x = 0; x < W; x += w) std::memcpy(d + x, src.ptr(y), w);
  }
  for (int y = src.rows; y < int(drows); ++y) std::memcpy(outputRow(dst, W, y), outputRow(dst, W, y - src.rows), W);
}

}  // namespace qor
