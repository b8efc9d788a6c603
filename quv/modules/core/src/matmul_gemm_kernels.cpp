// The three kernel families of gemm: whole product, block product into a work buffer, and store.
#include <utility>

#include "linalg_scratch.hpp"
#include "quv/core/matmul.hpp"
#include "quv/core/matmul_kernels.hpp"

namespace qor {

namespace {

// The optional C term of a stored value, with op(C)'s element steps.
template <typename T>
struct CTerm {
  // Null when there is no C; add() then returns its value unchanged and beta has no effect.
  const T* data;
  size_t row, col;
  double beta;
  CTerm(const T* c, size_t step, int flags, double beta_) : data(c), row(step), col(1), beta(beta_) {
    // Swapping the steps makes (i, j) address C's element (j, i). With a step of 10 elements, (2,
    // 3) reads index 23 plainly and 2 + 30 = 32 when transposed.
    if (flags & GEMM_3_T) std::swap(row, col);
  }
  double add(double v, int i, int j) const { return data ? v + double(data[i * row + j * col]) * beta : v; }
};

// Rows of op(A) as contiguous runs of n elements: A's own rows, or the columns of a transposed A
// with a step of more than one element, gathered into slots of a buffer.
template <typename T>
class RowsOfA {
 public:
  // a_step counts elements, not bytes. A column whose elements lie one apart, or that has just one
  // element, is already contiguous, so nothing is gathered and no buffer space is requested.
  RowsOfA(const T* a, size_t a_step, bool transposed, int n, int slots)
      : a_(a),
        step_(a_step),
        transposed_(transposed),
        gather_(transposed && a_step > 1 && n > 1),
        n_(n),
        buf_(gather_ ? uint64_t(n) * uint64_t(slots) * sizeof(T) : 0) {}
  // A gathered row stays valid only until its slot is filled again, so rows needed together must
  // use different slots below the slots count given to the constructor. Without gathering the slot
  // is ignored and the pointer leads into A itself.
  const T* row(int i, int slot) {
    if (!gather_) return transposed_ ? a_ + i : a_ + size_t(i) * step_;
    T* r = buf_.as<T>() + size_t(slot) * size_t(n_);
    const T* s = a_ + i;
    for (int k = 0; k < n_; ++k) r[k] = s[size_t(k) * step_];
    return r;
  }

 private:
  const T* a_;
  size_t step_;
  bool transposed_, gather_;
  int n_;
  // Declared after gather_ because its size is computed from that member, and members are
  // initialised in order of declaration.
  LinalgScratch buf_;
};

// s[r][c] += a_r[k] * b[k][c] for k in order, R rows of op(A) by C columns of B.
template <int R, int C, typename T>
inline void accumulate(const T* const* ar, const T* b, size_t b_step, int n, double (&s)[R][C]) {
  for (int k = 0; k < n; ++k, b += b_step) {
    // Row k of B is converted to double once and shared by all R rows of op(A). Terms enter each
    // sum in the order of k whatever R and C are, so an element's summation order does not depend
    // on the block it falls in.
    double bv[C];
    for (int c = 0; c < C; ++c) bv[c] = double(b[c]);
    for (int r = 0; r < R; ++r) {
      const double x = double(ar[r][k]);
      for (int c = 0; c < C; ++c) s[r][c] += x * bv[c];
    }
  }
}

// Runs fn(rows, i, j, s) over blocks of up to 4 x 4 result elements, s holding the sums of
// op(A) * B (B not transposed) started from init(i, j).
template <typename T, typename Init, typename Out>
void blocksOfSums(RowsOfA<T>& rows, const T* b, size_t b_step, int n, Size d_size, Init init, Out out) {
  // A 6 x 9 result is covered by rows 0-3 together, then 4 and 5 singly; within each band, columns
  // 0-3 and 4-7 go together and column 8 alone. Each element gets one init and one out call.
  const int h = d_size.height, w = d_size.width;
  int i = 0;
  for (; i + 4 <= h; i += 4) {
    const T* ar[4];
    // Four rows are held at once, each in its own slot, so the caller must have built rows with at
    // least four slots.
    for (int r = 0; r < 4; ++r) ar[r] = rows.row(i + r, r);
    int j = 0;
    for (; j + 4 <= w; j += 4) {
      double s[4][4];
      // The start values of a block are read before any of its results are written, which lets
      // init and out refer to the same buffer, as they do in blockMul.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) s[r][c] = init(i + r, j + c);
      accumulate<4, 4>(ar, b + j, b_step, n, s);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out(i + r, j + c, s[r][c]);
    }
    for (; j < w; ++j) {
      double s[4][1];
      for (int r = 0; r < 4; ++r) s[r][0] = init(i + r, j);
      accumulate<4, 1>(ar, b + j, b_step, n, s);
      for (int r = 0; r < 4; ++r) out(i + r, j, s[r][0]);
    }
  }
  for (; i < h; ++i) {
    const T* ar[1] = {rows.row(i, 0)};
    int j = 0;
    for (; j + 4 <= w; j += 4) {
      double s[1][4];
      for (int c = 0; c < 4; ++c) s[0][c] = init(i, j + c);
      accumulate<1, 4>(ar, b + j, b_step, n, s);
      for (int c = 0; c < 4; ++c) out(i, j + c, s[0][c]);
    }
    for (; j < w; ++j) {
      double s[1][1] = {{init(i, j)}};
      accumulate<1, 1>(ar, b + j, b_step, n, s);
      out(i, j, s[0][0]);
    }
  }
}

// Four sums by k mod 4, the tail into the first, added in order.
template <typename T>
inline double dot4(const T* x, const T* y, int n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += double(x[k]) * double(y[k]);
    s1 += double(x[k + 1]) * double(y[k + 1]);
    s2 += double(x[k + 2]) * double(y[k + 2]);
    s3 += double(x[k + 3]) * double(y[k + 3]);
  }
  // For n = 6 the first sum collects terms 0, 4 and 5, while the others hold terms 1, 2 and 3.
  for (; k < n; ++k) s0 += double(x[k]) * double(y[k]);
  return ((s0 + s1) + s2) + s3;
}

// Two sums over the pairs of k, the first from s0, the odd last term into the first.
template <typename T>
inline double dot2(const T* x, const T* y, int n, double s0) {
  double s1 = 0;
  int k = 0;
  // For n = 3, terms 0 and 2 are added to s0 and term 1 to s1. The two sums meet only at the
  // return.
  for (; k + 2 <= n; k += 2) {
    s0 += double(x[k]) * double(y[k]);
    s1 += double(x[k + 1]) * double(y[k + 1]);
  }
  if (k < n) s0 += double(x[k]) * double(y[k]);
  return s0 + s1;
}

// Widths whose row of double sums would not stay in a small cache walk B row by row instead.
constexpr size_t kRowWalkBytes = 1600;

// Computes the whole of alpha * op(A) * op(B) + beta * op(C) in one call, choosing a path by inner
// length, then by B's orientation, then by row width. Results are written while A and B are still
// being read, so d must not overlap them. An untransposed C may lie exactly on d, because each of
// its elements is read just before the same position is written.
template <typename T>
void singleMul(const T* a, size_t a_step, const T* b, size_t b_step, const T* c, size_t c_step, T* d,
               size_t d_step, Size a_size, Size d_size, double alpha, double beta, int flags) {
  // Steps arrive in bytes and are turned into element counts, which all the pointer arithmetic
  // below relies on.
  a_step /= sizeof(T);
  b_step /= sizeof(T);
  c_step /= sizeof(T);
  d_step /= sizeof(T);
  const bool at = (flags & GEMM_1_T) != 0, bt = (flags & GEMM_2_T) != 0;
  // a_size is the size of A as stored, so the inner length is its height when A is transposed.
  const int n = at ? a_size.height : a_size.width;
  const int h = d_size.height, w = d_size.width;
  const CTerm<T> cterm(c, c_step, flags, beta);

  // An empty sum is zero, so the result is just the C term, or zero without C. The factor alpha
  // stays in the expression, so an infinite or NaN alpha still gives NaN.
  if (n == 0) {
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) d[i * d_step + j] = T(cterm.add(0.0 * alpha, i, j));
    return;
  }
  // Here alpha scales the element of A before B is multiplied in, whereas the other paths scale
  // the finished sum. A transposed A is a single stored row, so its elements are one apart;
  // otherwise they are a_step apart.
  if (n == 1) {
    const size_t a_row = at ? 1 : a_step, b_col = bt ? b_step : 1;
    for (int i = 0; i < h; ++i) {
      const double ai = double(a[i * a_row]) * alpha;
      T* drow = d + i * d_step;
      for (int j = 0; j < w; ++j) drow[j] = T(cterm.add(ai * double(b[j * b_col]), i, j));
    }
    return;
  }

  // Rows of a transposed B are the columns of op(B), so each result is a dot product of two
  // contiguous runs. A b_step of 0 is fine for a single result column, where j is only 0.
  if (bt) {
    RowsOfA<T> rows(a, a_step, at, n, 1);
    for (int i = 0; i < h; ++i) {
      const T* arow = rows.row(i, 0);
      T* drow = d + i * d_step;
      for (int j = 0; j < w; ++j) drow[j] = T(cterm.add(dot4(arow, b + j * b_step, n) * alpha, i, j));
    }
    return;
  }

  // The limit is 400 floats or 200 doubles per result row. Up to it, the 4 x 4 blocks are used,
  // and A is gathered four rows at a time.
  if (size_t(w) * sizeof(T) <= kRowWalkBytes) {
    RowsOfA<T> rows(a, a_step, at, n, 4);
    // Sums start from zero, and alpha and the C term are applied once, when a block's sums over
    // all k are complete.
    blocksOfSums(
        rows, b, b_step, n, d_size, [](int, int) { return 0.0; },
        [&](int i, int j, double s) { d[i * d_step + j] = T(cterm.add(s * alpha, i, j)); });
    return;
  }

  RowsOfA<T> rows(a, a_step, at, n, 1);
  // One row of double sums. Up to 513 columns (4104 bytes) it fits in the scratch object's local
  // storage; 514 columns need the heap.
  LinalgScratch accBuf(uint64_t(w) * sizeof(double));
  double* acc = accBuf.as<double>();
  for (int i = 0; i < h; ++i) {
    const T* arow = rows.row(i, 0);
    for (int j = 0; j < w; ++j) acc[j] = 0;
    // B is walked along its rows, one whole row for each k, instead of jumping from row to row for
    // each block of columns. Every sum still takes its terms in the order of k.
    for (int k = 0; k < n; ++k) {
      const double x = double(arow[k]);
      const T* brow = b + k * b_step;
      for (int j = 0; j < w; ++j) acc[j] += x * double(brow[j]);
    }
    T* drow = d + i * d_step;
    for (int j = 0; j < w; ++j) drow[j] = T(cterm.add(acc[j] * alpha, i, j));
  }
}

// Leaves unscaled double sums in d; alpha, beta and C are left to store. Without GEMM_KERNEL_ADD
// the old content of d is ignored and overwritten, with it the sums continue from there. The first
// inner block of a result block must therefore come without the flag and the later ones with it.
template <typename T>
void blockMul(const T* a, size_t a_step, const T* b, size_t b_step, double* d, size_t d_step, Size a_size,
              Size d_size, int flags) {
  a_step /= sizeof(T);
  b_step /= sizeof(T);
  // The work buffer holds doubles even for float operands, so its step is divided by a different
  // size from the other two.
  d_step /= sizeof(double);
  const bool at = (flags & GEMM_1_T) != 0, add = (flags & GEMM_KERNEL_ADD) != 0;
  const int n = at ? a_size.height : a_size.width;
  const int h = d_size.height, w = d_size.width;

  if (flags & GEMM_2_T) {
    RowsOfA<T> rows(a, a_step, at, n, 1);
    for (int i = 0; i < h; ++i) {
      const T* arow = rows.row(i, 0);
      double* drow = d + i * d_step;
      // The earlier partial sum is the starting value of dot2's first sum, not something added to
      // a finished dot product.
      for (int j = 0; j < w; ++j) drow[j] = dot2(arow, b + j * b_step, n, add ? drow[j] : 0.0);
    }
    return;
  }
  RowsOfA<T> rows(a, a_step, at, n, 4);
  blocksOfSums(
      rows, b, b_step, n, d_size, [&](int i, int j) { return add ? d[i * d_step + j] : 0.0; },
      [&](int i, int j, double s) { d[i * d_step + j] = s; });
}

// Runs once per result block, after the last inner block was added to work. Scaling and narrowing
// to T thus happen on the complete double sum, not on each part.
template <typename T>
void store(const T* c, size_t c_step, const double* work, size_t w_step, T* d, size_t d_step, Size d_size,
           double alpha, double beta, int flags) {
  c_step /= sizeof(T);
  w_step /= sizeof(double);
  d_step /= sizeof(T);
  size_t c_row = c_step, c_col = 1;
  // For a transposed C, moving down a result row advances one element in C, and moving along it
  // advances a whole stored row.
  if (flags & GEMM_3_T) std::swap(c_row, c_col);
  for (int i = 0; i < d_size.height; ++i) {
    const double* wrow = work + i * w_step;
    T* drow = d + i * d_step;
    if (c) {
      const T* crow = c + i * c_row;
      for (int j = 0; j < d_size.width; ++j) drow[j] = T(alpha * wrow[j] + beta * double(crow[j * c_col]));
    } else {
      for (int j = 0; j < d_size.width; ++j) drow[j] = T(alpha * wrow[j]);
    }
  }
}

}  // namespace

// Plain functions with fixed types around the templates, which gemm selects through GemmKernels.
// All steps are passed in bytes.
void gemmSingleMul_32f(const float* a_data, size_t a_step, const float* b_data, size_t b_step,
                       const float* c_data, size_t c_step, float* d_data, size_t d_step, Size a_size,
                       Size d_size, double alpha, double beta, int flags) {
  singleMul(a_data, a_step, b_data, b_step, c_data, c_step, d_data, d_step, a_size, d_size, alpha, beta,
            flags);
}
void gemmSingleMul_64f(const double* a_data, size_t a_step, const double* b_data, size_t b_step,
                       const double* c_data, size_t c_step, double* d_data, size_t d_step, Size a_size,
                       Size d_size, double alpha, double beta, int flags) {
  singleMul(a_data, a_step, b_data, b_step, c_data, c_step, d_data, d_step, a_size, d_size, alpha, beta,
            flags);
}

void gemmBlockMul_32f(const float* a_data, size_t a_step, const float* b_data, size_t b_step, double* d_data,
                      size_t d_step, Size a_size, Size d_size, int flags) {
  blockMul(a_data, a_step, b_data, b_step, d_data, d_step, a_size, d_size, flags);
}
void gemmBlockMul_64f(const double* a_data, size_t a_step, const double* b_data, size_t b_step,
                      double* d_data, size_t d_step, Size a_size, Size d_size, int flags) {
  blockMul(a_data, a_step, b_data, b_step, d_data, d_step, a_size, d_size, flags);
}

void gemmStore_32f(const float* c_data, size_t c_step, const double* d_buf, size_t d_buf_step, float* d_data,
                   size_t d_step, Size d_size, double alpha, double beta, int flags) {
  store(c_data, c_step, d_buf, d_buf_step, d_data, d_step, d_size, alpha, beta, flags);
}
void gemmStore_64f(const double* c_data, size_t c_step, const double* d_buf, size_t d_buf_step,
                   double* d_data, size_t d_step, Size d_size, double alpha, double beta, int flags) {
  store(c_data, c_step, d_buf, d_buf_step, d_data, d_step, d_size, alpha, beta, flags);
}

}  // namespace qor
