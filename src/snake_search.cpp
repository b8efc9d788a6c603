// The side search of the edge snake: edge responses across one side, the best shift of its two
// end points, and the least-squares refit through its strongest edge points.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "platform/neon.h"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "snake.hpp"
#include "snake_kernels.hpp"

namespace kst {

void addShiftedRows(const int16_t* base, const int* offsets, int n, int run, int32_t sums[16]) {
  int32x4_t s0 = vld1q_s32(sums), s1 = vld1q_s32(sums + 4), s2 = vld1q_s32(sums + 8), s3 = vld1q_s32(sums + 12);
  for (int i = 0; i < n;) {
    const int end = n - i < run ? n : i + run;
    int16x8_t a = vdupq_n_s16(0), b = vdupq_n_s16(0);
    for (; i < end; ++i) {
      const int16_t* p = base + offsets[i];
      a = vaddq_s16(a, vld1q_s16(p));
      b = vaddq_s16(b, vld1q_s16(p + 8));
    }
    s0 = vaddw_s16(s0, vget_low_s16(a));
    s1 = vaddw_s16(s1, vget_high_s16(a));
    s2 = vaddw_s16(s2, vget_low_s16(b));
    s3 = vaddw_s16(s3, vget_high_s16(b));
  }
  vst1q_s32(sums, s0);
  vst1q_s32(sums + 4, s1);
  vst1q_s32(sums + 8, s2);
  vst1q_s32(sums + 12, s3);
}

namespace {

// The line convention of the snake through two integer end points.
void lineThrough(int x0, int y0, int x1, int y1, float* line) {
  float a = float(y1 - y0), b = float(x0 - x1);
  float c = a * float(x0) + b * float(y0);
  const float k = 1.f / std::max(std::sqrt(a * a + b * b), FLT_EPSILON);
  a *= k;
  b *= k;
  c *= k;
  if (b < 0 || (std::fabs(b) < FLT_EPSILON && c < 0)) {
    a = -a;
    b = -b;
    c = -c;
  }
  line[0] = a;
  line[1] = b;
  line[2] = c;
}

// Offsets whose shifted segment would leave any image: no profile of it can be read.
const int kFarShift = 1 << 20;

}  // namespace

void QuadSnake::fitLine(float line[3], const qor::Point* points, int count, bool steep, qor::InArr idx) {
  const qor::Mat list = idx.empty() ? qor::Mat() : idx.getMat();
  const int m = list.empty() ? count : int(list.total());
  QOR_Invariant(list.empty() || (list.type() == CV_32SC1 && list.isContinuous()));
  int64_t n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  for (int k = 0; k < m; ++k) {
    const int i = list.empty() ? k : list.ptr<int>()[k];
    QOR_Invariant(i >= 0 && i < count);
    const int64_t x = points[i].x, y = points[i].y;
    ++n;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
  }
  if (n == 0) {
    line[0] = line[1] = line[2] = 0.f;
    return;
  }
  // Along the side's major axis: x = m y + q for a steep side, y = m x + q otherwise.
  const int64_t u = steep ? sy : sx, v = steep ? sx : sy, uu = steep ? syy : sxx;
  const double slope = double(n * sxy - sx * sy) / std::max(double(n * uu - u * u), 1.0);
  const double q = (double(v) - slope * double(u)) / double(n);
  const float mf = float(slope), qf = float(q);
  float div = 1.f + mf * mf;
  if (div < FLT_EPSILON) div = FLT_EPSILON;
  line[0] = (steep ? 1.f : -mf) / div;
  line[1] = (steep ? -mf : 1.f) / div;
  line[2] = qf / div;
}

void QuadSnake::refineLine(const SnakeInvoker& inv, SideJob& job, SideResult& result) {
  result.found = false;
  if (!job.valid) return;
  const int h = inv.halfWidth, R = inv.range, W = h + R;
  QOR_Invariant(h >= 1 && R >= 0 && 2 * W <= 128);
  const qor::Mat& img = job.image;
  LineInfo& info = *job.info;
  const bool steep = job.steep, sp = inv.singlePass;
  int x0 = job.x0, y0 = job.y0, x1 = job.x1, y1 = job.y1;
  if (sp) {
    sampleProfiles(info, img, x0, y0, x1, y1, (3 * h) / 2, steep, job.positiveSide);
    if (info.cap < 80) info.cap = 80;
  }
  const int limit = steep ? img.cols : img.rows;
  const int major0 = steep ? y0 : x0, minor0 = steep ? x0 : y0;
  const int dMajor = steep ? y1 - y0 : x1 - x0, dMinor = steep ? x1 - x0 : y1 - y0;
  const int step = job.step;
  SegmentWalk walk(major0, minor0, dMajor, dMinor, step);
  const int n = walk.count / step;
  const int span = 2 * R + 1;
  // 16 values readable from every response of a row.
  const int stride = (2 * R + 16 + 7) & ~7;

  // Responses, the across coordinate of each profile and the edge points.
  qor::Mat bmat = qor::Mat::zeros(std::max(n, 1), stride, CV_16SC1);
  int16_t* B = bmat.ptr<int16_t>();
  qor::AlignedScratch<int, 512, uint32_t> centres{uint32_t(std::max(n, 1))};
  qor::AlignedScratch<qor::Point, 256, uint32_t> edgeBuf{uint32_t(std::max(n, 1))};
  int* cI = centres.data();
  qor::Point* edges = edgeBuf.data();
  int nEdges = 0;
  const int sgn = (job.positiveSide ? 1 : -1) * info.polarity;
  const int16_t capH = int16_t(info.cap * h);
  const size_t pitch = img.step;
  int nInterior = 0;
  bool mixed = false;
  for (int i = 0; i < n; ++i, walk.next()) {
    const int c = walk.minor, along = walk.major;
    cI[i] = c;
    if (c - R >= h && c + R <= limit - h - 1)
      ++nInterior;
    else if (!(c + R < h || c - R > limit - h - 1))
      mixed = true;
    const int start = std::max(c - W, 0), end = std::min(c + W, limit);
    if (start >= end) continue;
    // Running sums over the window c - W .. c + W - 1; positions before start stay 0.
    int16_t S[129];
    const int j0 = start - (c - W), j1 = end - (c - W);
    for (int j = 0; j <= j0; ++j) S[j] = 0;
    const qor::uchar* p = steep ? img.ptr<qor::uchar>(along) + start : img.ptr<qor::uchar>(start) + along;
    const ptrdiff_t pstep = steep ? 1 : ptrdiff_t(pitch);
    int acc = 0;
    for (int j = j0; j < j1; ++j, p += pstep) {
      acc += *p;
      S[j + 1] = int16_t(acc);
    }
    int16_t* Bi = B + size_t(i) * stride;
    const int kmax = end - c + R - h;
    int best = 0, kstar = -1;
    for (int k = j0; k <= kmax; ++k) {
      const int16_t D = int16_t(S[k] + S[k + 2 * h] - 2 * S[k + h]);
      const int16_t r = info.useSign ? int16_t(sgn * D) : int16_t(std::abs(int(D)));
      Bi[k] = r >= capH ? capH : r;
      if (r > best) {
        best = r;
        kstar = k;
      }
    }
    // The last position's box ends on the far border, where no shifted side is read.
    if (end == limit && kmax >= j0) Bi[kmax] = 0;
    if (best > 5 * h) {
      const int e = c - R + kstar;
      edges[nEdges++] = steep ? qor::Point(e, along) : qor::Point(along, e);
    }
  }

  // Sums (and, with profiles near the border, counts) of every shift pair (e0, e1).
  qor::AlignedScratch<int32_t, 512, uint32_t> table{uint32_t(2 * span * span)};
  int32_t* sums = table.data();
  int32_t* counts = sums + span * span;
  qor::Mat validity;
  if (mixed) {
    validity = qor::Mat::zeros(n, stride, CV_16SC1);
    for (int i = 0; i < n; ++i) {
      int16_t* v = validity.ptr<int16_t>(i);
      for (int k = 0; k < span; ++k) {
        const int q = cI[i] - R + k;
        v[k] = int16_t(h - 1 < q && q < limit - h);
      }
    }
  }
  // A run of responses whose 16-bit sum cannot overflow.
  const int maxAbs = std::max(255 * h, std::abs(int(capH)));
  const int run = std::max(32767 / maxAbs, 1);
  qor::AlignedScratch<int, 512, uint32_t> offBuf{uint32_t(std::max(n, 1))};
  int* off = offBuf.data();
  for (int d = -2 * R; d <= 2 * R; ++d) {
    const int e0lo = std::max(-R, -R - d), e0hi = std::min(R, R - d);
    // The shifted side starts e0 off and ends e0 + d off; its profile i lies V_i of e0 further.
    SegmentWalk shifted(major0, minor0, dMajor, dMinor + d, step);
    for (int i = 0; i < n; ++i, shifted.next()) off[i] = i * stride + R + e0lo + (shifted.minor - cI[i]);
    int32_t acc[16] = {};
    addShiftedRows(B, off, n, run, acc);
    int32_t cnt[16] = {};
    if (mixed) addShiftedRows(validity.ptr<int16_t>(), off, n, 32767, cnt);
    for (int e0 = e0lo; e0 <= e0hi; ++e0) {
      const int at = (e0 + R) * span + (e0 + d + R);
      sums[at] = acc[e0 - e0lo];
      counts[at] = mixed ? cnt[e0 - e0lo] : nInterior;
    }
  }

  const double pw = info.contrast > 99 ? 1.0 : double(float(info.contrast) * 0.01f);
  double best = -1.0;
  int b0 = 0, b1 = 0;
  for (int e0 = -R; e0 <= R; ++e0)
    for (int e1 = -R; e1 <= R; ++e1) {
      const int at = (e0 + R) * span + (e1 + R);
      const int cnt = counts[at];
      if (cnt <= n / 2) continue;
      double s = double(sums[at]) / double(h * cnt);
      if (!sp) s -= (std::abs(e0) + std::abs(e1)) * pw;
      if (e0 == 0 && e1 == 0) s += 1.0;
      if (s > best) {
        best = s;
        b0 = e0;
        b1 = e1;
      }
    }
  if (!sp && best > 0) best += (std::abs(b0) + std::abs(b1)) * pw;

  if (nEdges > (2 * n) / 3) {
    float line[3];
    fitLine(line, edges, nEdges, steep, qor::noArray());
    const float a = line[0], b = line[1], c = line[2];
    int64_t f0, f1;
    if (steep) {
      f0 = int64_t(qor::roundHalfAway((c - b * float(y0)) / a)) - x0;
      f1 = int64_t(qor::roundHalfAway((c - b * float(y1)) / a)) - x1;
    } else {
      f0 = int64_t(qor::roundHalfAway((c - a * float(x0)) / b)) - y0;
      f1 = int64_t(qor::roundHalfAway((c - a * float(x1)) / b)) - y1;
    }
    const bool inside = -R <= f0 && f0 <= R && -R <= f1 && f1 <= R;
    if (!inside && std::llabs(f0) < kFarShift && std::llabs(f1) < kFarShift) {
      const int g0 = int(f0), g1 = int(f1);
      SegmentWalk fitted(major0, minor0 + g0, dMajor, dMinor + g1 - g0, step);
      int64_t sum = 0;
      int cnt = 0;
      for (int i = 0; i < n; ++i, fitted.next()) {
        const int q = fitted.minor, k = q - (cI[i] - R);
        // Beyond the sampled +-R no response was taken: such a profile is not read.
        if (h - 1 < q && q < limit - h && 0 <= k && k < span) {
          sum += B[size_t(i) * stride + k];
          ++cnt;
        }
      }
      if (cnt > (2 * n) / 3) {
        const double s = double(sum) / double(h * cnt);
        if (s > best) {
          best = s;
          b0 = g0;
          b1 = g1;
        }
      }
    }
  }

  *result.score = best;
  result.found = b0 != 0 || b1 != 0;
  if (result.found) {
    if (steep) {
      x0 += b0;
      x1 += b1;
    } else {
      y0 += b0;
      y1 += b1;
    }
    lineThrough(x0, y0, x1, y1, result.line);
  }
  if (sp) sampleProfiles(info, img, x0, y0, x1, y1, h, steep, job.positiveSide);
}

}  // namespace kst
