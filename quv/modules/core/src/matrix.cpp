/*
 * Manages matrix headers and the element blocks behind them: allocation, views, growth by rows,
 * changes of channel layout, and stepping through several matrices together. A header finds its
 * elements through data, step and the continuous flag, while datastart, dataend and datalimit
 * describe the block and let a view work out its place in the parent. Views copy the parent's
 * fields, take a reference and only then move data, so those limits survive. The byte limit
 * checked when a block is made is what keeps later size arithmetic in range.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "quv/base/saturate.hpp"
#include "quv/core/iterator.hpp"
#include "quv/core/mat.hpp"

namespace qor {

namespace {

// A matrix spans at most this many bytes, so its block with the count fits in an int and element
// counts derived from it never overflow.
constexpr uint64_t kMaxBytes = uint64_t(INT_MAX) - 7;

// Must run before a size is used for allocation or pointer offsets. At the limit of 2147483640
// bytes the count brings the block to 2147483644, still within an int.
void checkSize(int rows, int cols, size_t esz, size_t step) {
  if (rows < 0 || cols < 0) QOR_Error(ERR_BAD_SIZE, "Negative matrix size %d x %d", rows, cols);
  // A product rather than a quotient: no 64-bit division on the 32-bit target.
  const bool blockTooLarge = rows > 0 && (step > kMaxBytes || uint64_t(rows) * step > kMaxBytes);
  // The row width has its own test because a matrix with no rows passes the block test whatever
  // its width.
  if (uint64_t(cols) * esz > kMaxBytes || blockTooLarge)
    QOR_Error(ERR_BAD_SIZE, "Matrix of %d x %d elements of %d bytes is too large", rows, cols, int(esz));
}

}  // namespace

// Wraps memory owned by the caller: no block is allocated and no count is set up here.
Mat::Mat(int _rows, int _cols, int _type, void* _data, size_t _step)
    : flags((_type & CV_MAT_TYPE_MASK) | CONTINUOUS_FLAG), rows(_rows), cols(_cols),
      data(static_cast<uchar*>(_data)), datastart(static_cast<uchar*>(_data)) {
  size_t esz = CV_ELEM_SIZE(_type);
  // A negative width counts as 0 so that the product does not wrap; checkSize then reports it.
  size_t minstep = size_t(uint64_t(_cols < 0 ? 0 : _cols) * esz);
  // With a single row the given step is never used to reach another row, so it is replaced by the
  // row width and the matrix counts as continuous.
  if (_step == 0 || rows == 1 || _step == minstep) {
    step = minstep;
  } else {
    step = _step;
    flags &= ~CONTINUOUS_FLAG;
  }
  checkSize(rows, cols, esz, step);
  datalimit = data + size_t(rows) * step;
  // The last row ends with its elements, not with its padding: 3 rows of 10 bytes at step 16 give
  // datalimit 48 but dataend 2 * 16 + 10 = 42.
  dataend = isContinuous() || rows == 0 ? datalimit : data + size_t(rows - 1) * step + minstep;
}

void Mat::create(int _rows, int _cols, int _type) {
  _type &= CV_MAT_TYPE_MASK;
  // A matching buffer is kept with its contents, even when other headers share it, so repeated
  // evaluation into one matrix does not allocate again.
  if (data && rows == _rows && cols == _cols && type() == _type) return;
  // A view of another shape is refused: a new block would quietly cut it off from its parent.
  QOR_Assert(!isSubmatrix());
  size_t esz = CV_ELEM_SIZE(_type);
  checkSize(_rows, _cols, esz, size_t(_cols) * esz);

  // The old block goes first (a pool's peak holds one of them), and the header stays empty until
  // the new one exists: a failed allocation must not leave a shape without data, which a later
  // reuse-on-shape test would take for a buffer.
  release();
  flags = _type | CONTINUOUS_FLAG;
  const size_t rowBytes = size_t(_cols) * esz, bytes = size_t(_rows) * rowBytes;
  // A shape with no elements gets neither block nor count, but its rows and columns are still
  // recorded.
  if (bytes != 0) {
    // The rows, 0-3 filler bytes, then the count.
    size_t countOffset = (bytes + 3) & ~size_t(3);
    uchar* block = static_cast<uchar*>(fastMalloc(countOffset + sizeof(int)));
    refcount = reinterpret_cast<int*>(block + countOffset);
    *refcount = 1;
    data = datastart = block;
    // The limit leaves out the filler and the count, so reserve cannot take them for free room.
    dataend = datalimit = block + bytes;
  }
  rows = _rows;
  cols = _cols;
  step = rowBytes;
}

Mat::Mat(const Mat& m, const Range& _rowRange, const Range& _colRange) {
  bool allRows = _rowRange == Range::all() || (_rowRange.start == 0 && _rowRange.end == m.rows);
  bool allCols = _colRange == Range::all() || (_colRange.start == 0 && _colRange.end == m.cols);
  if (!allRows) QOR_Assert(0 <= _rowRange.start && _rowRange.start <= _rowRange.end && _rowRange.end <= m.rows);
  if (!allCols) QOR_Assert(0 <= _colRange.start && _colRange.start <= _colRange.end && _colRange.end <= m.cols);
  int newRows = allRows ? m.rows : _rowRange.size();
  int newCols = allCols ? m.cols : _colRange.size();
  // Nothing left: the header stays all zero, without a reference.
  if (newRows <= 0 || newCols <= 0) return;

  copyFields(m);
  // The copied fields include the count's address, so the reference is taken after the copy.
  addref();
  if (!allRows) {
    rows = newRows;
    data += size_t(_rowRange.start) * step;
    flags |= SUBMATRIX_FLAG;
  }
  if (!allCols) {
    cols = newCols;
    // elemSize reads the type from flags, which copyFields has already filled in.
    data += size_t(_colRange.start) * elemSize();
    // Fewer columns leave a gap at each row's end. Fewer rows alone do not, so the flag stays in
    // that case.
    if (cols < m.cols) flags &= ~CONTINUOUS_FLAG;
    flags |= SUBMATRIX_FLAG;
  }
  // A single row has no following row to be separated from, so it counts as continuous even when
  // narrowed.
  if (rows == 1) flags |= CONTINUOUS_FLAG;
}

Mat::Mat(const Mat& m, const Rect& roi) {
  QOR_Assert(roi.inSize(m.cols, m.rows));
  // A rectangle with no extent (a negative one passes the test) gives an all-zero header.
  if (roi.width <= 0 || roi.height <= 0) return;

  copyFields(m);
  addref();
  rows = roi.height;
  cols = roi.width;
  if (roi.width < m.cols) flags &= ~CONTINUOUS_FLAG;
  if (roi.height == 1) flags |= CONTINUOUS_FLAG;
  data = m.data + size_t(roi.x) * elemSize() + size_t(roi.y) * m.step;
  if (roi.width < m.cols || roi.height < m.rows) flags |= SUBMATRIX_FLAG;
}

Mat Mat::diag(int d) const {
  Mat m(*this);
  size_t esz = elemSize();
  // Counts the elements on diagonal d, above the main one for d > 0: a 3 x 5 matrix has min(5 - 2,
  // 3) = 3 for d = 2 and min(3 - 1, 5) = 2 for d = -1. The 64-bit arithmetic keeps extreme values
  // of d from overflowing.
  int64_t len = d >= 0 ? std::min<int64_t>(int64_t(cols) - d, rows) : std::min<int64_t>(int64_t(rows) + d, cols);
  if (len <= 0) {
    // m already holds a reference from the copy, so it has to be released and not just blanked.
    m.release();
    return m;
  }
  m.data += d >= 0 ? size_t(d) * esz : size_t(-int64_t(d)) * step;
  m.rows = int(len);
  m.cols = 1;
  if (len > 1) {
    // One row down plus one element right: with step 20 and 4-byte elements, the next diagonal
    // element is 24 bytes on.
    m.step += esz;
    m.flags &= ~CONTINUOUS_FLAG;
  } else {
    m.flags |= CONTINUOUS_FLAG;
  }
  if (rows != 1 || cols != 1) m.flags |= SUBMATRIX_FLAG;
  return m;
}

void Mat::reserve(size_t nelems) {
  // Read as an int on the 32-bit target; the same limit on a 64-bit one.
  QOR_AssertText(nelems <= size_t(INT_MAX), "(int)nelems >= 0");
  // Room is measured up to datalimit, past the rows in use. A view never passes this test, since
  // the bytes after it belong to the parent.
  if (!isSubmatrix() && size_t(datalimit - data) >= uint64_t(step) * nelems) return;
  if (nelems <= size_t(rows)) return;
  size_t rowBytes = size_t(cols) * elemSize();
  // Rows of no bytes need no room.
  if (rowBytes == 0) return;
  size_t cap = nelems;
  // Small requests are rounded up to at least 64 bytes: 3 rows of 4 bytes give 3 * 75 / 12 = 18
  // rows, or 72 bytes. nelems is above rows here, so the divisor is not zero.
  if (uint64_t(rowBytes) * cap < 64) cap = nelems * (rowBytes * nelems + 63) / (rowBytes * nelems);

  Mat m(int(cap), cols, type());
  // Copied row by row because the old matrix may have gaps and the new one has none.
  for (int r = 0; r < rows; ++r) std::memcpy(m.ptr(r), ptr(r), rowBytes);
  m.rows = rows;
  // dataend marks the rows in use while datalimit keeps the full capacity; the difference is what
  // resize can take later.
  m.dataend = m.data + size_t(rows) * rowBytes;
  // m leaves with the old block and drops its reference on return.
  swap(*this, m);
}

void Mat::resize(size_t nelems) {
  if (nelems == size_t(rows)) return;
  QOR_AssertText(nelems <= size_t(INT_MAX), "(int)nelems >= 0");
  if (isSubmatrix() || size_t(datalimit - data) < uint64_t(step) * nelems) reserve(nelems);
  // Has to precede the change of rows, as it needs the old count. The signed difference lets the
  // end move back when shrinking. Added rows are not filled.
  dataend += (int64_t(nelems) - rows) * int64_t(step);
  rows = int(nelems);
}

void Mat::locateROI(Size& wholeSize, Point& ofs) const {
  QOR_Assert(step > 0);
  size_t esz = elemSize();
  size_t d1 = size_t(data - datastart), d2 = size_t(dataend - datastart);
  // Splits the byte offset: 48 bytes at step 20 with 4-byte elements are row 2, and the remaining
  // 8 bytes are column 2.
  ofs.y = int(d1 / step);
  ofs.x = int((d1 - step * size_t(ofs.y)) / esz);
  // Where the viewed rows end before the parent's last row (an empty or cut-down view), the
  // parent is taken to end with the view.
  size_t used = (size_t(ofs.x) + size_t(cols)) * esz;
  // Counts the parent rows that reach as far as the view's right edge. For a 5 x 5 parent of
  // 4-byte elements (step 20, 100 bytes) and a view ending at column 4, (100 - 16) / 20 + 1 = 5.
  int height = d2 >= used ? int((d2 - used) / step + 1) : 0;
  wholeSize.height = std::max(height, ofs.y + rows);
  size_t above = wholeSize.height > 0 ? step * size_t(wholeSize.height - 1) : 0;
  // What lies beyond the start of the last row is the parent's width: (100 - 80) / 4 = 5.
  int width = wholeSize.height > 0 && d2 >= above ? int((d2 - above) / esz) : 0;
  wholeSize.width = std::max(width, ofs.x + cols);
}

Mat& Mat::adjustROI(int dtop, int dbottom, int dleft, int dright) {
  QOR_Assert(step > 0);
  if (!data) return *this;
  Size wholeSize;
  Point ofs;
  locateROI(wholeSize, ofs);
  size_t esz = elemSize();
  // Positive amounts move a border outwards and negative ones inwards, and the parent's edges stop
  // it: a view starting at row 2 with dtop 5 gets max(-3, 0) = 0.
  int64_t row1 = std::max<int64_t>(int64_t(ofs.y) - dtop, 0);
  int64_t row2 = std::min<int64_t>(int64_t(ofs.y) + rows + dbottom, wholeSize.height);
  int64_t col1 = std::max<int64_t>(int64_t(ofs.x) - dleft, 0);
  int64_t col2 = std::min<int64_t>(int64_t(ofs.x) + cols + dright, wholeSize.width);
  // Borders moved past each other leave an empty extent, kept on an element of the parent.
  int64_t newRows = std::max<int64_t>(row2 - row1, 0), newCols = std::max<int64_t>(col2 - col1, 0);
  row1 = std::min<int64_t>(row1, std::max(wholeSize.height - 1, 0));
  col1 = std::min<int64_t>(col1, std::max(wholeSize.width - 1, 0));
  // The shift may be negative, hence the signed arithmetic.
  data += (row1 - ofs.y) * int64_t(step) + (col1 - ofs.x) * int64_t(esz);
  rows = int(newRows);
  cols = int(newCols);
  // Continuity is worked out afresh, since a view widened to the full row width loses its gaps.
  if (rows == 1 || step == esz * size_t(cols))
    flags |= CONTINUOUS_FLAG;
  else
    flags &= ~CONTINUOUS_FLAG;
  return *this;
}

Mat Mat::reshape(int cn, int newRows) const {
  Mat hdr(*this);
  int cn0 = channels();
  if (cn == 0) cn = cn0;
  QOR_Assert(0 < cn && cn <= CV_CN_MAX);
  int64_t totalWidth = int64_t(cols) * cn0;
  // When the row width cannot hold whole elements of cn channels and no row count was asked for,
  // the rows are regrouped: 6 x 1 with one channel and cn = 3 gives newRows = 2, then width 3 and
  // one column.
  if ((cn > totalWidth || totalWidth % cn != 0) && newRows == 0) newRows = int(rows * totalWidth / cn);
  if (newRows != 0 && newRows != rows) {
    int64_t totalSize = totalWidth * rows;
    // Changing the row count moves the row borders, so padding between old rows would end up among
    // the elements.
    if (!isContinuous())
      QOR_Error(ERR_BAD_STEP, "The matrix is not continuous, thus its number of rows can not be changed");
    // The unsigned cast turns a negative count into a value above any permitted total, so this
    // test refuses it as well.
    if (int64_t(unsigned(newRows)) > totalSize) QOR_Error(ERR_OUT_OF_RANGE, "Bad new number of rows");
    if (totalSize % newRows != 0)
      QOR_Error(ERR_BAD_ARGUMENT, "The total number of matrix elements is not divisible by the new number of rows");
    hdr.rows = newRows;
    totalWidth = totalSize / newRows;
    hdr.step = size_t(totalWidth) * elemSize1();
  }
  if (totalWidth % cn != 0)
    QOR_Error(ERR_BAD_CHANNELS, "The total width is not divisible by the new number of channels");
  hdr.cols = int(totalWidth / cn);
  // The channel count is stored less one, so 3 channels are written as 2.
  hdr.flags = (hdr.flags & ~(15 << CV_CN_SHIFT)) | ((cn - 1) << CV_CN_SHIFT);
  return hdr;
}

// Returns the number of elements of elemChannels components, or -1 if the layout does not fit. For
// 2 components, a 1 x 10 matrix with two channels and a 10 x 2 matrix with one channel both give
// 10. A _depth of 0 or less accepts any depth.
int Mat::checkVector(int elemChannels, int _depth, bool requireContinuous) const {
  if (_depth > 0 && _depth != depth()) return -1;
  if (requireContinuous && !isContinuous()) return -1;
  if ((rows == 1 || cols == 1) && channels() == elemChannels) return rows * cols;
  if (cols == elemChannels && channels() == 1) return rows;
  return -1;
}

namespace {

template <typename T>
void scalarToRaw(const Scalar& s, T* buf, int cn, int unroll_to) {
  for (int i = 0; i < cn; ++i) buf[i] = saturate_cast<T>(s.val[i]);
  // Repeats the pattern for loops that write several elements at once: with cn = 3 and unroll_to =
  // 12, buf[3] copies buf[0]. buf must have room for the larger of cn and unroll_to.
  for (int i = cn; i < unroll_to; ++i) buf[i] = buf[i - cn];
}

}  // namespace

void scalarToRawData(const Scalar& s, void* buf, int type, int unroll_to) {
  int cn = CV_GET_CN(type);
  // A Scalar holds four values, so more channels could not be filled.
  QOR_Assert(cn <= 4);
  switch (CV_GET_DEPTH(type)) {
    case CV_8U: return scalarToRaw(s, static_cast<uchar*>(buf), cn, unroll_to);
    case CV_8S: return scalarToRaw(s, static_cast<schar*>(buf), cn, unroll_to);
    case CV_16U: return scalarToRaw(s, static_cast<ushort*>(buf), cn, unroll_to);
    case CV_16S: return scalarToRaw(s, static_cast<short*>(buf), cn, unroll_to);
    case CV_32S: return scalarToRaw(s, static_cast<int*>(buf), cn, unroll_to);
    case CV_32F: return scalarToRaw(s, static_cast<float*>(buf), cn, unroll_to);
    case CV_64F: return scalarToRaw(s, static_cast<double*>(buf), cn, unroll_to);
    default: QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  }
}

void NAryMatIterator::init(const Mat** _arrays, Mat* _planes, uchar** _ptrs, int _narrays) {
  QOR_Assert(_arrays && (_ptrs || _planes));
  arrays = _arrays;
  planes = _planes;
  ptrs = _ptrs;
  narrays = _narrays;
  nplanes = 0;
  size = 0;
  idx = 0;
  if (narrays < 0) {
    // A negative count means that the list ends with a null pointer; the limit of 1000 stops the
    // search when none is found.
    for (narrays = 0; narrays <= 1000 && arrays[narrays]; ++narrays) {
    }
    QOR_Assert(narrays <= 1000);
  }
  if (narrays == 0) return;

  int i0 = -1;
  for (int i = 0; i < narrays; ++i) {
    QOR_Assert(arrays[i] != 0);
    const Mat& A = *arrays[i];
    if (ptrs) ptrs[i] = A.data;
    // Empty matrices are let through, take no part in the size check and get an empty plane.
    if (!A.data) continue;
    if (i0 < 0)
      i0 = i;
    else
      QOR_Assert(A.size() == arrays[i0]->size());
    // One plane per row as soon as one matrix has gaps between rows.
    if (!A.isContinuous() && nplanes == 0) {
      nplanes = A.rows;
      size = A.cols;
    }
  }
  // With no gaps anywhere, everything is one plane: two continuous 4 x 6 matrices give 1 plane of
  // 24 elements, and if either has gaps, 4 planes of 6.
  if (i0 >= 0 && nplanes == 0) {
    nplanes = 1;
    size = arrays[i0]->rows * arrays[i0]->cols;
  }
  if (!planes) return;
  for (int i = 0; i < narrays; ++i) {
    const Mat& A = *arrays[i];
    planes[i] = A.data ? Mat(1, size, A.type(), A.data) : Mat();
  }
}

NAryMatIterator& NAryMatIterator::operator++() {
  // Stays on the last plane, so a loop has to count up to nplanes and cannot wait for the position
  // to stop changing.
  if (idx >= nplanes - 1) return *this;
  ++idx;
  for (int i = 0; i < narrays; ++i) {
    const Mat& A = *arrays[i];
    if (!A.data) continue;
    // Each matrix advances by its own step, as their padding may differ. Only the data pointer of
    // a plane moves; the rest of its header stays as init set it.
    uchar* p = A.data + A.step * size_t(idx);
    if (ptrs && ptrs[i]) ptrs[i] = p;
    if (planes && planes[i].data) planes[i].data = p;
  }
  return *this;
}

}  // namespace qor
