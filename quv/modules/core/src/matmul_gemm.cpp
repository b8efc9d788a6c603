// gemm: checks, the unrolled forms for inner lengths 2 to 4, and the choice between one kernel call
// and the loop over cache-sized blocks.
#include <algorithm>
#include <cstring>

#include "linalg_scratch.hpp"
#include "quv/core/matmul.hpp"
#include "quv/core/matmul_kernels.hpp"
#include "quv/core/matutil.hpp"

namespace qor {

namespace {

// The stored value of a closed form: its element-type sum t scaled in double; no C (null) adds 0.
template <typename T>
inline T closedValue(T t, const T* c, double alpha, double beta) {
  return T(double(t) * alpha + (c ? double(*c) : 0.0) * beta);
}

// Every sum of a row is formed before the row is written, so D may be A.
template <typename T>
void closedRows(const Mat& A, const Mat& B, const Mat& C, Mat& D, int len, double alpha, double beta) {
  const int w = D.cols;
  for (int i = 0; i < D.rows; ++i) {
    const T* a = A.ptr<T>(i);
    T t[4];
    for (int j = 0; j < w; ++j) {
      T s = a[0] * B.ptr<T>(0)[j];
      for (int k = 1; k < len; ++k) s = s + a[k] * B.ptr<T>(k)[j];
      t[j] = s;
    }
    const T* c = C.data ? C.ptr<T>(i) : nullptr;
    T* d = D.ptr<T>(i);
    for (int j = 0; j < w; ++j) d[j] = closedValue(t[j], c ? c + j : nullptr, alpha, beta);
  }
}

// Every sum of a column is formed before the column is written, so D may be B.
template <typename T>
void closedCols(const Mat& A, const Mat& B, const Mat& C, Mat& D, int len, double alpha, double beta) {
  const int h = D.rows;
  for (int j = 0; j < D.cols; ++j) {
    T t[4];
    for (int r = 0; r < h; ++r) {
      const T* a = A.ptr<T>(r);
      T s = a[0] * B.ptr<T>(0)[j];
      for (int k = 1; k < len; ++k) s = s + a[k] * B.ptr<T>(k)[j];
      t[r] = s;
    }
    for (int r = 0; r < h; ++r)
      D.ptr<T>(r)[j] = closedValue(t[r], C.data ? C.ptr<T>(r) + j : nullptr, alpha, beta);
  }
}

template <typename T>
struct GemmKernels;
template <>
struct GemmKernels<float> {
  static constexpr auto single = gemmSingleMul_32f;
  static constexpr auto block = gemmBlockMul_32f;
  static constexpr auto store = gemmStore_32f;
};
template <>
struct GemmKernels<double> {
  static constexpr auto single = gemmSingleMul_64f;
  static constexpr auto block = gemmBlockMul_64f;
  static constexpr auto store = gemmStore_64f;
};

// Block length at position p of extent n: b, or the rest when it ends within b + b/8 of p.
inline int blockExtent(int p, int b, int n) {
  const int64_t end = int64_t(p) + b;
  return end >= n || 8 * end + b > 8 * int64_t(n) ? n - p : b;
}

// Copies rows x cols elements of esz bytes into a packed buffer.
inline void packRows(const uchar* src, size_t step, int rows, int cols, size_t esz, uchar* dst) {
  const size_t len = size_t(cols) * esz;
  for (int r = 0; r < rows; ++r) std::memcpy(dst + size_t(r) * len, src + size_t(r) * step, len);
}

// The product over result blocks of at most 128 x 128 (remainders under 1/8 merged) and inner
// blocks bounded by 16384 elements per block row or column.
template <typename T>
void blockedProduct(const Mat& A, const uchar* b_data, size_t b_step, const Mat& C, Mat& D, Size d_size,
                    int len, double alpha, double beta, int flags) {
  typedef GemmKernels<T> K;
  const size_t esz = sizeof(T);
  const int dm0 = std::min(128, d_size.height), dn0 = std::min(128, d_size.width);
  const int dk0 = std::min(std::min(16384 / dm0, 16384 / dn0), len);

  const uint64_t bw = uint64_t(dn0 + dn0 / 8 + 2) & ~uint64_t(1);
  const uint64_t krows = uint64_t(dk0 + dk0 / 8 + 1);
  const uint64_t workBytes = ceil16(krows * bw * sizeof(double)), bBytes = ceil16(krows * bw * esz);
  const bool at = (flags & GEMM_1_T) != 0;
  const uint64_t aBytes =
      at ? uint64_t(dm0 + dm0 / 8 + 1) * (uint64_t(dk0 + dk0 / 8 + 2) & ~uint64_t(1)) * esz : 0;
  LinalgScratch scratch(workBytes + bBytes + aBytes);
  double* work = scratch.as<double>();
  uchar* bbuf = scratch.data() + workBytes;
  uchar* abuf = bbuf + bBytes;

  int kflags = flags & ~GEMM_1_T;
  const size_t a_row = at ? esz : A.step, a_col = at ? A.step : esz;
  const bool bt = (flags & GEMM_2_T) != 0;
  const size_t b_row = bt ? esz : b_step, b_col = bt ? b_step : esz;
  size_t c_row = 0, c_col = 0;
  if (C.data) {
    c_row = (flags & GEMM_3_T) ? esz : C.step;
    c_col = (flags & GEMM_3_T) ? C.step : esz;
  } else {
    kflags &= ~GEMM_3_T;
  }
  const bool viaWork = dk0 < len;

  for (int i = 0; i < d_size.height;) {
    const int di = blockExtent(i, dm0, d_size.height);
    for (int j = 0; j < d_size.width;) {
      const int dj = blockExtent(j, dn0, d_size.width);
      T* dblock = reinterpret_cast<T*>(D.data + size_t(i) * D.step + size_t(j) * esz);
      const T* cblock =
          C.data ? reinterpret_cast<const T*>(C.data + size_t(i) * c_row + size_t(j) * c_col) : nullptr;
      const size_t wstep = size_t(dj) * sizeof(double);
      kflags &= ~GEMM_KERNEL_ADD;
      for (int k = 0; k < len;) {
        const int dk = blockExtent(k, dk0, len);
        const uchar* ablock = A.data + size_t(i) * a_row + size_t(k) * a_col;
        size_t astep = A.step;
        if (at) {
          // Stored as dk rows of di elements: transposed into di rows of dk.
          Mat from(dk, di, D.type(), const_cast<uchar*>(ablock), A.step), to(di, dk, D.type(), abuf);
          transpose(from, to);
          ablock = abuf;
          astep = size_t(dk) * esz;
        }
        const uchar* bblock = b_data + size_t(k) * b_row + size_t(j) * b_col;
        size_t bstep = b_step;
        if (dj < d_size.width) {
          const int rows = bt ? dj : dk, cols = bt ? dk : dj;
          packRows(bblock, b_step, rows, cols, esz, bbuf);
          bblock = bbuf;
          bstep = size_t(cols) * esz;
        }
        const T* ap = reinterpret_cast<const T*>(ablock);
        const T* bp = reinterpret_cast<const T*>(bblock);
        if (viaWork)
          K::block(ap, astep, bp, bstep, work, wstep, Size(dk, di), Size(dj, di), kflags);
        else
          K::single(ap, astep, bp, bstep, cblock, C.step, dblock, D.step, Size(dk, di), Size(dj, di), alpha,
                    beta, kflags);
        kflags |= GEMM_KERNEL_ADD;
        k += dk;
      }
      if (viaWork) K::store(cblock, C.step, work, wstep, dblock, D.step, Size(dj, di), alpha, beta, kflags);
      j += dj;
    }
    i += di;
  }
}

template <typename T>
void generalProduct(const Mat& A, const Mat& B, const Mat& C, Mat& D, Size d_size, int len, double alpha,
                    double beta, int flags) {
  const size_t esz = sizeof(T);
  size_t b_step = B.step;
  // One result column, or an inner length of 1, with a continuous B: B's elements read as the rows
  // of a transposed operand.
  if ((d_size.width == 1 || len == 1) && !(flags & GEMM_2_T) && B.isContinuous()) {
    flags |= GEMM_2_T;
    b_step = d_size.width == 1 ? 0 : esz;
  }
  const T* a = reinterpret_cast<const T*>(A.data);
  const T* b = reinterpret_cast<const T*>(B.data);
  const T* c = reinterpret_cast<const T*>(C.data);
  if (((d_size.width <= 64 || d_size.height <= 64) && len <= 10000) || len <= 10 ||
      (d_size.width <= 128 && d_size.height <= 128 && len <= 128)) {
    GemmKernels<T>::single(a, A.step, b, b_step, c, C.data ? C.step : 0, reinterpret_cast<T*>(D.data), D.step,
                           A.size(), d_size, alpha, beta, flags);
  } else {
    blockedProduct<T>(A, B.data, b_step, C, D, d_size, len, alpha, beta, flags);
  }
}

}  // namespace

void gemm(InArr matA, InArr matB, double alpha, InArr matC, double beta, OutArr matD, int flags) {
  Mat A = matA.getMat(), B = matB.getMat();
  Mat C = beta != 0 ? matC.getMat() : Mat();
  if (C.empty()) C.release();
  const int type = A.type();
  QOR_Assert(type == B.type() && (type == CV_32FC1 || type == CV_64FC1));

  const Size a_size = A.size();
  Size d_size;
  int len = 0;
  switch (flags & (GEMM_1_T | GEMM_2_T)) {
    case 0:
      d_size = Size(B.cols, A.rows);
      len = B.rows;
      QOR_Assert(a_size.width == len);
      break;
    case GEMM_1_T:
      d_size = Size(B.cols, A.cols);
      len = B.rows;
      QOR_Assert(a_size.height == len);
      break;
    case GEMM_2_T:
      d_size = Size(B.rows, A.rows);
      len = B.cols;
      QOR_Assert(a_size.width == len);
      break;
    default:
      d_size = Size(B.rows, A.cols);
      len = B.cols;
      QOR_Assert(a_size.height == len);
  }
  if (C.data)
    QOR_AssertText(
        C.type() == type && (((flags & GEMM_3_T) == 0 && C.rows == d_size.height && C.cols == d_size.width) ||
                             ((flags & GEMM_3_T) != 0 && C.rows == d_size.width && C.cols == d_size.height)),
        "C.type() == type && (((flags&GEMM_3_T) == 0 && C.rows == d_size.height && C.cols == d_size.width) "
        "|| ((flags&GEMM_3_T) != 0 && C.rows == d_size.width && C.cols == d_size.height))");

  matD.create(d_size.height, d_size.width, type);
  Mat D = matD.getMat();
  // No result elements: nothing to compute (and no block size to derive).
  if (D.empty()) return;

  // C over D is transposed onto itself, unless A or B is that matrix too: the product must read
  // the operand as it was, so C is then transposed into a copy.
  if ((flags & GEMM_3_T) && C.data == D.data) {
    if (C.data == A.data || C.data == B.data) {
      Mat Ct;
      transpose(C, Ct);
      C = Ct;
    } else {
      transpose(C, C);
    }
    flags &= ~GEMM_3_T;
  }

  const bool isFloat = type == CV_32FC1;
  if (flags == 0 && len >= 2 && len <= 4 && (len == d_size.width || len == d_size.height)) {
    if (len == d_size.width && B.data != D.data) {
      if (isFloat)
        closedRows<float>(A, B, C, D, len, alpha, beta);
      else
        closedRows<double>(A, B, C, D, len, alpha, beta);
      return;
    }
    if (len == d_size.height && A.data != D.data) {
      if (isFloat)
        closedCols<float>(A, B, C, D, len, alpha, beta);
      else
        closedCols<double>(A, B, C, D, len, alpha, beta);
      return;
    }
  }

  // A result over A or B is computed aside and copied at the end.
  const bool aliased = D.data == A.data || D.data == B.data;
  LinalgScratch tmpBuf(aliased ? uint64_t(d_size.area()) * D.elemSize() : 0);
  Mat target = aliased ? Mat(d_size.height, d_size.width, type, tmpBuf.data()) : D;
  if (isFloat)
    generalProduct<float>(A, B, C, target, d_size, len, alpha, beta, flags);
  else
    generalProduct<double>(A, B, C, target, d_size, len, alpha, beta, flags);
  if (aliased) target.copyTo(D);
}

}  // namespace qor
