// The row passes shared by the Scharr derivative images: the vertical [3 10 3] and [-1 0 1] sums
// of every row, which a caller's horizontal pass turns into its own output form.
#pragma once

#include <cstdint>

#include "quv/base/scratch.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// t0 = 3 (above + below) + 10 row, t1 = below - above, over n values (within +-4080).
void sharrVerticalPass(const uchar* above, const uchar* row, const uchar* below, short* t0, short* t1, int n);

// Runs the vertical pass over each row y of the 8-bit image src (cn channels, rows and columns
// mirrored without repeating the edge), with one pixel more on both sides of the two scratch rows,
// then horizontal(t0, t1, y, cols * cn, cn), which reads them from x - cn to x + cn.
template <typename Horizontal>
void sharrRows(const Mat& src, Horizontal&& horizontal) {
  const int rows = src.rows, cols = src.cols, cn = src.channels(), colsn = cols * cn;
  if (rows == 0 || cols == 0) return;
  // Row starts stay 16-byte aligned.
  const int64_t rowLen = ((int64_t(cols) + 2) * cn + 15) & ~int64_t(15);
  AlignedScratch<short, 2056, uint64_t> buf(uint64_t(2 * rowLen + 64));
  short* t0 = buf.data() + cn;
  short* t1 = buf.data() + rowLen + cn;
  // The pixel that stands for column -1 and for column cols.
  const int left = cols > 1 ? 1 : 0, right = cols > 1 ? cols - 2 : 0;
  for (int y = 0; y < rows; ++y) {
    const int ya = rows > 1 ? (y > 0 ? y - 1 : 1) : 0;
    const int yb = rows > 1 ? (y < rows - 1 ? y + 1 : rows - 2) : 0;
    sharrVerticalPass(src.ptr(ya), src.ptr(y), src.ptr(yb), t0, t1, colsn);
    for (int c = 0; c < cn; ++c) {
      t0[-cn + c] = t0[left * cn + c];
      t1[-cn + c] = t1[left * cn + c];
      t0[colsn + c] = t0[right * cn + c];
      t1[colsn + c] = t1[right * cn + c];
    }
    horizontal(static_cast<const short*>(t0), static_cast<const short*>(t1), y, colsn, cn);
  }
}

}  // namespace qor
