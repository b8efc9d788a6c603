/*
 * Draws a described scene into a float RGB image, averaging nine sub-samples per pixel. renderView
 * splits the rows into bands; in each, drawFlat paints the background and drawLayers then repaints
 * the pixels that a target or the occluder touches, so that order must hold. prepare and
 * PreparedFlat choose pyramid levels and fold coordinate changes beforehand, and the bands share
 * the results read-only. renderExposure averages several views into one motion-blurred image.
 * degrade is a separate last step. Pixel and texel centres lie on whole numbers throughout, so an
 * image begins at -0.5.
 */
#include "quv/test/scene_render.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "quv/test/scene_math.hpp"

namespace qortest {
namespace scene {

namespace {

// The centres of the three equal cells of [x - 0.5, x + 0.5]: pixel 7 is sampled at 6.667, 7 and
// 7.333.
const double kOffsets[3] = {-1.0 / 3, 0, 1.0 / 3};

// Index into a texture repeated mirrored, with the edge texel doubled: for n = 4, index 4 gives 3,
// 5 gives 2 and -1 gives 0. The remainder of a negative i is negative in C++, hence the added
// period.
int mirrorIndex(int i, int n) {
  if (n == 1) return 0;
  const int period = 2 * n;
  int m = i % period;
  if (m < 0) m += period;
  return m < n ? m : period - 1 - m;
}

int clampIndex(int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

// floor for |v| < 2^31, without a library call.
inline int floorInt(double v) {
  // The conversion truncates towards zero, so negative fractions need one less: -0.25 becomes 0,
  // and since -0.25 < 0 the result is -1.
  const int i = int(v);
  return i - (v < i);
}

// The level whose texels sub-samples scale / 3 level-0 texels apart do not skip.
int levelFor(const TexturePyramid& p, double scale) {
  // A scale of 7 puts sub-samples 7/3 texels apart: 7 > 3 and 7 > 6 climb to level 2, and 7 > 12
  // fails. The last level is the limit however large the scale.
  int level = 0;
  while (level + 1 < int(p.levels.size()) && scale > 3.0 * double(1 << level)) ++level;
  return level;
}

// Level-0 texel coordinates to those of a level: (u + 0.5) / 2^level - 0.5.
struct LevelCoords {
  const ColourTexture* tex;
  // At level 1, k = 0.5 and c = -0.25: level-0 position 0.5, midway between texels 0 and 1, lands
  // on 0, the centre of the texel that covers both.
  double k, c;
  LevelCoords(const TexturePyramid& p, int level)
      : tex(&p.levels[size_t(level)]), k(1.0 / double(1 << level)), c(0.5 / double(1 << level) - 0.5) {}
};

inline float lerp(float a, float b, float t) { return a + t * (b - a); }

// Bilinear, edges repeated (Mirror false) or the texture repeated mirrored.
template <bool Mirror>
inline Rgba sample(const ColourTexture& t, double u, double v) {
  int x0 = floorInt(u), y0 = floorInt(v), x1 = x0 + 1, y1 = y0 + 1;
  // The fractions are taken before the indices are mapped, so the weights stay those of the real
  // position even where both neighbours become the same edge texel.
  const float ax = float(u - x0), ay = float(v - y0);
  if (Mirror) {
    x0 = mirrorIndex(x0, t.width), x1 = mirrorIndex(x1, t.width);
    y0 = mirrorIndex(y0, t.height), y1 = mirrorIndex(y1, t.height);
  } else if (x0 < 0 || y0 < 0 || x1 >= t.width || y1 >= t.height) {
    // Each neighbour is clamped by itself: in a width of 4, u = 3.25 gives x0 = 3 and x1 = 4, and
    // both read texel 3.
    x0 = clampIndex(x0, t.width), x1 = clampIndex(x1, t.width);
    y0 = clampIndex(y0, t.height), y1 = clampIndex(y1, t.height);
  }
  const Rgba &a = t.at(x0, y0), &b = t.at(x1, y0), &c = t.at(x0, y1), &d = t.at(x1, y1);
  Rgba o;
  o.r = lerp(lerp(a.r, b.r, ax), lerp(c.r, d.r, ax), ay);
  o.g = lerp(lerp(a.g, b.g, ax), lerp(c.g, d.g, ax), ay);
  o.b = lerp(lerp(a.b, b.b, ax), lerp(c.b, d.b, ax), ay);
  o.a = lerp(lerp(a.a, b.a, ax), lerp(c.a, d.a, ax), ay);
  return o;
}

// A flat layer at its level.
struct PreparedFlat {
  const FlatLayer* layer;
  const ColourTexture* tex = nullptr;
  double k = 1, c = 0;
  // Keeps the address of the layer, which must outlive this object. One level fits the whole layer
  // because its scale is the same at each pixel. A null tex marks a plain layer.
  explicit PreparedFlat(const FlatLayer& l) : layer(&l) {
    if (!l.texture) return;
    const LevelCoords lc(*l.texture, levelFor(*l.texture, l.scale));
    tex = lc.tex, k = lc.k, c = lc.c;
  }
  Rgba at(double X, double Y) const {
    if (!tex) return layer->plain;
    return sample<true>(*tex, (layer->x0 + X * layer->scale) * k + c, (layer->y0 + Y * layer->scale) * k + c);
  }
};

// A target with everything that stays the same from pixel to pixel worked out once. tex points
// into the caller's pyramid.
struct PreparedTarget {
  // Frame pixels to texel coordinates of the target's level: rows 0 and 1 over row 2.
  double m[9];
  // The level's texels drawn (the margin included): [-0.5, drawnEnd); the target proper: [properLo, properEnd).
  double drawnEnd[2], properLo[2], properEnd[2];
  const ColourTexture* tex;
  bool opaque;
  Polygon outline;  // of the texture with its margin, in frame pixels
  // When false, drawLayers ignores the outline, scans the whole row and tests the denominator at
  // each sub-sample.
  bool inFront;     // every outline corner lies before the camera
};

PreparedTarget prepare(const TargetLayer& t) {
  const ColourTexture& base = t.texture->base();
  // w and h leave the margin out: coordinates start at the first texel of the target proper, so
  // the margin reaches from -m - 0.5 to w + m - 0.5.
  const int m = base.margin, w = base.width - 2 * m, h = base.height - 2 * m;
  PreparedTarget p;
  p.inFront = true;
  const double ex[4] = {-m - 0.5, w + m - 0.5, w + m - 0.5, -m - 0.5}, ey[4] = {-m - 0.5, -m - 0.5, h + m - 0.5, h + m - 0.5};
  for (int i = 0; i < 4; ++i) {
    const double* H = t.toFrame.m;
    const double den = H[6] * ex[i] + H[7] * ey[i] + H[8];
    // Written as a negation so that NaN also counts as not in front.
    if (!(den > 0)) p.inFront = false;
    Point2 q;
    t.toFrame.map(ex[i], ey[i], q.x, q.y);
    p.outline.push_back(q);
  }
  // Texels per frame pixel on average over the target.
  const double a = area(p.outline);
  // 400 x 400 texels over 40000 frame pixels give sqrt(160000 / 40000) = 2 texels per pixel. An
  // outline without positive area gets a scale that selects the coarsest level.
  const double scale = a > 0 ? std::sqrt(double(base.width) * base.height / a) : 1e9;
  // The area means nothing for a target that reaches behind the camera, so that one is read at
  // full resolution.
  const LevelCoords lc(*t.texture, p.inFront ? levelFor(*t.texture, scale) : 0);
  p.tex = lc.tex;
  p.opaque = base.opaque;
  // Level coordinate = k (u + margin) + c, folded into the inverse homography.
  const Homography inv = t.toFrame.inverse();
  const double shift = lc.k * m + lc.c;
  for (int j = 0; j < 3; ++j) {
    // The inverse gives u as row 0 over row 2, and k u + shift equals (k row 0 + shift row 2) /
    // row 2. Row 2 stays unscaled, because drawLayers divides by it and takes its sign as before
    // or behind the camera.
    p.m[j] = lc.k * inv.m[j] + shift * inv.m[6 + j];
    p.m[3 + j] = lc.k * inv.m[3 + j] + shift * inv.m[6 + j];
    p.m[6 + j] = inv.m[6 + j];
  }
  const int size[2] = {w, h};
  for (int d = 0; d < 2; ++d) {
    // With w = 100, m = 10 and level 1 (k = 0.5, c = -0.25) this gives drawnEnd 59.5, properLo 4.5
    // and properEnd 54.5. The outer edge falls on -0.5 at each level, so no lower drawn bound is
    // stored.
    p.drawnEnd[d] = lc.k * (size[d] + 2 * m) - 0.5;
    p.properLo[d] = lc.k * (m - 0.5) + lc.c;
    p.properEnd[d] = lc.k * (size[d] + m - 0.5) + lc.c;
  }
  return p;
}

// Where the horizontal line at Y crosses the convex polygon, widened a little so that the exact
// tests per sub-sample decide at the edges; false when it misses.
bool span(const Polygon& poly, double Y, double& l, double& r) {
  // These extremes remain when no edge crosses Y, as with an empty polygon, so l > r then means a
  // miss.
  l = 1e300, r = -1e300;
  for (size_t i = 0, n = poly.size(); i < n; ++i) {
    const Point2 &p = poly[i], &q = poly[(i + 1) % n];
    if ((p.y <= Y && Y <= q.y) || (q.y <= Y && Y <= p.y)) {
      // An edge lying on Y itself adds both its ends, since interpolating would divide by zero.
      // Otherwise an edge from (0, 0) to (10, 20) crosses Y = 5 at x = 2.5.
      const double x = p.y == q.y ? p.x : p.x + (Y - p.y) * (q.x - p.x) / (q.y - p.y);
      const double x2 = p.y == q.y ? q.x : x;
      l = std::min(l, std::min(x, x2)), r = std::max(r, std::max(x, x2));
    }
  }
  if (l > r) return false;
  l -= 0.01, r += 0.01;
  return true;
}

struct Tap {
  int index;
  float weight;
};
// The weighted texels that make up one pixel along one axis. Three offsets with two neighbours
// each give at most six entries, the size of the array.
struct Taps {
  int n = 0;
  Tap t[6];
  void add(int index, double w) {
    // Merging equal indices shortens the filter loops: at one texel per pixel and start 0, pixel 5
    // samples 4.667, 5 and 5.333, and its six contributions become texels 4, 5 and 6 with weights
    // 1/9, 7/9 and 1/9.
    for (int i = 0; i < n; ++i)
      if (t[i].index == index) {
        t[i].weight += float(w);
        return;
      }
    t[n++] = {index, float(w)};
  }
};

// Taps of pixels 0..n-1 along one axis of a flat layer: level coordinate start + (p + offset) step.
std::vector<Taps> axisTaps(int n, double start, double step, int size) {
  std::vector<Taps> taps(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p)
    for (double o : kOffsets) {
      const double pos = start + (p + o) * step, f = std::floor(pos), a = pos - f;
      // The two weights of an offset add up to 1/3, so a pixel's taps sum to 1 and brightness is
      // kept.
      taps[size_t(p)].add(mirrorIndex(int(f), size), (1 - a) / 3);
      taps[size_t(p)].add(mirrorIndex(int(f) + 1, size), a / 3);
    }
  return taps;
}

// The background where nothing covers it: the mean of the 3x3 bilinear sub-samples of an
// axis-aligned layer splits into a filter along the rows and one along the columns.
void drawFlat(const FlatLayer& layer, RgbImage& out, int y0, int y1) {
  if (!layer.texture) {
    for (size_t i = size_t(y0) * size_t(out.width) * 3, e = size_t(y1) * size_t(out.width) * 3; i < e; i += 3) {
      out.v[i] = layer.plain.r, out.v[i + 1] = layer.plain.g, out.v[i + 2] = layer.plain.b;
    }
    return;
  }
  const LevelCoords lc(*layer.texture, levelFor(*layer.texture, layer.scale));
  const ColourTexture& t = *lc.tex;
  const double step = layer.scale * lc.k;
  // Expanding (x0 + X scale) k + c gives the start x0 k + c and the step scale k, the same mapping
  // as PreparedFlat::at. The tables cover the full frame, so a band can index them by frame row.
  const std::vector<Taps> cols = axisTaps(out.width, layer.x0 * lc.k + lc.c, step, t.width);
  const std::vector<Taps> rows = axisTaps(out.height, layer.y0 * lc.k + lc.c, step, t.height);
  // Texture rows filtered along x, the last few kept.
  const int kCached = 8;
  int tags[kCached];
  std::vector<float> cache[kCached];
  // INT_MIN matches no row, since mirrored indices are never negative.
  for (int i = 0; i < kCached; ++i) tags[i] = INT_MIN, cache[i].resize(size_t(out.width) * 3);
  int next = 0;
  auto filtered = [&](int r) -> const float* {
    for (int i = 0; i < kCached; ++i)
      if (tags[i] == r) return cache[i].data();
    float* d = cache[next].data();
    tags[next] = r;
    // Slots are reused in turn. An output row needs at most six texture rows, so eight slots also
    // carry some over to the next output row. A returned pointer holds only until its slot comes
    // round again, and the caller uses it up before asking for another row.
    next = (next + 1) % kCached;
    const Rgba* src = &t.px[size_t(r) * size_t(t.width)];
    for (int x = 0; x < out.width; ++x) {
      const Taps& tp = cols[size_t(x)];
      float acc[3] = {0, 0, 0};
      for (int k = 0; k < tp.n; ++k) {
        const Rgba& c = src[tp.t[k].index];
        acc[0] += tp.t[k].weight * c.r, acc[1] += tp.t[k].weight * c.g, acc[2] += tp.t[k].weight * c.b;
      }
      d[3 * x] = acc[0], d[3 * x + 1] = acc[1], d[3 * x + 2] = acc[2];
    }
    return d;
  };
  for (int y = y0; y < y1; ++y) {
    const Taps& tp = rows[size_t(y)];
    float* o = out.row(y);
    std::fill(o, o + size_t(out.width) * 3, 0.f);
    for (int k = 0; k < tp.n; ++k) {
      const float* h = filtered(tp.t[k].index);
      const float w = tp.t[k].weight;
      for (int i = 0; i < out.width * 3; ++i) o[i] += w * h[i];
    }
  }
}

// Standard normal quantiles at (i + 1/2) / 65536: noise of the right distribution from 16 bits.
// Acklam's rational approximation (relative error below 1.2e-9) on the functions of scene_math.
const std::vector<float>& normalTable() {
  // Built on the first call and kept for the rest of the run; the language makes concurrent first
  // callers wait.
  static const std::vector<float> table = [] {
    static const double a[6] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                3.754408661907416e+00};
    // The lower tail, where the result is negative; the upper tail is the negated value at 1 - p.
    auto tail = [&](double p) {
      const double q = std::sqrt(-2 * dlog(p));
      return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
             ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    };
    std::vector<float> t(65536);
    for (size_t i = 0; i < t.size(); ++i) {
      // The half step keeps p off 0 and 1, where the quantile is infinite.
      const double p = (double(i) + 0.5) / 65536;
      double x;
      if (p < 0.02425) {
        x = tail(p);
      } else if (p > 1 - 0.02425) {
        x = -tail(1 - p);
      } else {
        const double q = p - 0.5, r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
      }
      t[i] = float(x);
    }
    return t;
  }();
  return table;
}

}  // namespace

// Rows [y0, y1) of the targets and the occluder over the background already drawn.
void drawLayers(const View& view, const std::vector<PreparedTarget>& targets, const PreparedFlat& background,
                const PreparedFlat& surface, RgbImage& out, int y0, int y1, Coverage* coverage) {
  const size_t nt = targets.size();
  const bool occluder = view.occluder.size() >= 3;

  // What the pixels of a row share for one of its three sub-sample rows. ol and orr are set only
  // when occ is true.
  struct SubRow {
    double Y;
    bool occ;
    double ol, orr;
  };
  std::vector<std::pair<int, int>> runs;
  std::vector<char> hitTarget(nt * 3);
  // Indexed by 3 k + j for target k and sub-row j. rowU, rowV and rowW hold the part of the
  // homography that depends on Y alone, which leaves one product and one sum per column.
  std::vector<double> tl(nt * 3), tr(nt * 3), rowU(nt * 3), rowV(nt * 3), rowW(nt * 3);
  std::vector<std::pair<int, int>> innerRange(nt);
  for (int y = y0; y < y1; ++y) {
    SubRow sub[3];
    runs.clear();
    auto addRun = [&](double l, double r) {
      // Pixel x samples from x - 1/3 to x + 1/3, hence the widening: [10.2, 20.5] becomes [9.867,
      // 20.833], so pixels 10 to 20. The limits -1 and width keep the +-1e300 of an unbounded
      // target out of the integer conversion.
      const double lo = std::max(l - 1.0 / 3, -1.0), hi = std::min(r + 1.0 / 3, double(view.width));
      const int a = std::max(0, int(std::ceil(lo))), b = std::min(view.width - 1, int(std::floor(hi)));
      if (a <= b) runs.push_back({a, b});
    };
    for (int j = 0; j < 3; ++j) {
      sub[j].Y = y + kOffsets[j];
      sub[j].occ = occluder && span(view.occluder, sub[j].Y, sub[j].ol, sub[j].orr);
      if (sub[j].occ) addRun(sub[j].ol, sub[j].orr);
      for (size_t k = 0; k < nt; ++k) {
        double& l = tl[k * 3 + size_t(j)];
        double& r = tr[k * 3 + size_t(j)];
        const bool hit = targets[k].inFront ? span(targets[k].outline, sub[j].Y, l, r) : (l = -1e300, r = 1e300, true);
        hitTarget[k * 3 + size_t(j)] = hit;
        if (hit) addRun(l, r);
        const double* H = targets[k].m;
        rowU[k * 3 + size_t(j)] = H[1] * sub[j].Y + H[2];
        rowV[k * 3 + size_t(j)] = H[4] * sub[j].Y + H[5];
        rowW[k * 3 + size_t(j)] = H[7] * sub[j].Y + H[8];
      }
    }
    // Nothing but background on this row, and drawFlat has already drawn it.
    if (runs.empty()) continue;
    std::sort(runs.begin(), runs.end());
    // Pixels whose nine sub-samples all lie well inside an opaque target and off the occluder:
    // one target's texture for all of them, no tests.
    int occA = INT_MAX, occB = INT_MIN;
    for (int j = 0; j < 3; ++j)
      if (sub[j].occ) {
        // The first and last pixel the occluder might touch, rounded outwards: an edge at 100.2
        // gives occA = 99, and pixel 98 samples no further than 98.333. Without an occluder, occA
        // stays INT_MAX and each pixel counts as off it.
        occA = std::min(occA, int(std::floor(std::max(sub[j].ol - 0.5, -2.0))));
        occB = std::max(occB, int(std::ceil(std::min(sub[j].orr + 0.5, double(view.width) + 1))));
      }
    for (size_t k = 0; k < nt; ++k) {
      double l = -1e300, r = 1e300;
      for (int j = 0; j < 3; ++j) {
        // One failing sub-row empties the range for good: max and min cannot bring l and r back
        // from these values.
        if (!targets[k].opaque || !targets[k].inFront || !hitTarget[k * 3 + size_t(j)]) l = 1e300, r = -1e300;
        // 1/3 keeps the outer sub-samples inside, and 0.02 takes back the 0.01 by which span
        // widened and leaves 0.01 to spare.
        l = std::max(l, tl[k * 3 + size_t(j)] + 0.02 + 1.0 / 3), r = std::min(r, tr[k * 3 + size_t(j)] - 0.02 - 1.0 / 3);
      }
      // The pair (1, 0) is an empty range that no x matches.
      innerRange[k] = l <= r && l < view.width && r > 0
                          ? std::make_pair(int(std::ceil(std::max(l, 0.0))), int(std::floor(std::min(r, double(view.width)))))
                          : std::make_pair(1, 0);
    }
    float* orow = out.row(y);
    int done = -1;
    for (const auto& run : runs) {
      // Sorted runs 10-20 and 15-30 draw 10-20 and then 21-30. Without the skip, shared pixels
      // would be computed twice and counted twice in the coverage.
      for (int x = std::max(run.first, done + 1); x <= run.second; ++x) {
        float acc[3] = {0, 0, 0};
        size_t fast = nt;
        if (x < occA || x > occB)
          for (size_t k = 0; k < nt; ++k)
            if (x >= innerRange[k].first && x <= innerRange[k].second) fast = k;
        if (fast < nt) {
          const PreparedTarget& t = targets[fast];
          const double* H = t.m;
          // The nine positions first: their divisions do not wait on each other.
          double us[9], vs[9];
          // innerRange admits only targets wholly before the camera, so the divisor is not tested
          // here.
          for (int j = 0; j < 3; ++j) {
            const double ru = rowU[fast * 3 + size_t(j)], rv = rowV[fast * 3 + size_t(j)], rw = rowW[fast * 3 + size_t(j)];
            for (int i = 0; i < 3; ++i) {
              const double X = x + kOffsets[i], inv = 1 / (H[6] * X + rw);
              us[3 * j + i] = (H[0] * X + ru) * inv, vs[3 * j + i] = (H[3] * X + rv) * inv;
            }
          }
          for (int k = 0; k < 9; ++k) {
            const Rgba c = sample<false>(*t.tex, us[k], vs[k]);
            acc[0] += c.r, acc[1] += c.g, acc[2] += c.b;
          }
          if (coverage) coverage->visible[fast] += 9;
          orow[3 * x] = acc[0] / 9, orow[3 * x + 1] = acc[1] / 9, orow[3 * x + 2] = acc[2] / 9;
          continue;
        }
        for (int j = 0; j < 3; ++j) {
          const double Y = sub[j].Y;
          for (double o : kOffsets) {
            const double X = x + o;
            const bool underOccluder = sub[j].occ && X >= sub[j].ol && X <= sub[j].orr;
            Rgba c;
            bool drawn = false;
            if (underOccluder) {
              c = surface.at(X, Y);
              drawn = true;
            }
            // Without coverage the first hit ends the search. With it, the loop also runs for
            // sub-samples the occluder has already coloured, so that they count as occluded; the
            // colour stays the first one drawn.
            for (size_t k = 0; k < nt && (!drawn || coverage); ++k) {
              if (!hitTarget[k * 3 + size_t(j)] || X < tl[k * 3 + size_t(j)] || X > tr[k * 3 + size_t(j)]) continue;
              const PreparedTarget& t = targets[k];
              const double* H = t.m;
              const double den = H[6] * X + rowW[k * 3 + size_t(j)];
              // Behind the camera the division would bring a mirrored image into view, so such
              // sub-samples are dropped.
              if (!(den > 0)) continue;
              const double inv = 1 / den;
              const double u = (H[0] * X + rowU[k * 3 + size_t(j)]) * inv, v = (H[3] * X + rowV[k * 3 + size_t(j)]) * inv;
              // The span is a little too wide, and unbounded for some targets; this half-open test
              // is the exact edge, in texel coordinates.
              if (!(u >= -0.5 && u < t.drawnEnd[0] && v >= -0.5 && v < t.drawnEnd[1])) continue;
              if (coverage && u >= t.properLo[0] && u < t.properEnd[0] && v >= t.properLo[1] && v < t.properEnd[1])
                (underOccluder ? coverage->occluded : coverage->visible)[k] += 1;
              if (drawn) continue;
              c = sample<false>(*t.tex, u, v);
              // The texel's colour is taken as already multiplied by its alpha: with a = 0.75, 150
              // over a background of 40 gives 150 + 0.25 * 40 = 160.
              if (!t.opaque && c.a < 1) {
                const Rgba b = background.at(X, Y);
                const float rest = 1 - c.a;
                c.r += rest * b.r, c.g += rest * b.g, c.b += rest * b.b;
              }
              drawn = true;
            }
            if (!drawn) c = background.at(X, Y);
            acc[0] += c.r, acc[1] += c.g, acc[2] += c.b;
          }
        }
        orow[3 * x] = acc[0] / 9, orow[3 * x + 1] = acc[1] / 9, orow[3 * x + 2] = acc[2] / 9;
      }
      done = std::max(done, run.second);
    }
  }
}

// Each band writes only its own rows and its own Coverage, and the tallies are joined at the end.
// The prepared layers point into view, which must stay unchanged during the call. coverage may be
// null; otherwise it is overwritten, not added to.
void renderView(const View& view, RgbImage& out, Coverage* coverage, int threads) {
  out = RgbImage(view.width, view.height);
  const PreparedFlat background(view.background), surface(view.occluderSurface);
  std::vector<PreparedTarget> targets;
  for (const TargetLayer& t : view.targets) targets.push_back(prepare(t));
  const size_t nt = targets.size();
  // One tally per band, and at least one even when threads is 0 or negative, so parts[0] exists
  // below.
  std::vector<Coverage> parts(size_t(std::max(threads, 1)));
  for (Coverage& c : parts) c.visible.assign(nt, 0), c.occluded.assign(nt, 0);
  forRowBands(view.height, threads, [&](int band, int y0, int y1) {
    drawFlat(view.background, out, y0, y1);
    drawLayers(view, targets, background, surface, out, y0, y1, coverage ? &parts[size_t(band)] : nullptr);
  });
  if (!coverage) return;
  // Whole counts: the same sums in any order.
  *coverage = parts[0];
  for (size_t b = 1; b < parts.size(); ++b)
    for (size_t k = 0; k < nt; ++k) coverage->visible[k] += parts[b].visible[k], coverage->occluded[k] += parts[b].occluded[k];
}

// The first view is rendered straight into out and the others are added to it, so the views must
// share one size and one number of targets. Coverage is averaged like the pixels. With no views,
// out and coverage stay as they were.
void renderExposure(const std::vector<View>& instants, RgbImage& out, Coverage* coverage, int threads) {
  RgbImage one;
  Coverage c;
  for (size_t i = 0; i < instants.size(); ++i) {
    renderView(instants[i], i == 0 ? out : one, coverage ? &c : nullptr, threads);
    if (i > 0)
      for (size_t k = 0; k < out.v.size(); ++k) out.v[k] += one.v[k];
    if (coverage) {
      if (i == 0) {
        *coverage = c;
      } else {
        for (size_t k = 0; k < c.visible.size(); ++k)
          coverage->visible[k] += c.visible[k], coverage->occluded[k] += c.occluded[k];
      }
    }
  }
  const float inv = 1.f / float(instants.size());
  if (instants.size() > 1)
    for (float& v : out.v) v *= inv;
  if (coverage && instants.size() > 1)
    for (size_t k = 0; k < coverage->visible.size(); ++k)
      coverage->visible[k] /= double(instants.size()), coverage->occluded[k] /= double(instants.size());
}

// The order matters: noise comes after the blur, which would smooth it, and after the gain, so
// that noiseSigma holds in output levels. Clipping comes last and brings the sum into 0 to 255.
void degrade(RgbImage& img, const Degradation& d, int threads) {
  gaussianBlur(img, d.blurSigma, threads);
  const float gain = float(d.gain), offset = float(d.offset), sigma = float(d.noiseSigma);
  // Fetched before the bands start, so the threads only read the finished table.
  const float* normal = normalTable().data();
  forRowBands(img.height, threads, [&](int, int y0, int y1) {
    const size_t first = size_t(y0) * size_t(img.width), end = size_t(y1) * size_t(img.width);
    float* v = img.v.data();
    for (size_t i = 3 * first; i < 3 * end; ++i) v[i] = v[i] * gain + offset;
    if (sigma > 0)
      for (size_t i = first; i < end; ++i) {
        // Three 16-bit quantile indices per pixel.
        const uint64_t bits = mix64(d.noiseKey ^ (uint64_t(i) * 0x2545F4914F6CDD1Dull));
        // The channels take bits 0-15, 16-31 and 32-47 of the pixel's own hash. As i counts over
        // the whole image, the noise does not depend on how the rows were split among threads.
        for (int c = 0; c < 3; ++c) v[3 * i + size_t(c)] += sigma * normal[(bits >> (16 * c)) & 0xFFFF];
      }
    // Clipping in a loop of its own compiles without branches.
    for (size_t i = 3 * first; i < 3 * end; ++i) v[i] = std::max(0.f, std::min(v[i], 255.f));
  });
}

}  // namespace scene
}  // namespace qortest
