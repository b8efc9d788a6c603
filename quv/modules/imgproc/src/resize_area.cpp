// General area resize: separable tables of how much of each source pixel a destination pixel
// covers, a horizontal pass per source row and a vertical accumulation per destination row.
#include <algorithm>
#include <cstdint>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/parallel.hpp"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "quv/imgproc/resize_private.hpp"

namespace qor {

// One weight: in the column table si is the offset of the source pixel's first channel value and
// di the destination column times cn; in the row table both are rows.
struct DecimateAlpha {
  int si;
  int di;
  float alpha;
};

namespace {

// The nearest integer (halves away from zero), moved by one when it lies on the wrong side.
inline int ceilOf(double v) {
  const int i = roundHalfAway(v);
  return i < v ? i + 1 : i;
}
inline int floorOf(double v) {
  const int i = roundHalfAway(v);
  return i > v ? i - 1 : i;
}

// The weights of count destination pixels of scale source pixels each, over n source pixels of
// m values; returns the entry count. A partial pixel covered by 0.001 of its width or less is
// left out, and the other weights are not raised to make up for it.
int buildAreaTable(int n, int count, int m, double scale, DecimateAlpha* tab) {
  int k = 0;
  for (int d = 0; d < count; ++d) {
    const double f1 = d * scale, f2 = f1 + scale;
    const double cw = std::min(scale, n - f1);
    int s1 = ceilOf(f1), s2 = floorOf(f2);
    s2 = std::min(s2, n - 1);
    s1 = std::min(s1, s2);
    if (s1 - f1 > 1e-3) tab[k++] = {(s1 - 1) * m, d * m, float((s1 - f1) / cw)};
    for (int s = s1; s < s2; ++s) tab[k++] = {s * m, d * m, float(1 / cw)};
    if (f2 - s2 > 1e-3) tab[k++] = {s2 * m, d * m, float(std::min(std::min(f2 - s2, 1.), cw) / cw)};
  }
  return k;
}

template <typename T>
struct AreaWork {
  typedef float WT;
};
template <>
struct AreaWork<double> {
  typedef double WT;
};

// line[di + c] += S[si + c] * alpha over the column table, in table order.
template <typename T, typename WT, int CN>
void resampleRow(const T* S, WT* line, const DecimateAlpha* xtab, int xtab_size) {
  for (int k = 0; k < xtab_size; ++k) {
    const T* s = S + xtab[k].si;
    WT* l = line + xtab[k].di;
    const WT a = WT(xtab[k].alpha);
    for (int c = 0; c < CN; ++c) l[c] += WT(s[c]) * a;
  }
}

// acc = beta * line (or acc += beta * line): four floats per NEON step, the rest one by one with
// the same lane arithmetic, so every build and every row split gives the same bits.
void scaleLine(float* acc, const float* line, float beta, int n, bool add) {
  const float32x4_t vb = vdupq_n_f32(beta);
  int x = 0;
  if (add) {
    for (; x + 4 <= n; x += 4)
      vst1q_f32(acc + x, neon_exact::addq(vld1q_f32(acc + x), neon_exact::mulq(vb, vld1q_f32(line + x))));
    for (; x < n; ++x) acc[x] = neon_exact::add(acc[x], neon_exact::mul(beta, line[x]));
  } else {
    for (; x + 4 <= n; x += 4) vst1q_f32(acc + x, neon_exact::mulq(vb, vld1q_f32(line + x)));
    for (; x < n; ++x) acc[x] = neon_exact::mul(beta, line[x]);
  }
}
void scaleLine(double* acc, const double* line, double beta, int n, bool add) {
  for (int x = 0; x < n; ++x) acc[x] = add ? acc[x] + beta * line[x] : beta * line[x];
}

template <typename T, typename WT>
void storeRow(T* D, const WT* acc, int n) {
  for (int x = 0; x < n; ++x) D[x] = saturate_cast<T>(acc[x]);
}

template <typename T>
void areaRows(const Mat& src, Mat& dst, const DecimateAlpha* xtab, int xtab_size, const DecimateAlpha* ytab,
              const int* tabofs, const Range& r) {
  typedef typename AreaWork<T>::WT WT;
  const int cn = src.channels(), W = dst.cols * cn;
  AlignedScratch<WT, 4096 / sizeof(WT) + 8> buf(2 * size_t(W));
  WT* line = buf.data();
  WT* acc = line + W;
  std::fill(acc, acc + W, WT(0));

  const int j0 = tabofs[r.start], j1 = tabofs[r.end];
  int prev = ytab[j0].di;
  for (int j = j0; j < j1; ++j) {
    const WT beta = WT(ytab[j].alpha);
    const int dy = ytab[j].di;
    const T* S = src.ptr<T>(ytab[j].si);
    std::fill(line, line + W, WT(0));
    switch (cn) {
      case 1: resampleRow<T, WT, 1>(S, line, xtab, xtab_size); break;
      case 2: resampleRow<T, WT, 2>(S, line, xtab, xtab_size); break;
      case 3: resampleRow<T, WT, 3>(S, line, xtab, xtab_size); break;
      default: resampleRow<T, WT, 4>(S, line, xtab, xtab_size); break;
    }
    if (dy != prev) {
      storeRow(dst.ptr<T>(prev), acc, W);
      scaleLine(acc, line, beta, W, false);
      prev = dy;
    } else {
      scaleLine(acc, line, beta, W, true);
    }
  }
  storeRow(dst.ptr<T>(prev), acc, W);
}

typedef void (*AreaFunc)(const Mat&, Mat&, const DecimateAlpha*, int, const DecimateAlpha*, const int*,
                         const Range&);

const AreaFunc kAreaTab[8] = {areaRows<uchar>, nullptr, areaRows<ushort>, areaRows<short>,
                              nullptr,         areaRows<float>, areaRows<double>, nullptr};

}  // namespace

void resizeArea(const Mat& src, Mat& dst, double scale_x, double scale_y) {
  const int cn = src.channels();
  const int iw = ceilOf(dst.cols * scale_x), ih = ceilOf(dst.rows * scale_y);
  const AreaFunc func = kAreaTab[src.depth()];
  QOR_Assert(func != 0 && cn <= 4);

  AlignedScratch<DecimateAlpha, 349> tables(2 * (size_t(iw) + size_t(ih)));
  DecimateAlpha* xtab = tables.data();
  DecimateAlpha* ytab = xtab + 2 * size_t(iw);
  const int xtab_size = buildAreaTable(iw, dst.cols, cn, scale_x, xtab);
  const int ytab_size = buildAreaTable(ih, dst.rows, 1, scale_y, ytab);

  AlignedScratch<int, 1032> starts(size_t(dst.rows) + 1);
  int* tabofs = starts.data();
  int dy = 0;
  for (int k = 0; k < ytab_size; ++k)
    if (k == 0 || ytab[k].di != ytab[k - 1].di) tabofs[dy++] = k;
  QOR_Invariant(dy == dst.rows);
  tabofs[dy] = ytab_size;

  parallel_for(
      Range(0, dst.rows), [&](const Range& r) { func(src, dst, xtab, xtab_size, ytab, tabofs, r); },
      double(uint32_t(dst.rows) * uint32_t(dst.cols)) / 65536);
}

}  // namespace qor
