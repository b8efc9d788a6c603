// Nearest-neighbour resize: one source column offset per destination column, one source row per
// destination row; elements are copied whole.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quv/base/parallel.hpp"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "quv/imgproc/resize_private.hpp"

namespace qor {

namespace {

// A constant ESZ lets the compiler expand memcpy into a few loads and stores; the unnamed size
// only keeps the signature of NNRowFunc.
template <size_t ESZ>
void nnRow(const uchar* S, uchar* D, const int* xofs, int dcols, size_t) {
  for (int dx = 0; dx < dcols; ++dx) std::memcpy(D + size_t(dx) * ESZ, S + xofs[dx], ESZ);
}

void nnRowAny(const uchar* S, uchar* D, const int* xofs, int dcols, size_t esz) {
  for (int dx = 0; dx < dcols; ++dx) std::memcpy(D + size_t(dx) * esz, S + xofs[dx], esz);
}

typedef void (*NNRowFunc)(const uchar*, uchar*, const int*, int, size_t);

NNRowFunc nnRowFunc(size_t esz) {
  switch (esz) {
    case 1: return nnRow<1>;
    case 2: return nnRow<2>;
    case 3: return nnRow<3>;
    case 4: return nnRow<4>;
    case 6: return nnRow<6>;
    case 8: return nnRow<8>;
    case 12: return nnRow<12>;
    // Other sizes, such as 16, pass the length at run time.
    default: return nnRowAny;
  }
}

}  // namespace

void resizeNN(const Mat& src, Mat& dst, double inv_scale_x, double inv_scale_y, Point2d ofs) {
  const size_t esz = src.elemSize();
  const double scale_x = 1 / inv_scale_x, scale_y = 1 / inv_scale_y;
  const int dcols = dst.cols;
  AlignedScratch<int, 1032> table{size_t(dcols)};
  int* xofs = table.data();
  // Entries are byte offsets: with scale_x 0.5, ofs.x 0 and 3-byte elements, dx = 5 gives
  // floor(2.5) = 2, hence 6. Only the upper end is clamped, so positions must not be negative.
  for (int dx = 0; dx < dcols; ++dx)
    xofs[dx] = std::min(roundHalfAway(std::floor(ofs.x + dx * scale_x)), src.cols - 1) * int(esz);

  const NNRowFunc row = nnRowFunc(esz);
  // Ranges only read xofs and write their own destination rows, so they need no locking.
  parallel_for(
      Range(0, dst.rows),
      [&](const Range& r) {
        for (int dy = r.start; dy < r.end; ++dy) {
          // Computed from dy rather than accumulated, so the split into ranges cannot change the
          // result.
          const int sy = std::min(roundHalfAway(std::floor(ofs.y + dy * scale_y)), src.rows - 1);
          row(src.ptr(sy), dst.ptr(dy), xofs, dcols, esz);
        }
      },
      double((unsigned(dst.rows) * unsigned(dst.cols)) >> 16));
}

}  // namespace qor
