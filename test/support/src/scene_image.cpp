/*
 * Builds texture pyramids, spreads rows over threads and blurs float images in place. The blur
 * uses the row splitter twice, first over rows and then over columns. The splitter returns only
 * after its workers have joined, so the second pass reads finished results of the first.
 */
#include "quv/test/scene_image.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "quv/test/scene_math.hpp"

namespace qortest {
namespace scene {

static_assert(sizeof(Rgba) == 4 * sizeof(float), "texels are four packed floats");

// Halves until the shorter side is below 16: 512 x 384 gives six levels, the last 16 x 12. Odd
// sizes round up, and the last column or row is then averaged with itself.
TexturePyramid::TexturePyramid(ColourTexture base) {
  levels.push_back(std::move(base));
  while (std::min(levels.back().width, levels.back().height) >= 16) {
    const ColourTexture& s = levels.back();
    ColourTexture d((s.width + 1) / 2, (s.height + 1) / 2);
    d.opaque = s.opaque;
    for (int y = 0; y < d.height; ++y) {
      const int y0 = 2 * y, y1 = std::min(2 * y + 1, s.height - 1);
      for (int x = 0; x < d.width; ++x) {
        const int x0 = 2 * x, x1 = std::min(2 * x + 1, s.width - 1);
        const Rgba &a = s.at(x0, y0), &b = s.at(x1, y0), &c = s.at(x0, y1), &e = s.at(x1, y1);
        Rgba& o = d.at(x, y);
        o.r = ((a.r + b.r) + (c.r + e.r)) * 0.25f;
        o.g = ((a.g + b.g) + (c.g + e.g)) * 0.25f;
        o.b = ((a.b + b.b) + (c.b + e.b)) * 0.25f;
        o.a = ((a.a + b.a) + (c.a + e.a)) * 0.25f;
      }
    }
    // Adding a level may move the vector's storage, so the reference s must not be used after
    // this.
    levels.push_back(std::move(d));
  }
}

// Calls f(b, from, to) several times per worker. Calls with the same b run one after another,
// those with different b at the same time, so f may keep scratch data per b but must write only to
// its own rows. Zero rows still give one call with an empty range.
void forRowBands(int rows, int threads, const std::function<void(int, int, int)>& f) {
  const int n = std::max(1, std::min(threads, rows));
  if (n == 1) {
    f(0, 0, rows);
    return;
  }
  // Chunks of rows dealt in turn, so that a busy stretch of the frame is shared.
  const int chunk = std::max(1, std::min(16, rows / (4 * n)));
  std::vector<std::thread> workers;
  for (int b = 0; b < n; ++b)
    workers.emplace_back([&f, b, n, rows, chunk] {
      for (int y = b * chunk; y < rows; y += n * chunk) f(b, y, std::min(y + chunk, rows));
    });
  for (std::thread& w : workers) w.join();
}

void gaussianBlur(float* data, int width, int height, int channels, double sigma, int threads) {
  if (!(sigma > 0) || width <= 0 || height <= 0) return;
  // Three sigmas on each side: sigma 1.5 gives r = 5 and 11 weights. Dividing by their sum below
  // keeps flat areas at their level.
  const int r = int(std::ceil(3 * sigma));
  std::vector<float> w(size_t(2 * r + 1));
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += double(w[size_t(i + r)] = float(dexp(-0.5 * i * i / (sigma * sigma))));
  for (float& v : w) v = float(v / sum);
  const size_t rowLen = size_t(width) * size_t(channels);
  // Rows, then columns: each line is copied out with r repeated edge pixels on each side.
  for (int pass = 0; pass < 2; ++pass) {
    const int lines = pass == 0 ? height : width, len = pass == 0 ? width : height;
    const size_t stride = pass == 0 ? size_t(channels) : rowLen;
    forRowBands(lines, threads, [&](int, int l0, int l1) {
      // The result overwrites the source, so each line is filtered from this copy; otherwise later
      // pixels would read values already blurred.
      std::vector<float> line((size_t(len) + 2 * size_t(r)) * size_t(channels));
      for (int l = l0; l < l1; ++l) {
        float* base = data + (pass == 0 ? size_t(l) * rowLen : size_t(l) * size_t(channels));
        for (int i = -r; i < len + r; ++i) {
          const float* src = base + size_t(std::min(std::max(i, 0), len - 1)) * stride;
          std::copy(src, src + channels, line.data() + size_t(i + r) * size_t(channels));
        }
        for (int i = 0; i < len; ++i) {
          float* dst = base + size_t(i) * stride;
          for (int c = 0; c < channels; ++c) {
            float acc = 0;
            const float* p = line.data() + size_t(i) * size_t(channels) + size_t(c);
            // p starts at pixel i - r because of the padding, so k = r falls on pixel i itself.
            for (int k = 0; k <= 2 * r; ++k) acc += w[size_t(k)] * p[size_t(k) * size_t(channels)];
            dst[c] = acc;
          }
        }
      }
    });
  }
}

}  // namespace scene
}  // namespace qortest
