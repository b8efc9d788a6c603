// Border extrapolation: the position mapping and padding by copyMakeBorder.
#include "quv/imgproc/border.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/neon.h"
#include "quv/base/scratch.hpp"

namespace qor {

int borderInterpolate_(int p, int len, int borderType) {
  QOR_Assert(len > 0);
  if (unsigned(p) < unsigned(len)) return p;
  if (borderType != BORDER_REFLECT && borderType != BORDER_WRAP && borderType != BORDER_REFLECT_101)
    QOR_Error(ERR_BAD_ARGUMENT, "Unknown/unsupported border type");
  if (borderType != BORDER_WRAP && len == 1) return 0;
  // Reflection repeats every 2 len positions (edge pixel repeated) or 2 len - 2 (not repeated),
  // wrapping every len: reducing p modulo that period in 64 bits gives the answer of walking the
  // reflections one by one, for every int and in constant time.
  const int64_t period = borderType == BORDER_WRAP      ? int64_t(len)
                         : borderType == BORDER_REFLECT ? 2 * int64_t(len)
                                                        : 2 * int64_t(len) - 2;
  int64_t q = int64_t(p) % period;
  if (q < 0) q += period;
  if (q >= len) q = period - q - (borderType == BORDER_REFLECT ? 1 : 0);
  return int(q);
}

namespace {

// Repeats the first elem bytes of buf until n bytes are filled.
void repeatElement(uchar* buf, size_t elem, size_t n) {
  for (size_t filled = elem; filled < n;) {
    const size_t chunk = std::min(filled, n - filled);
    std::memcpy(buf + filled, buf, chunk);
    filled += chunk;
  }
}

void constantBorder(const Mat& src, Mat& dst, int top, int left, const uchar* elem) {
  const size_t esz = src.elemSize(), rowBytes = size_t(dst.cols) * esz;
  const size_t leftBytes = size_t(left) * esz, srcBytes = size_t(src.cols) * esz;
  const size_t rightBytes = rowBytes - leftBytes - srcBytes;
  AlignedScratch<uchar, 4104> constRow(rowBytes);
  uchar* crow = constRow.data();
  std::memcpy(crow, elem, esz);
  repeatElement(crow, esz, rowBytes);
  for (int i = 0; i < src.rows; ++i) {
    uchar* d = dst.ptr(i + top);
    const uchar* s = src.ptr(i);
    if (d + leftBytes != s) std::memcpy(d + leftBytes, s, srcBytes);
    std::memcpy(d, crow, leftBytes);
    std::memcpy(d + leftBytes + srcBytes, crow, rightBytes);
  }
  for (int i = 0; i < top; ++i) std::memcpy(dst.ptr(i), crow, rowBytes);
  for (int i = top + src.rows; i < dst.rows; ++i) std::memcpy(dst.ptr(i), crow, rowBytes);
}

// n margin units of one side through the column table; U bytes per unit.
template <size_t U>
void fillSide(const uchar* s, uchar* d, const int* tab, size_t n) {
  for (size_t i = 0; i < n; ++i) std::memcpy(d + i * U, s + size_t(tab[i]) * U, U);
}

// One side of byte margins, up to 32 bytes whose sources lie within 32 bytes of the row: table
// lookups into those 32 bytes, 8 bytes a store, the last store ending at the side's end. A side of
// fewer than 8 bytes is one store that reaches into the row's own pixels (at least 32 bytes beside
// it) and keeps them in its other lanes.
class ByteSide {
 public:
  ByteSide(const int* tab, size_t n, size_t srcUnits, bool right) {
    if (n == 0 || n > 32 || srcUnits < 32) return;
    const int lo = *std::min_element(tab, tab + n), hi = *std::max_element(tab, tab + n);
    from_ = std::min(size_t(lo), srcUnits - 32);
    if (size_t(hi) >= from_ + 32) return;
    chunks_ = int((n + 7) / 8);
    partial_ = n < 8;
    const ptrdiff_t sn = ptrdiff_t(n);
    for (int k = 0; k < chunks_; ++k) {
      pos_[k] = n < 8 ? (right ? sn - 8 : 0) : std::min<ptrdiff_t>(8 * k, sn - 8);
      for (int l = 0; l < 8; ++l) {
        const ptrdiff_t i = pos_[k] + l;
        idx_[8 * k + l] = i >= 0 && i < sn ? uint8_t(size_t(tab[i]) - from_) : uint8_t(255);
      }
    }
  }
  bool used() const { return chunks_ > 0; }
  void fill(const uchar* s, uchar* d) const {
    const uint8x16_t a = vld1q_u8(s + from_), b = vld1q_u8(s + from_ + 16);
    uint8x8x4_t w;
    w.val[0] = vget_low_u8(a);
    w.val[1] = vget_high_u8(a);
    w.val[2] = vget_low_u8(b);
    w.val[3] = vget_high_u8(b);
    if (partial_) {
      vst1_u8(d + pos_[0], vtbx4_u8(vld1_u8(d + pos_[0]), w, vld1_u8(idx_)));
      return;
    }
    for (int k = 0; k < chunks_; ++k) vst1_u8(d + pos_[k], vtbl4_u8(w, vld1_u8(idx_ + 8 * k)));
  }

 private:
  size_t from_ = 0;
  ptrdiff_t pos_[4] = {};
  int chunks_ = 0;
  bool partial_ = false;
  uint8_t idx_[32] = {};
};

void extrapolatedBorder(const Mat& src, Mat& dst, int top, int left, int borderType) {
  const size_t esz = src.elemSize();
  const bool words = esz % 4 == 0 && src.step % 4 == 0 && dst.step % 4 == 0 && uintptr_t(src.data) % 4 == 0 &&
                     uintptr_t(dst.data) % 4 == 0;
  const size_t unit = words ? 4 : 1, k = esz / unit;
  const int right = dst.cols - src.cols - left;
  const size_t leftUnits = size_t(left) * k, rightUnits = size_t(right) * k, srcUnits = size_t(src.cols) * k;

  AlignedScratch<int, 1032> table(leftUnits + rightUnits);
  int* tab = table.data();
  for (int i = 0; i < left; ++i) {
    const int j = borderInterpolate(i - left, src.cols, borderType) * int(k);
    for (size_t u = 0; u < k; ++u) tab[size_t(i) * k + u] = j + int(u);
  }
  for (int i = 0; i < right; ++i) {
    const int j = borderInterpolate(src.cols + i, src.cols, borderType) * int(k);
    for (size_t u = 0; u < k; ++u) tab[leftUnits + size_t(i) * k + u] = j + int(u);
  }

  const size_t leftBytes = size_t(left) * esz, srcBytes = size_t(src.cols) * esz;
  const ByteSide byteLeft(tab, words ? 0 : leftUnits, srcUnits, false);
  const ByteSide byteRight(tab + leftUnits, words ? 0 : rightUnits, srcUnits, true);
  for (int i = 0; i < src.rows; ++i) {
    uchar* d = dst.ptr(i + top);
    uchar* dr = d + leftBytes + srcBytes;
    const uchar* s = src.ptr(i);
    if (d + leftBytes != s) std::memcpy(d + leftBytes, s, srcBytes);
    if (words) {
      fillSide<4>(s, d, tab, leftUnits);
      fillSide<4>(s, dr, tab + leftUnits, rightUnits);
      continue;
    }
    if (byteLeft.used())
      byteLeft.fill(s, d);
    else
      fillSide<1>(s, d, tab, leftUnits);
    if (byteRight.used())
      byteRight.fill(s, dr);
    else
      fillSide<1>(s, dr, tab + leftUnits, rightUnits);
  }
  // The rows copied already hold their margins, so the corners follow the rule in both directions.
  const size_t rowBytes = size_t(dst.cols) * esz;
  for (int i = 0; i < top; ++i)
    std::memcpy(dst.ptr(i), dst.ptr(top + borderInterpolate(i - top, src.rows, borderType)), rowBytes);
  for (int i = 0; top + src.rows + i < dst.rows; ++i)
    std::memcpy(dst.ptr(top + src.rows + i), dst.ptr(top + borderInterpolate(src.rows + i, src.rows, borderType)),
                rowBytes);
}

}  // namespace

void copyMakeBorder(InArr _src, OutArr _dst, int top, int bottom, int left, int right, int borderType,
                    const Scalar& value) {
  Mat src = _src.getMat();
  QOR_Assert(top >= 0 && bottom >= 0 && left >= 0 && right >= 0);
  QOR_Assert(!src.empty() || (top == 0 && bottom == 0 && left == 0 && right == 0));

  if (src.isSubmatrix() && (borderType & BORDER_ISOLATED) == 0) {
    Size whole;
    Point ofs;
    src.locateROI(whole, ofs);
    const int dtop = std::min(ofs.y, top), dbottom = std::min(whole.height - src.rows - ofs.y, bottom);
    const int dleft = std::min(ofs.x, left), dright = std::min(whole.width - src.cols - ofs.x, right);
    src.adjustROI(dtop, dbottom, dleft, dright);
    top -= dtop;
    bottom -= dbottom;
    left -= dleft;
    right -= dright;
  }
  const bool margins = top != 0 || bottom != 0 || left != 0 || right != 0;
  const int type = borderType & ~BORDER_ISOLATED;

  // Everything that can fail is settled before dst is touched.
  double elem[CV_CN_MAX];
  if (margins) {
    if (type == BORDER_CONSTANT) {
      const int cn = src.channels();
      if (cn > 4) QOR_Assert(value[0] == value[1] && value[0] == value[2] && value[0] == value[3]);
      scalarToRawData(value, elem, cn > 4 ? CV_MAKE_TYPE(src.depth(), 1) : src.type(), cn);
    } else if (type != BORDER_REPLICATE) {
      borderInterpolate_(-1, 1, type);  // refuses the types it does not know
    }
  }
  const int64_t drows = int64_t(src.rows) + top + bottom, dcols = int64_t(src.cols) + left + right;
  if (drows > INT_MAX || dcols > INT_MAX)
    QOR_Error(ERR_BAD_SIZE, "Bordered size %lld x %lld is beyond the int range", (long long)drows, (long long)dcols);

  _dst.create(int(drows), int(dcols), src.type());
  Mat dst = _dst.getMat();
  if (!margins) {
    if (src.data != dst.data || src.step != dst.step) src.copyTo(dst);
    return;
  }
  if (type == BORDER_CONSTANT)
    constantBorder(src, dst, top, left, reinterpret_cast<const uchar*>(elem));
  else
    extrapolatedBorder(src, dst, top, left, type);
}

}  // namespace qor
