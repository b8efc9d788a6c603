// mulTransposed: the symmetric product of a matrix (less a broadcast delta) with its transpose.
#include <algorithm>

#include "linalg_scratch.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/copy.hpp"
#include "quv/core/matmul.hpp"
#include "quv/core/matmul_kernels.hpp"
#include "quv/core/matutil.hpp"

namespace qor {

namespace {

// delta(k, j) with a one-row or one-column delta broadcast; no delta reads as 0 (never used).
template <typename DT>
struct Delta {
  // A step of 0 performs the broadcast: a one-row delta gives row 0 for every k, and a one-column
  // delta gives element 0 for every j. rowStep is in bytes, colStep in elements. The Mat is held
  // by reference and must outlive this object.
  explicit Delta(const Mat& d) : m(d), rowStep(d.rows == 1 ? 0 : d.step), colStep(d.cols == 1 ? 0 : 1) {}
  const DT* row(int k) const { return reinterpret_cast<const DT*>(m.data + size_t(k) * rowStep); }
  const Mat& m;
  size_t rowStep;
  size_t colStep;
};

// Upper triangle of scale * (src - delta)^T (src - delta): W x W for an H x W source.
template <typename ST, typename DT>
void mulTransposedR(const Mat& src, Mat& dst, const Mat& delta, double scale) {
  const int H = src.rows, W = src.cols;
  const bool hasDelta = !delta.empty();
  const Delta<DT> dl(delta);
  // Holds column i of the difference, so it is formed once and then reused against every column j.
  LinalgScratch colBuf(uint64_t(H) * sizeof(DT));
  DT* col = colBuf.as<DT>();
  // src(k, j) - delta(k, j) in the result type.
  auto diff = [&](int k, int j) -> DT {
    // The source is converted to the result type before the subtraction, so the difference is
    // rounded in that type, not in double.
    const DT v = DT(src.ptr<ST>(k)[j]);
    return hasDelta ? DT(v - dl.row(k)[j * dl.colStep]) : v;
  };
  for (int i = 0; i < W; ++i) {
    for (int k = 0; k < H; ++k) col[k] = diff(k, i);
    DT* out = dst.ptr<DT>(i);
    // Starts at the diagonal, as the product is symmetric. For W = 6 and i = 1, columns 1-4 are
    // done together and column 5 alone.
    int j = i;
    for (; j <= W - 4; j += 4) {
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (int k = 0; k < H; ++k) {
        const double c = double(col[k]);
        s0 += c * double(diff(k, j));
        s1 += c * double(diff(k, j + 1));
        s2 += c * double(diff(k, j + 2));
        s3 += c * double(diff(k, j + 3));
      }
      out[j] = DT(s0 * scale);
      out[j + 1] = DT(s1 * scale);
      out[j + 2] = DT(s2 * scale);
      out[j + 3] = DT(s3 * scale);
    }
    for (; j < W; ++j) {
      double s = 0;
      for (int k = 0; k < H; ++k) s += double(col[k]) * double(diff(k, j));
      out[j] = DT(s * scale);
    }
  }
}

// Sum of x[k] * y[k] in double: groups of four products added together, then to the sum; the rest
// singly.
template <typename X, typename Y>
inline double dotByFour(const X* x, const Y* y, int n) {
  double s = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4)
    s += ((double(x[k]) * double(y[k]) + double(x[k + 1]) * double(y[k + 1])) +
          double(x[k + 2]) * double(y[k + 2])) +
         double(x[k + 3]) * double(y[k + 3]);
  for (; k < n; ++k) s += double(x[k]) * double(y[k]);
  return s;
}

// Upper triangle of scale * (src - delta)(src - delta)^T: H x H for an H x W source.
template <typename ST, typename DT>
void mulTransposedL(const Mat& src, Mat& dst, const Mat& delta, double scale) {
  const int H = src.rows, W = src.cols;
  // Without a delta the source rows can be multiplied in place, with no buffer and no conversion
  // to DT.
  if (delta.empty()) {
    for (int i = 0; i < H; ++i) {
      const ST* a = src.ptr<ST>(i);
      DT* out = dst.ptr<DT>(i);
      for (int j = i; j < H; ++j) out[j] = DT(dotByFour(a, src.ptr<ST>(j), W) * scale);
    }
    return;
  }
  const Delta<DT> dl(delta);
  // One block holds both difference rows, rowI in the first W elements and rowJ in the next W.
  LinalgScratch buf(uint64_t(W) * 2 * sizeof(DT));
  DT* rowI = buf.as<DT>();
  DT* rowJ = rowI + W;
  auto diffRow = [&](int r, DT* to) {
    const ST* s = src.ptr<ST>(r);
    const DT* d = dl.row(r);
    for (int k = 0; k < W; ++k) to[k] = DT(DT(s[k]) - d[k * dl.colStep]);
  };
  for (int i = 0; i < H; ++i) {
    diffRow(i, rowI);
    DT* out = dst.ptr<DT>(i);
    for (int j = i; j < H; ++j) {
      // Row j is formed again for each i, so the extra memory stays at two rows however tall the
      // source is. For H = 3 that makes six fills of rowJ.
      diffRow(j, rowJ);
      out[j] = DT(dotByFour(rowI, rowJ, W) * scale);
    }
  }
}

// Null marks a pair of depths without a kernel, such as a CV_64F source with a CV_32F result;
// mulTransposed turns it into an error.
MulTransposedFunc kernelFor(int sdepth, int ddepth, bool ata) {
  if (sdepth == CV_32F && ddepth == CV_64F) return ata ? mulTransposedR_32f64f : mulTransposedL_32f64f;
  if (sdepth == CV_32F && ddepth == CV_32F) return ata ? mulTransposedR_32f32f : mulTransposedL_32f32f;
  if (sdepth == CV_64F && ddepth == CV_64F) return ata ? mulTransposedR_64f64f : mulTransposedL_64f64f;
  return nullptr;
}

}  // namespace

// These fixed-type forms fill only the diagonal and the upper triangle. They read delta as the
// result type, so it must be converted beforehand.
void mulTransposedR_32f32f(const Mat& src, Mat& dst, const Mat& delta, double scale) {
  mulTransposedR<float, float>(src, dst, delta, scale);
}
void mulTransposedR_32f64f(const Mat& src, Mat& dst, const Mat& delta, double scale) {
  mulTransposedR<float, double>(src, dst, delta, scale);
}
void mulTransposedR_64f64f(const Mat& src, Mat& dst, const Mat& delta, double scale) {
  mulTransposedR<double, double>(src, dst, delta, scale);
}
void mulTransposedL_32f32f(const Mat& src, Mat& dst, const Mat& delta, double scale) {
  mulTransposedL<float, float>(src, dst, delta, scale);
}
void mulTransposedL_32f64f(const Mat& src, Mat& dst, const Mat& delta, double scale) {
  mulTransposedL<float, double>(src, dst, delta, scale);
}
void mulTransposedL_64f64f(const Mat& src, Mat& dst, const Mat& delta, double scale) {
  mulTransposedL<double, double>(src, dst, delta, scale);
}

void mulTransposed(InArr _src, OutArr _dst, bool ata, InArr _delta, double scale, int dtype) {
  Mat src = _src.getMat(), delta = _delta.getMat();
  const int stype = src.type();
  // The result depth is the largest of the requested one (the source's if dtype is negative),
  // delta's and CV_32F. A CV_32F source with a CV_64F delta and dtype -1 gives CV_64F.
  dtype =
      std::max(std::max(CV_GET_DEPTH(dtype >= 0 ? dtype : stype), delta.empty() ? 0 : delta.depth()), CV_32F);
  QOR_Assert(src.channels() == 1);
  if (!delta.empty()) {
    QOR_Assert(delta.channels() == 1 && (delta.rows == src.rows || delta.rows == 1) &&
               (delta.cols == src.cols || delta.cols == 1));
    if (delta.type() != dtype) {
      Mat converted;
      delta.convertTo(converted, dtype, 1, 0);
      delta = converted;
    }
  } else {
    delta.release();
  }

  const int n = ata ? src.cols : src.rows;
  _dst.create(n, n, dtype);
  Mat dst = _dst.getMat();

  // The direct kernels read src while writing dst, so a result lying on the source goes through
  // gemm, which computes aside when its output overlaps an operand. Large products with equal
  // source and result types go there too, for its blocked loops.
  if ((src.data && src.data == dst.data) ||
      (stype == dtype && dst.cols >= 100 && dst.rows >= 100 && src.cols >= 100 && src.rows >= 100)) {
    Mat operand = src;
    if (delta.data) {
      Mat full = delta;
      // Expands a broadcast delta to the source's size: for a 200 x 150 source, a 1 x 150 delta is
      // repeated 200 times down and once across.
      if (delta.size() != src.size()) repeat(delta, src.rows / delta.rows, src.cols / delta.cols, full);
      // Detaches operand from src first, so that the difference gets its own storage and the
      // caller's source is not overwritten.
      operand = Mat();
      subtract(src, full, operand);
    }
    // gemm fills the full square, so this path returns without mirroring a triangle.
    gemm(operand, operand, scale, noArray(), 0, dst, ata ? GEMM_1_T : GEMM_2_T);
    return;
  }

  MulTransposedFunc func = kernelFor(CV_GET_DEPTH(stype), dtype, ata);
  if (!func) QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  func(src, dst, delta, scale);
  // Copies the upper triangle into the lower one, which the kernels left unwritten.
  completeSymm(dst, false);
}

}  // namespace qor
