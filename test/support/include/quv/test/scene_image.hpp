// Float images of the scene generator: premultiplied RGBA textures with their 2x2 reduced levels,
// and interleaved RGB frames, values 0..255 with pixel centres at integer coordinates.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace qortest {
namespace scene {

// Colour premultiplied by its alpha (1 = opaque).
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};

struct ColourTexture {
  int width = 0, height = 0;
  // Texel i of a row shows target coordinate i - margin: a texture padded around the target (a
  // blurred border fades into it) has its margin; texels there are transparent or partly so.
  int margin = 0;
  // Every texel has alpha 1.
  bool opaque = true;
  std::vector<Rgba> px;

  ColourTexture() = default;
  ColourTexture(int w, int h, Rgba fill = Rgba()) : width(w), height(h), px(size_t(w) * size_t(h), fill) {}
  Rgba& at(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
  const Rgba& at(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

// Level 0 and its 2x2 box reductions down to 8 texels on the shorter side.
struct TexturePyramid {
  std::vector<ColourTexture> levels;

  TexturePyramid() = default;
  explicit TexturePyramid(ColourTexture base);
  const ColourTexture& base() const { return levels[0]; }
};

// Interleaved R, G, B floats.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<float> v;

  RgbImage() = default;
  RgbImage(int w, int h) : width(w), height(h), v(size_t(w) * size_t(h) * 3, 0.f) {}
  float* row(int y) { return v.data() + size_t(y) * size_t(width) * 3; }
  const float* row(int y) const { return v.data() + size_t(y) * size_t(width) * 3; }
};

// f(band, y0, y1) over bands of the rows [0, rows): in the calling thread for 1, else on that many
// threads (band = the thread's index, 0 .. threads - 1), each called for several bands.
void forRowBands(int rows, int threads, const std::function<void(int band, int y0, int y1)>& f);

// Separable Gaussian blur of channels interleaved floats per pixel, edges repeated outward; the
// kernel spans ceil(3 sigma) on each side.
void gaussianBlur(float* data, int width, int height, int channels, double sigma, int threads = 1);
inline void gaussianBlur(RgbImage& img, double sigma, int threads = 1) {
  gaussianBlur(img.v.data(), img.width, img.height, 3, sigma, threads);
}
inline void gaussianBlur(ColourTexture& t, double sigma) {
  if (!t.px.empty()) gaussianBlur(&t.px[0].r, t.width, t.height, 4, sigma);
}

}  // namespace scene
}  // namespace qortest
