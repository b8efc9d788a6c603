#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/neon.h"
#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/mat.hpp"
#include "quv/core/stat.hpp"
#include "quv/core/stat_kernels.hpp"

namespace qor {

namespace {

BatchDistFunc batchDistFunc(int type, int dtype, int normType) {
  struct Entry {
    int type, dtype, normType;
    BatchDistFunc func;
  };
  static const Entry table[] = {
      {CV_8U, CV_32S, NORM_L1, batchDistL1_8u32s},         {CV_8U, CV_32F, NORM_L1, batchDistL1_8u32f},
      {CV_8U, CV_32S, NORM_L2SQR, batchDistL2Sqr_8u32s},   {CV_8U, CV_32F, NORM_L2SQR, batchDistL2Sqr_8u32f},
      {CV_8U, CV_32F, NORM_L2, batchDistL2_8u32f},         {CV_8U, CV_32S, NORM_HAMMING, batchDistHamming},
      {CV_8U, CV_32S, NORM_HAMMING2, batchDistHamming2},   {CV_32F, CV_32F, NORM_L1, batchDistL1_32f},
      {CV_32F, CV_32F, NORM_L2SQR, batchDistL2Sqr_32f},    {CV_32F, CV_32F, NORM_L2, batchDistL2_32f},
  };
  for (const Entry& e : table)
    if (e.type == type && e.dtype == dtype && e.normType == normType) return e.func;
  QOR_Error(ERR_UNSUPPORTED_FORMAT, "The combination of type=%d, dtype=%d and normType=%d is not supported", type,
            dtype, normType);
}

// Distances of one query row to every train row, kept by one stripe: on the stack for up to 1032
// train rows, else in one block of its own.
class ScratchRow {
 public:
  explicit ScratchRow(int n) {
    if (n <= kFixed) return;
    uint64_t bytes = uint64_t(n) * sizeof(int);
    if (bytes > SIZE_MAX) QOR_Error(ERR_NO_MEMORY, "Failed to allocate %llu bytes", (unsigned long long)bytes);
    heap_ = static_cast<int*>(fastMalloc(size_t(bytes)));
  }
  ~ScratchRow() { fastFree(heap_); }
  ScratchRow(const ScratchRow&) = delete;
  ScratchRow& operator=(const ScratchRow&) = delete;
  int* data() { return heap_ ? heap_ : fixed_; }

 private:
  enum { kFixed = 1032 };
  alignas(16) int fixed_[kFixed];
  int* heap_ = nullptr;
};

class batchDistanceInvoker {
 public:
  batchDistanceInvoker(const Mat& src1, const Mat& src2, Mat& dist, Mat& nidx, int K, const Mat& mask, int update,
                       BatchDistFunc func)
      : src1_(src1), src2_(src2), dist_(dist), nidx_(nidx), K_(K), mask_(mask), update_(update), func_(func) {}

  void operator()(const Range& range) const {
    const int n2 = src2_.rows;
    ScratchRow scratch(K_ > 0 ? n2 : 0);
    int* buf = scratch.data();
    for (int i = range.start; i < range.end; ++i) {
      int* out = K_ > 0 ? buf : dist_.ptr<int>(i);
      func_(src1_.ptr(i), src2_.data, src2_.step, n2, src2_.cols, reinterpret_cast<uchar*>(out),
            mask_.data ? mask_.ptr(i) : nullptr);
      if (K_ == 1) {
        if (dist_.depth() == CV_32F)
          insertNearestOne<true>(buf, n2, dist_.ptr<int>(i), nidx_.ptr<int>(i));
        else
          insertNearestOne<false>(buf, n2, dist_.ptr<int>(i), nidx_.ptr<int>(i));
      } else if (K_ > 0) {
        if (dist_.depth() == CV_32F)
          insertNearest<true>(buf, n2, dist_.ptr<int>(i), nidx_.ptr<int>(i));
        else
          insertNearest<false>(buf, n2, dist_.ptr<int>(i), nidx_.ptr<int>(i));
      }
    }
  }

 private:
  // Enters each distance below the K-th into the ascending list D, I. Float distances are compared
  // by their bit patterns as signed integers: that orders every distance that is not a NaN, as
  // none is negative. A NaN is never nearer than any number, and even an infinite distance never
  // beats the none value, so a NaN of either sign (which sign inf - inf gives depends on the
  // processor) is never entered.
  template <bool Floats>
  void insertNearest(const int* d, int n2, int* D, int* I) const {
    int worst = D[K_ - 1];
    for (int j = 0; j < n2; ++j) {
      const int v = d[j];
      if (v >= worst || (Floats && (v & 0x7FFFFFFF) > 0x7F800000)) continue;
      int k = K_ - 2;
      for (; k >= 0 && D[k] > v; --k) {
        D[k + 1] = D[k];
        I[k + 1] = I[k];
      }
      D[k + 1] = v;
      // Wraps instead of overflowing for offsets near the int range.
      I[k + 1] = int(unsigned(j) + unsigned(update_));
      worst = D[K_ - 1];
    }
  }

  // The same for K = 1: the least distance, entered at its first row when it is below the entry.
  // Blocks of 64 distances, then of 8, give their least at once, and the row is then looked for in
  // the first block that held the least. NaN patterns become the largest int, which is never below
  // an entry.
  template <bool Floats>
  static int32x4_t key(int32x4_t v) {
    if (!Floats) return v;
    const uint32x4_t nan = vcgtq_s32(vandq_s32(v, vdupq_n_s32(0x7FFFFFFF)), vdupq_n_s32(0x7F800000));
    return vbslq_s32(nan, vdupq_n_s32(INT_MAX), v);
  }
  template <bool Floats, int N>
  static int blockLeast(const int* d) {
    int32x4_t m0 = key<Floats>(vld1q_s32(d)), m1 = key<Floats>(vld1q_s32(d + 4));
    for (int k = 8; k < N; k += 8) {
      m0 = vminq_s32(m0, key<Floats>(vld1q_s32(d + k)));
      m1 = vminq_s32(m1, key<Floats>(vld1q_s32(d + k + 4)));
    }
    const int32x4_t m = vminq_s32(m0, m1);
    const int32x2_t h = vmin_s32(vget_low_s32(m), vget_high_s32(m));
    return vget_lane_s32(vpmin_s32(h, h), 0);
  }
  template <bool Floats>
  void insertNearestOne(const int* d, int n2, int* D, int* I) const {
    int least = INT_MAX, from = 0, j = 0;
    for (; j + 64 <= n2; j += 64) {
      const int block = blockLeast<Floats, 64>(d + j);
      if (block < least) {
        least = block;
        from = j;
      }
    }
    for (; j + 8 <= n2; j += 8) {
      const int block = blockLeast<Floats, 8>(d + j);
      if (block < least) {
        least = block;
        from = j;
      }
    }
    for (; j < n2; ++j)
      if (d[j] < least && !(Floats && (d[j] & 0x7FFFFFFF) > 0x7F800000)) {
        least = d[j];
        from = j;
      }
    if (least >= D[0]) return;
    // A block's 8 distances at a time first; the tail's least is at its row already.
    if (d[from] != least)
      while (blockLeast<Floats, 8>(d + from) != least) from += 8;
    while (d[from] != least) ++from;
    D[0] = least;
    I[0] = int(unsigned(from) + unsigned(update_));
  }

  const Mat& src1_;
  const Mat& src2_;
  Mat& dist_;
  Mat& nidx_;
  int K_;
  const Mat& mask_;
  int update_;
  BatchDistFunc func_;
};

// Whether create left the data of an output in place (the earlier header still holds the old
// block, so a new block cannot take its address).
bool keptData(const Mat& before, const Mat& after) {
  return before.data && before.data == after.data && before.total() == after.total() &&
         before.type() == after.type();
}

// For each train row t, the query row nearest to it (tidx) claims t when t is closer than the
// claim it holds.
template <typename T>
void mergeCrossCheck(const Mat& tdist, const Mat& tidx, Mat& dist, Mat& nidx) {
  for (int t = 0; t < tdist.rows; ++t) {
    int q = tidx.at<int>(t, 0);
    // A train row with no nearest query (every distance at or beyond the none value).
    if (q < 0) continue;
    T d = tdist.at<T>(t, 0);
    if (d < dist.at<T>(q, 0)) {
      dist.at<T>(q, 0) = d;
      nidx.at<int>(q, 0) = t;
    }
  }
}

}  // namespace

void batchDistance(InArr _src1, InArr _src2, OutArr _dist, int dtype, OutArr _nidx, int normType, int K,
                   InArr _mask, int update, bool crosscheck) {
  Mat src1 = _src1.getMat(), src2 = _src2.getMat(), mask = _mask.getMat();
  int type = src1.type();
  QOR_Assert(type == src2.type() && src1.cols == src2.cols && (type == CV_32F || type == CV_8U));
  QOR_Assert(_nidx.needed() == (K > 0));
  if (dtype == -1) dtype = normType == NORM_HAMMING || normType == NORM_HAMMING2 ? CV_32S : CV_32F;
  QOR_Assert((type == CV_8U && dtype == CV_32S) || dtype == CV_32F);
  // Each query row reads its mask row up to the last train row.
  QOR_Assert(mask.empty() || (mask.type() == CV_8U && mask.rows >= src1.rows && mask.cols >= src2.rows));

  const int n1 = src1.rows, n2 = src2.rows;
  K = std::min(K, n2);

  // With update the outputs must still hold the earlier result; if create had to replace them,
  // the selection starts afresh instead of from whatever the new blocks contain.
  bool fresh = update == 0;
  Mat dist0, nidx0;
  if (!fresh && K > 0) {
    dist0 = _dist.getMat();
    nidx0 = _nidx.getMat();
  }
  _dist.create(n1, K > 0 ? K : n2, dtype, -1, false, 0);
  Mat dist = _dist.getMat(), nidx;
  if (_nidx.needed()) {
    _nidx.create(Size(K > 0 ? K : n2, n1), CV_32S, -1, false, 0);
    nidx = _nidx.getMat();
  }
  if (K > 0) {
    fresh = fresh || !keptData(dist0, dist) || !keptData(nidx0, nidx);
    dist0.release();
    nidx0.release();
    if (fresh) {
      dist = Scalar::all(dtype == CV_32S ? double(kBatchDistNoneInt) : double(kBatchDistNoneFloat));
      nidx = Scalar::all(-1);
    }
  }

  if (crosscheck) {
    // An empty train set clips K to 0: there is nothing to choose from.
    QOR_AssertText((K == 1 || (n2 == 0 && _nidx.needed())) && update == 0 && mask.empty(),
                   "K == 1 && update == 0 && mask.empty()");
    // An unsupported combination fails as in the reverse pass, empty sets included.
    batchDistFunc(type, dtype, normType);
    if (n1 == 0 || n2 == 0) return;
    Mat tdist, tidx;
    batchDistance(src2, src1, tdist, dtype, tidx, normType, 1, noArray(), 0, false);
    if (dtype == CV_32S)
      mergeCrossCheck<int>(tdist, tidx, dist, nidx);
    else
      mergeCrossCheck<float>(tdist, tidx, dist, nidx);
    return;
  }

  BatchDistFunc func = batchDistFunc(type, dtype, normType);
  if (n1 == 0) return;
  parallel_for(Range(0, n1), batchDistanceInvoker(src1, src2, dist, nidx, K, mask, update, func), -1);
}

}  // namespace qor
