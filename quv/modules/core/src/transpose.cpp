// Transpose: kernels by element size and the entry point.
#include <cstring>

#include "quv/core/matutil.hpp"

namespace qor {

namespace {

// Elements move as ESZ raw bytes; a fixed-size copy compiles to plain loads and stores.
template <size_t ESZ>
inline void moveElem(uchar* d, const uchar* s) {
  std::memcpy(d, s, ESZ);
}

// Four source rows by four source columns per step (four destination rows), then the columns and
// rows left over one at a time.
template <size_t ESZ>
void transposeBlocks(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) {
  const int m = sz.width, n = sz.height;
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    uchar* d[4];
    for (int k = 0; k < 4; ++k) d[k] = dst + dstep * size_t(i + k);
    const uchar* s = src + ESZ * size_t(i);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
      for (int r = 0; r < 4; ++r) {
        const uchar* sr = s + sstep * size_t(j + r);
        for (int k = 0; k < 4; ++k) moveElem<ESZ>(d[k] + ESZ * size_t(j + r), sr + ESZ * k);
      }
    }
    for (; j < n; ++j) {
      const uchar* sr = s + sstep * size_t(j);
      for (int k = 0; k < 4; ++k) moveElem<ESZ>(d[k] + ESZ * size_t(j), sr + ESZ * k);
    }
  }
  for (; i < m; ++i) {
    uchar* d = dst + dstep * size_t(i);
    const uchar* s = src + ESZ * size_t(i);
    for (int j = 0; j < n; ++j) moveElem<ESZ>(d + ESZ * size_t(j), s + sstep * size_t(j));
  }
}

// Swaps (i, j) with (j, i) over the strict upper triangle, row by row.
template <size_t ESZ>
void transposeSquare(uchar* data, size_t step, int n) {
  uchar tmp[ESZ];
  for (int i = 0; i + 1 < n; ++i) {
    uchar* row = data + step * size_t(i);
    uchar* col = data + ESZ * size_t(i);
    for (int j = i + 1; j < n; ++j) {
      uchar* a = row + ESZ * size_t(j);
      uchar* b = col + step * size_t(j);
      moveElem<ESZ>(tmp, a);
      moveElem<ESZ>(a, b);
      moveElem<ESZ>(b, tmp);
    }
  }
}

}  // namespace

void transpose_8u(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) {
  transposeBlocks<1>(src, sstep, dst, dstep, sz);
}
void transpose_16u(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) {
  transposeBlocks<2>(src, sstep, dst, dstep, sz);
}
void transpose_8uC3(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) {
  transposeBlocks<3>(src, sstep, dst, dstep, sz);
}
void transpose_32s(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) {
  transposeBlocks<4>(src, sstep, dst, dstep, sz);
}
void transpose_16uC3(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) {
  transposeBlocks<6>(src, sstep, dst, dstep, sz);
}
void transpose_32sC2(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) {
  transposeBlocks<8>(src, sstep, dst, dstep, sz);
}
void transpose_32sC3(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz) {
  transposeBlocks<12>(src, sstep, dst, dstep, sz);
}

void transposeI_8u(uchar* data, size_t step, int n) { transposeSquare<1>(data, step, n); }
void transposeI_16u(uchar* data, size_t step, int n) { transposeSquare<2>(data, step, n); }
void transposeI_8uC3(uchar* data, size_t step, int n) { transposeSquare<3>(data, step, n); }
void transposeI_32s(uchar* data, size_t step, int n) { transposeSquare<4>(data, step, n); }
void transposeI_16uC3(uchar* data, size_t step, int n) { transposeSquare<6>(data, step, n); }
void transposeI_32sC2(uchar* data, size_t step, int n) { transposeSquare<8>(data, step, n); }
void transposeI_32sC3(uchar* data, size_t step, int n) { transposeSquare<12>(data, step, n); }

const TransposeFunc transposeTab[33] = {
    0, transpose_8u, transpose_16u, transpose_8uC3, transpose_32s, 0, transpose_16uC3, 0, transpose_32sC2,
    0, 0,            0,             transpose_32sC3};

const TransposeInplaceFunc transposeInplaceTab[33] = {
    0, transposeI_8u, transposeI_16u, transposeI_8uC3, transposeI_32s, 0, transposeI_16uC3, 0, transposeI_32sC2,
    0, 0,             0,              transposeI_32sC3};

void transpose(InArr _src, OutArr _dst) {
  Mat src = _src.getMat();
  size_t esz = src.elemSize();
  QOR_Assert(esz <= (size_t)32);
  // Both tables have kernels for the same sizes. A matrix output would be re-created (its block
  // dropped, which may be the source's) before the lookup fails, so refuse it first; only a vector
  // output can still end in a copy that needs no kernel.
  if (_dst.kind() == _InArr::MAT) QOR_AssertText(transposeTab[esz] != 0, "func != 0");

  _dst.create(src.cols, src.rows, src.type());
  Mat dst = _dst.getMat();
  if (dst.cols != src.rows || dst.rows != src.cols) {
    QOR_Assert(src.size() == dst.size() && (src.cols == 1 || src.rows == 1));
    src.copyTo(dst);
    return;
  }
  // No elements: nothing to move, and the data pointers may both be null.
  if (src.total() == 0) return;

  if (dst.data == src.data) {
    TransposeInplaceFunc func = transposeInplaceTab[esz];
    QOR_Assert(func != 0);
    func(dst.data, dst.step, dst.rows);
  } else {
    TransposeFunc func = transposeTab[esz];
    QOR_Assert(func != 0);
    func(src.data, src.step, dst.data, dst.step, src.size());
  }
}

}  // namespace qor
