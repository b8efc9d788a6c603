#include "quv/test/scene_texture.hpp"

#include <algorithm>
#include <cmath>

#include "quv/test/scene_math.hpp"

namespace qortest {
namespace scene {

namespace {

Rgba paletteColour(Draws& d, double hueFrom, double hueTo) {
  const double h = d.uniform(hueFrom, hueTo), s = d.uniform(0.35, 0.9), v = d.uniform(0.25, 0.95);
  return hsv(h, s, v);
}

Rgba mixColour(const Rgba& a, const Rgba& b, double t) {
  Rgba c;
  c.r = float(a.r + (b.r - a.r) * t);
  c.g = float(a.g + (b.g - a.g) * t);
  c.b = float(a.b + (b.b - a.b) * t);
  return c;
}

double luma(const Rgba& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// A linear blend of two palette colours along a random direction.
void paintGradient(ColourTexture& t, Draws& d, double hueFrom, double hueTo) {
  const Rgba c0 = paletteColour(d, hueFrom, hueTo), c1 = paletteColour(d, hueFrom, hueTo);
  double s, c;
  sinCos(d.uniform(0, 2 * kPi), s, c);
  const double cx = (t.width - 1) / 2.0, cy = (t.height - 1) / 2.0;
  const double range = std::fabs(c) * t.width + std::fabs(s) * t.height;
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) t.at(x, y) = mixColour(c0, c1, ((x - cx) * c + (y - cy) * s) / range + 0.5);
}

// Filled rectangles, ellipses and triangles of palette colours, minSize to maxSize texels across.
// Shapes in palette colours of the hue range, or all in one colour when fixed is given.
void paintShapes(ColourTexture& t, Draws& d, int count, double minSize, double maxSize, double hueFrom, double hueTo,
                 const Rgba* fixed = nullptr) {
  for (int n = 0; n < count; ++n) {
    const int kind = d.below(3);
    const double cx = d.uniform(0, t.width), cy = d.uniform(0, t.height);
    const double w = d.uniform(minSize, maxSize), h = d.uniform(minSize, maxSize);
    const Rgba colour = fixed ? *fixed : paletteColour(d, hueFrom, hueTo);
    double tx[3], ty[3];
    for (int k = 0; k < 3; ++k) {
      tx[k] = cx + d.uniform(-0.5, 0.5) * w;
      ty[k] = cy + d.uniform(-0.5, 0.5) * h;
    }
    const int x0 = std::max(0, int(std::floor(cx - w / 2))), x1 = std::min(t.width - 1, int(std::floor(cx + w / 2)) + 1);
    const int y0 = std::max(0, int(std::floor(cy - h / 2))), y1 = std::min(t.height - 1, int(std::floor(cy + h / 2)) + 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (insideShape(kind, x, y, cx, cy, w, h, tx, ty)) t.at(x, y) = colour;
      }
    }
  }
}

// Grey value noise on a lattice of 2-texel cells, interpolated bilinearly (the 1.5 makes up for
// the interpolation's smoothing), the same in the three channels.
void addValueNoise(ColourTexture& t, Draws& d, double sigma) {
  if (!(sigma > 0)) return;
  const int lw = t.width / 2 + 2, lh = t.height / 2 + 2;
  std::vector<float> lattice(size_t(lw) * size_t(lh));
  for (float& v : lattice) v = float(d.normal() * sigma * 1.5);
  for (int y = 0; y < t.height; ++y) {
    const int ly = y / 2;
    const float fy = (y % 2) * 0.5f;
    for (int x = 0; x < t.width; ++x) {
      const int lx = x / 2;
      const float fx = (x % 2) * 0.5f;
      const float* p = lattice.data() + size_t(ly) * size_t(lw) + size_t(lx);
      const float top = p[0] + fx * (p[1] - p[0]), bottom = p[lw] + fx * (p[lw + 1] - p[lw]);
      const float n = top + fy * (bottom - top);
      Rgba& c = t.at(x, y);
      c.r += n, c.g += n, c.b += n;
    }
  }
}

void clampColours(ColourTexture& t) {
  for (Rgba& c : t.px) {
    c.r = std::min(std::max(c.r, 0.f), 255.f);
    c.g = std::min(std::max(c.g, 0.f), 255.f);
    c.b = std::min(std::max(c.b, 0.f), 255.f);
  }
}

const Rgba kDark = {20, 18, 24, 1}, kLight = {236, 232, 224, 1};

void paintCheckerboard(ColourTexture& t, int square) {
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) t.at(x, y) = ((x / square + y / square) % 2) ? kLight : kDark;
}

void paintConfetti(ColourTexture& t, Draws& d, double hueFrom, double hueTo) {
  Rgba palette[6];
  for (int k = 0; k < 6; ++k) palette[k] = hsv(hueFrom + (hueTo - hueFrom) * k / 5, 0.6, 0.8);
  for (int y0 = 0; y0 < t.height; y0 += 4)
    for (int x0 = 0; x0 < t.width; x0 += 4) {
      const Rgba c = palette[d.below(6)];
      for (int y = y0; y < std::min(y0 + 4, t.height); ++y)
        for (int x = x0; x < std::min(x0 + 4, t.width); ++x) t.at(x, y) = c;
    }
}

// A texture of colours drawn like the target's interior, without a frame.
void paintLikeTarget(ColourTexture& t, Draws& d, const TargetStyle& s, int shapes) {
  if (s.interior == Interior::Confetti) {
    paintConfetti(t, d, s.hueFrom, s.hueTo);
    return;
  }
  paintGradient(t, d, s.hueFrom, s.hueTo);
  paintShapes(t, d, shapes, 4, 60, s.hueFrom, s.hueTo);
  addValueNoise(t, d, s.noiseSigma);
  clampColours(t);
}

}  // namespace

Rgba hsv(double hue, double saturation, double value) {
  const double h = (hue - 360 * std::floor(hue / 360)) / 60;
  const int sector = std::min(int(h), 5);
  const double f = h - sector, v = value * 255;
  const double p = v * (1 - saturation), q = v * (1 - saturation * f), u = v * (1 - saturation * (1 - f));
  const double rgb[6][3] = {{v, u, p}, {q, v, p}, {p, v, u}, {p, q, v}, {u, p, v}, {v, p, q}};
  Rgba c;
  c.r = float(rgb[sector][0]), c.g = float(rgb[sector][1]), c.b = float(rgb[sector][2]);
  return c;
}

Rgba meanColour(const ColourTexture& t) {
  double r = 0, g = 0, b = 0;
  for (const Rgba& c : t.px) r += c.r, g += c.g, b += c.b;
  const double n = double(std::max<size_t>(t.px.size(), 1));
  Rgba m;
  m.r = float(r / n), m.g = float(g / n), m.b = float(b / n);
  return m;
}

ColourTexture makeBackground(const BackgroundStyle& style, const TargetStyle& target, uint64_t seed) {
  Draws d(seed);
  if (style.kind == Backdrop::White) return ColourTexture(1, 1, Rgba{255, 255, 255, 1});
  ColourTexture t(style.width, style.height);
  switch (style.kind) {
    case Backdrop::Procedural:
      paintGradient(t, d, style.hueFrom, style.hueTo);
      paintShapes(t, d, int(600.0 * style.width * style.height / (1024.0 * 1024.0)), 8, 120, style.hueFrom, style.hueTo);
      addValueNoise(t, d, 10);
      clampColours(t);
      break;
    case Backdrop::LikeTarget:
      // The target's shape density over the larger area.
      paintLikeTarget(t, d, target,
                      int(double(target.shapes) * style.width * style.height / (double(target.width) * target.height)));
      break;
    case Backdrop::Checkerboard:
      paintCheckerboard(t, style.checkerSquare);
      break;
    case Backdrop::White:
      break;
  }
  return t;
}

ColourTexture makeTarget(const TargetStyle& style, const Rgba& behind, uint64_t seed) {
  Draws d(seed);
  ColourTexture t(style.width, style.height);
  switch (style.interior) {
    case Interior::Shapes:
      paintLikeTarget(t, d, style, style.shapes);
      break;
    case Interior::Uniform:
      t = ColourTexture(style.width, style.height, paletteColour(d, style.hueFrom, style.hueTo));
      break;
    case Interior::Checkerboard:
      paintCheckerboard(t, style.checkerSquare);
      break;
    case Interior::Confetti:
      paintConfetti(t, d, style.hueFrom, style.hueTo);
      break;
  }
  if (style.border != Border::None) {
    const int bw = 6 + d.below(5);
    const Rgba far = luma(behind) > 128 ? kDark : kLight;
    const Rgba frame = style.border == Border::Solid ? far : mixColour(behind, far, 0.4);
    // The frame's colour recurs in the artwork, as on a printed poster: it belongs to the target's
    // colours, not to the background's.
    if (style.interior == Interior::Shapes) paintShapes(t, d, style.shapes / 8, 4, 60, 0, 0, &frame);
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x)
        if (x < bw || y < bw || x >= t.width - bw || y >= t.height - bw) t.at(x, y) = frame;
  }
  if (style.border == Border::Blurred) {
    const double sigma = 5;
    const int m = int(std::ceil(3 * sigma));
    ColourTexture padded(t.width + 2 * m, t.height + 2 * m, Rgba{0, 0, 0, 0});
    padded.margin = m;
    padded.opaque = false;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) padded.at(x + m, y + m) = t.at(x, y);
    gaussianBlur(padded, sigma);
    return padded;
  }
  return t;
}

ColourTexture makeOccluderSurface(uint64_t seed) {
  Draws d(seed);
  ColourTexture t(256, 256);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      const float v = ((x + y) / 8) % 2 ? 150.f : 80.f;
      t.at(x, y) = Rgba{v, v + 6, v - 4, 1};
    }
  addValueNoise(t, d, 8);
  clampColours(t);
  return t;
}

}  // namespace scene
}  // namespace qortest
