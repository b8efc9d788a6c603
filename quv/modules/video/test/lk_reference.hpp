// A plain scalar statement of one pyramid level of Lucas-Kanade flow, written from the rule (not
// from the library's code), including the fixed order of the float sums over rows of 16 elements
// or more. Tests hold the library's flow against it bit for bit.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/video/lkpyramid.hpp"

namespace lkref {

struct Stats {
  int points = 0;        // points that reached the iterations
  int oscillations = 0;  // iterations ended by two steps that cancel
  int atLimit = 0;       // iterations ended by the count
  // Windows and iterations whose float sums reach 2^24 in magnitude, where the order of the
  // additions shows in the result, and those that stay below.
  int largeGradientSums = 0, smallGradientSums = 0;
  int largeIterationSums = 0, smallIterationSums = 0;
};

struct Level {
  const qor::Mat* I;  // first image level
  const qor::Mat* G;  // its derivatives, with margin
  const qor::Mat* J;  // second image level
  qor::Size win;
  int maxCount;
  double eps2;  // squared step threshold
  int level, maxLevel, flags;
  float minEigThreshold;
};

inline int rint(float v) { return int(std::round(v)); }

struct W4 {
  int w00, w01, w10, w11;
};

inline W4 weights(float a, float b) {
  W4 w;
  w.w00 = rint((1.f - a) * (1.f - b) * 16384.f);
  w.w01 = rint(a * (1.f - b) * 16384.f);
  w.w10 = rint((1.f - a) * b * 16384.f);
  w.w11 = 16384 - w.w00 - w.w01 - w.w10;
  return w;
}

// sum += terms of one row: 16 at a time into four lanes, each group of four lanes as
// (g0 + g1) + (g2 + g3), the lanes folded as (l0 + l1) + (l2 + l3) at the row end, then one by one.
inline void addRow(float& sum, const std::vector<float>& t) {
  const size_t n = t.size();
  size_t x = 0;
  if (n >= 16) {
    float lane[4] = {0, 0, 0, 0};
    for (; x + 16 <= n; x += 16)
      for (int l = 0; l < 4; ++l)
        lane[l] = lane[l] + ((t[x + l] + t[x + 4 + l]) + (t[x + 8 + l] + t[x + 12 + l]));
    sum += (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
  for (; x < n; ++x) sum += t[x];
}

inline bool off(int x, int y, qor::Size win, const qor::Mat& m) {
  return x < -win.width || x >= m.cols || y < -win.height || y >= m.rows;
}

// Interpolated value of m (elements of type T) at element e of row y, with right = cn elements on
// and below = one row down, in the given fixed-point scale.
template <typename T>
int interp(const qor::Mat& m, int y, long e, int right, const W4& w, int shift) {
  const T* r0 = m.ptr<T>(y);
  const T* r1 = m.ptr<T>(y + 1);
  return (w.w00 * r0[e] + w.w01 * r0[e + right] + w.w10 * r1[e] + w.w11 * r1[e + right] +
          (1 << (shift - 1))) >>
         shift;
}

inline void run(const Level& L, const qor::Point2f* prevPts, qor::Point2f* nextPts, uint8_t* status,
                float* err, int npoints, Stats* stats = nullptr) {
  const qor::Mat &I = *L.I, &G = *L.G, &J = *L.J;
  const int cn = I.channels(), n = L.win.width * cn, wh = L.win.height;
  const float hx = (L.win.width - 1) * 0.5f, hy = (L.win.height - 1) * 0.5f;
  const float s = float(1.0 / double(int64_t(1) << L.level));
  std::vector<int> iw(size_t(n) * wh), ixw(iw.size()), iyw(iw.size());
  for (int i = 0; i < npoints; ++i) {
    float px = prevPts[i].x * s, py = prevPts[i].y * s, nx, ny;
    if (L.level == L.maxLevel) {
      nx = (L.flags & 4) ? nextPts[i].x * s : px;
      ny = (L.flags & 4) ? nextPts[i].y * s : py;
    } else {
      nx = nextPts[i].x * 2.f;
      ny = nextPts[i].y * 2.f;
    }
    nextPts[i] = qor::Point2f(nx, ny);
    px -= hx;
    py -= hy;
    const int ix = int(std::floor(px)), iy = int(std::floor(py));
    if (off(ix, iy, L.win, G)) {
      if (L.level == 0) {
        status[i] = 0;
        if (err) err[i] = 0;
      }
      continue;
    }
    const W4 w = weights(px - ix, py - iy);
    float A11 = 0, A12 = 0, A22 = 0;
    for (int y = 0; y < wh; ++y)
      for (int x = 0; x < n; ++x) {
        const long e = long(ix) * cn + x;
        const size_t k = size_t(y) * n + x;
        iw[k] = interp<uint8_t>(I, iy + y, e, cn, w, 9);
        ixw[k] = interp<int16_t>(G, iy + y, 2 * e, 2 * cn, w, 14);
        iyw[k] = interp<int16_t>(G, iy + y, 2 * e + 1, 2 * cn, w, 14);
        A11 += float(ixw[k] * ixw[k]);
        A12 += float(ixw[k] * iyw[k]);
        A22 += float(iyw[k] * iyw[k]);
      }
    if (stats) {
      double xx = 0, yy = 0;
      for (size_t k = 0; k < iw.size(); ++k) xx += double(ixw[k]) * ixw[k], yy += double(iyw[k]) * iyw[k];
      ++(xx >= 16777216.0 || yy >= 16777216.0 ? stats->largeGradientSums : stats->smallGradientSums);
    }
    const float scale = 9.5367431640625e-07f;
    A11 *= scale;
    A12 *= scale;
    A22 *= scale;
    const float det = A11 * A22 - A12 * A12;
    const float rad = (A11 - A22) * (A11 - A22) + 4.f * A12 * A12;
    const float sum = A22 + A11;
    const float minEig = float((double(sum) - std::sqrt(double(rad))) / (2.0 * L.win.width * L.win.height));
    if (err && (L.flags & 8)) err[i] = minEig;
    if (minEig < L.minEigThreshold || det < FLT_EPSILON) {
      if (L.level == 0) status[i] = 0;
      continue;
    }
    const float invDet = 1.f / det;
    if (stats) ++stats->points;
    nx -= hx;
    ny -= hy;
    float pdx = 0, pdy = 0;
    std::vector<float> t1(static_cast<size_t>(n)), t2(static_cast<size_t>(n));
    int j = 0;
    for (; j < L.maxCount; ++j) {
      const int jx = int(std::floor(nx)), jy = int(std::floor(ny));
      if (off(jx, jy, L.win, J)) {
        if (L.level == 0) status[i] = 0;
        break;
      }
      const W4 v = weights(nx - jx, ny - jy);
      float b1 = 0, b2 = 0;
      double mag = 0;
      for (int y = 0; y < wh; ++y) {
        for (int x = 0; x < n; ++x) {
          const size_t k = size_t(y) * n + x;
          const int diff = interp<uint8_t>(J, jy + y, long(jx) * cn + x, cn, v, 9) - iw[k];
          t1[size_t(x)] = float(diff * ixw[k]);
          t2[size_t(x)] = float(diff * iyw[k]);
          mag += std::fabs(double(diff) * ixw[k]) + std::fabs(double(diff) * iyw[k]);
        }
        addRow(b1, t1);
        addRow(b2, t2);
      }
      if (stats) ++(mag >= 16777216.0 ? stats->largeIterationSums : stats->smallIterationSums);
      b1 *= scale;
      b2 *= scale;
      const float dx = (A12 * b2 - A22 * b1) * invDet, dy = (A12 * b1 - A11 * b2) * invDet;
      nx += dx;
      ny += dy;
      nextPts[i] = qor::Point2f(nx + hx, ny + hy);
      if (double(dx) * dx + double(dy) * dy <= L.eps2) break;
      if (j > 0 && std::fabs(dx + pdx) < 0.01 && std::fabs(dy + pdy) < 0.01) {
        nextPts[i].x -= dx * 0.5f;
        nextPts[i].y -= dy * 0.5f;
        if (stats) ++stats->oscillations;
        break;
      }
      pdx = dx;
      pdy = dy;
    }
    if (stats && j == L.maxCount) ++stats->atLimit;
    if (status[i] && err && L.level == 0 && !(L.flags & 8)) {
      const float ex = nextPts[i].x - hx, ey = nextPts[i].y - hy;
      const int jx = int(std::floor(ex)), jy = int(std::floor(ey));
      if (off(jx, jy, L.win, J)) {
        status[i] = 0;
        continue;
      }
      const W4 v = weights(ex - jx, ey - jy);
      float e = 0;
      for (int y = 0; y < wh; ++y) {
        for (int x = 0; x < n; ++x)
          t1[size_t(x)] = float(
              std::abs(interp<uint8_t>(J, jy + y, long(jx) * cn + x, cn, v, 9) - iw[size_t(y) * n + x]));
        addRow(e, t1);
      }
      err[i] = e / float(32 * L.win.width * cn * L.win.height);
    }
  }
}

}  // namespace lkref
