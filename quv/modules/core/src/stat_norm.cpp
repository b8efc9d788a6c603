/*
 * Computes the norm of one array or of the difference of two, optionally under a byte mask and,
 * for a difference, relative to the norm of the second array. Both entry points send continuous
 * unmasked float data to a single kernel call and give the Hamming kinds their own bit-counting
 * paths. The rest goes through normPlanes, where a kernel from a table accumulates into a Slot
 * plane by plane. Slot picks the field the kernel writes and turns it into the final double, so an
 * L2 root is taken once, after the last plane.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "quv/base/error.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/iterator.hpp"
#include "quv/core/mat.hpp"
#include "quv/core/stat.hpp"
#include "quv/core/stat_kernels.hpp"

namespace qor {

namespace {

// 8- and 16-bit sums run in a 32-bit integer, flushed into the double result before a block of
// these many elements (divided by the channel count) could wrap it.
bool blockAccumulated(int kind, int depth) {
  // Squares stop at 8 bits because one 16-bit square, up to 65535 * 65535, nearly fills 32 bits by
  // itself; such sums go straight to the double.
  return (kind == NORM_L1 && depth <= CV_16S) || ((kind == NORM_L2 || kind == NORM_L2SQR) && depth <= CV_8S);
}

int intSumBlockSize(int kind, int depth, int cn) {
  // The largest blocks stay below 2^31: 8388608 * 255 for bytes, 32768 * 65535 for 16-bit values
  // and 32768 * 255 * 255 for byte squares. Dividing by cn turns values into elements, so three
  // channels allow 10922 elements a block.
  return (kind == NORM_L1 && depth <= CV_8S ? 8388608 : 32768) / cn;
}

// The kernels' result slot. Integer maxima are never negative and those of 32S data reach 2^31
// (one array) or 2^32 - 1 (difference), so the integer slot reads as unsigned.
struct Slot {
  uint32_t i = 0;
  float f = 0;
  double d = 0;

  uchar* forKernel(int kind, int depth) {
    if (depth == CV_64F) return reinterpret_cast<uchar*>(&d);
    if (kind == NORM_INF)
      return depth == CV_32F ? reinterpret_cast<uchar*>(&f) : reinterpret_cast<uchar*>(&i);
    // Float sums also land in the double; only float maxima use f.
    return blockAccumulated(kind, depth) ? reinterpret_cast<uchar*>(&i) : reinterpret_cast<uchar*>(&d);
  }

  double value(int kind, int depth) const {
    // The integer field is read for maxima only. A block-accumulated sum must have been flushed
    // into d before this, or its last block would be missing.
    if (kind == NORM_INF) return depth == CV_64F ? d : depth == CV_32F ? double(f) : double(i);
    return kind == NORM_L2 ? std::sqrt(d) : d;
  }
};

// Runs call(ptrs, slot, len) over every plane of the iterated arrays, the last of which is the
// mask (null pointer when it has no data), and returns the finished norm.
template <typename Call>
double normPlanes(const Mat** arrays, int narrays, int kind, int depth, int cn, const Call& call) {
  uchar* ptrs[3] = {};
  NAryMatIterator it;
  it.init(arrays, nullptr, ptrs, narrays);
  Slot slot;
  uchar* slotPtr = slot.forKernel(kind, depth);

  // Maxima and double sums cannot wrap, so a whole plane goes to the kernel at once.
  if (!blockAccumulated(kind, depth)) {
    for (int p = 0; p < it.nplanes; ++p, ++it) call(ptrs, slotPtr, it.size);
    return slot.value(kind, depth);
  }

  const int maskIdx = narrays - 1;
  const size_t esz = arrays[0]->elemSize();
  const int sumBlock = intSumBlockSize(kind, depth, cn);
  const int blockSize = std::min(sumBlock, it.size);
  // Elements summed into slot.i since the last flush. It carries over from plane to plane, so
  // small planes share one flush.
  int count = 0;
  for (int p = 0; p < it.nplanes; ++p, ++it) {
    for (int left = it.size; left > 0;) {
      int bsz = std::min(left, blockSize);
      call(ptrs, slotPtr, bsz);
      left -= bsz;
      count += bsz;
      // Flushes when one more full block could reach the limit. For 16-bit L1 with one channel and
      // planes of 10000, the limit is 32768: after two planes 20000 + 10000 still fits, after the
      // third 30000 + 10000 does not. The second condition flushes the remainder at the very end.
      if (count + blockSize >= sumBlock || (p + 1 >= it.nplanes && left == 0)) {
        slot.d += double(slot.i);
        slot.i = 0;
        count = 0;
      }
      // Data steps by whole elements with all their channels, the mask by one byte per element; a
      // null mask pointer must stay null.
      for (int k = 0; k < maskIdx; ++k) ptrs[k] += bsz * esz;
      if (ptrs[maskIdx]) ptrs[maskIdx] += bsz;
    }
  }
  return slot.value(kind, depth);
}

// Hamming weight (cell size 1) or non-zero 2-bit cells of the planes of m.
double hammingWeight(const Mat& m, int kind) {
  const Mat* arrays[] = {&m};
  uchar* ptr = nullptr;
  NAryMatIterator it;
  it.init(arrays, nullptr, &ptr, 1);
  int cellSize = kind == NORM_HAMMING ? 1 : 2;
  // Each plane's count is an int, so the total over many planes is kept in 64 bits.
  int64_t total = 0;
  for (int p = 0; p < it.nplanes; ++p, ++it) total += normHamming(ptr, it.size, cellSize);
  return double(total);
}

}  // namespace

double norm(InArr _src, int normType, InArr _mask) {
  Mat src = _src.getMat(), mask = _mask.getMat();
  int depth = src.depth(), cn = src.channels();
  normType &= 7;
  QOR_Assert(normType == NORM_INF || normType == NORM_L1 || normType == NORM_L2 || normType == NORM_L2SQR ||
             ((normType == NORM_HAMMING || normType == NORM_HAMMING2) && src.type() == CV_8U));

  if (src.isContinuous() && mask.empty()) {
    int n = int(src.total() * cn);
    // No integer sum is involved, so nothing needs flushing and one call takes the whole run,
    // channels counted as separate values: 1000 elements of 3 channels become 3000 of one.
    if (depth == CV_32F) {
      Slot slot;
      normTab[normType >> 1][CV_32F](src.data, nullptr, slot.forKernel(normType, depth), n, 1);
      return slot.value(normType, depth);
    }
    if (normType == NORM_HAMMING) return double(normHamming(src.data, n));
    if (normType == NORM_HAMMING2) return double(normHamming(src.data, n, 2));
  }

  QOR_Assert(mask.empty() || mask.type() == CV_8U);
  // The plane walk sizes a mask only against data it can see.
  QOR_Assert(!src.empty() || mask.empty());

  if (normType == NORM_HAMMING || normType == NORM_HAMMING2) {
    if (mask.empty()) return hammingWeight(src, normType);
    Mat masked;
    bitwise_and(src, mask, masked);
    // The second call has no mask, so it ends in one of the unmasked counting branches.
    return norm(masked, normType);
  }

  NormFunc func = normTab[normType >> 1][depth];
  QOR_Assert(func != 0);
  // The mask must come last, where normPlanes looks for it.
  const Mat* arrays[] = {&src, &mask};
  return normPlanes(arrays, 2, normType, depth, cn,
                    [&](uchar** p, uchar* slot, int len) { func(p[0], p[1], slot, len, cn); });
}

double norm(InArr _src1, InArr _src2, int normType, InArr _mask) {
  if (normType & NORM_RELATIVE)
    return norm(_src1, _src2, normType & ~NORM_RELATIVE, _mask) / (norm(_src2, normType, _mask) + DBL_EPSILON);

  Mat src1 = _src1.getMat(), src2 = _src2.getMat(), mask = _mask.getMat();
  QOR_Assert(src1.size() == src2.size() && src1.type() == src2.type());
  int depth = src1.depth(), cn = src1.channels();
  normType &= 7;
  QOR_Assert(normType == NORM_INF || normType == NORM_L1 || normType == NORM_L2 || normType == NORM_L2SQR ||
             ((normType == NORM_HAMMING || normType == NORM_HAMMING2) && src1.type() == CV_8U));

  if (src1.isContinuous() && src2.isContinuous() && mask.empty() && depth == CV_32F) {
    Slot slot;
    normDiffTab[normType >> 1][CV_32F](src1.data, src2.data, nullptr, slot.forKernel(normType, depth),
                                       int(src1.total() * cn), 1);
    return slot.value(normType, depth);
  }

  QOR_Assert(mask.empty() || mask.type() == CV_8U);
  QOR_Assert(!src1.empty() || mask.empty());

  if (normType == NORM_HAMMING || normType == NORM_HAMMING2) {
    if (mask.empty()) {
      const Mat* arrays[] = {&src1, &src2};
      uchar* ptrs[2] = {};
      NAryMatIterator it;
      it.init(arrays, nullptr, ptrs, 2);
      int cellSize = normType == NORM_HAMMING ? 1 : 2;
      int64_t total = 0;
      for (int p = 0; p < it.nplanes; ++p, ++it) total += normHamming(ptrs[0], ptrs[1], it.size, cellSize);
      return double(total);
    }
    Mat diff;
    // The xor leaves just the differing bits, whose weight is the distance: 0x0F against 0x3C
    // gives 0x33, which is 4 bits or 2 two-bit cells.
    bitwise_xor(src1, src2, diff);
    bitwise_and(diff, mask, diff);
    return norm(diff, normType);
  }

  NormDiffFunc func = normDiffTab[normType >> 1][depth];
  QOR_Assert(func != 0);
  const Mat* arrays[] = {&src1, &src2, &mask};
  return normPlanes(arrays, 3, normType, depth, cn,
                    [&](uchar** p, uchar* slot, int len) { func(p[0], p[1], p[2], slot, len, cn); });
}

}  // namespace qor
