// Synthetic planar scenes for tests and benchmarks: a seeded target texture seen by a pinhole
// camera through a homography, rendered with 3x3 supersampling and optional blur, gain and sensor
// noise. Plain float code that uses nothing of the library, so a fault in the library's warps,
// filters or conversions cannot cancel out against the scene it is tested on.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quv/test/scene_math.hpp"

namespace qortest {
namespace scene {

// splitmix64: the same sequence in every build.
class SceneRng {
 public:
  explicit SceneRng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Standard normal, Box-Muller.
  double gauss() {
    const double u1 = 1.0 - uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  uint64_t s_;
};

// Grey values 0..255 as floats, pixel centres at integer coordinates.
struct Texture {
  int width = 0, height = 0;
  std::vector<float> v;

  Texture() = default;
  Texture(int w, int h, float value = 0) : width(w), height(h), v(size_t(w) * size_t(h), value) {}
  float& at(int x, int y) { return v[size_t(y) * size_t(width) + size_t(x)]; }
  float at(int x, int y) const { return v[size_t(y) * size_t(width) + size_t(x)]; }
  bool covers(double x, double y) const {
    return x >= -0.5 && y >= -0.5 && x < width - 0.5 && y < height - 0.5;
  }
  // Bilinear, edge pixels repeated outward.
  float sample(double x, double y) const {
    const double fx = std::floor(x), fy = std::floor(y);
    const float ax = float(x - fx), ay = float(y - fy);
    auto px = [&](double cx, double cy) {
      const int ix = int(std::min(std::max(cx, 0.0), double(width - 1)));
      const int iy = int(std::min(std::max(cy, 0.0), double(height - 1)));
      return at(ix, iy);
    };
    const float top = px(fx, fy) + ax * (px(fx + 1, fy) - px(fx, fy));
    const float bottom = px(fx, fy + 1) + ax * (px(fx + 1, fy + 1) - px(fx, fy + 1));
    return top + ay * (bottom - top);
  }
};

struct TextureOptions {
  int width = 512, height = 384;
  // Filled rectangles, ellipses and triangles of random grey values, 4-60 pixels across.
  int shapes = 300;
  // Standard deviation of the fine value noise laid over everything.
  float noiseSigma = 10;
  // A solid frame around the target, 0 for none; contrast 1 sets it far from the mean grey,
  // lower values bring it closer.
  int frameWidth = 8;
  float frameContrast = 1;
};

// Low-frequency gradient, random shapes (corners and edges), fine value noise, optional frame.
inline Texture makeTexture(uint64_t seed, const TextureOptions& o = TextureOptions()) {
  SceneRng rng(seed);
  Texture t(o.width, o.height);
  const double gx = rng.uniform(-60, 60), gy = rng.uniform(-60, 60),
               phase = rng.uniform(0, 6.283185307179586);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x)
      t.at(x, y) = float(128 + gx * (double(x) / t.width - 0.5) + gy * (double(y) / t.height - 0.5) +
                         20 * std::sin(6.283185307179586 * 1.5 * x / t.width + phase));

  for (int s = 0; s < o.shapes; ++s) {
    const int kind = int(rng.next() % 3);
    const double cx = rng.uniform(0, t.width), cy = rng.uniform(0, t.height);
    const double w = rng.uniform(4, 60), h = rng.uniform(4, 60);
    const float value = float(rng.uniform(0, 255));
    // Triangle corners around the centre, within the shape's box.
    double tx[3], ty[3];
    for (int k = 0; k < 3; ++k) {
      tx[k] = cx + rng.uniform(-0.5, 0.5) * w;
      ty[k] = cy + rng.uniform(-0.5, 0.5) * h;
    }
    const int x0 = std::max(0, int(cx - w / 2)), x1 = std::min(t.width - 1, int(cx + w / 2) + 1);
    const int y0 = std::max(0, int(cy - h / 2)), y1 = std::min(t.height - 1, int(cy + h / 2) + 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (insideShape(kind, x, y, cx, cy, w, h, tx, ty)) t.at(x, y) = value;
      }
    }
  }

  // Value noise on a lattice of 2-pixel cells, interpolated bilinearly.
  if (o.noiseSigma > 0) {
    const int lw = t.width / 2 + 2, lh = t.height / 2 + 2;
    Texture lattice(lw, lh);
    for (float& v : lattice.v) v = float(rng.gauss() * o.noiseSigma * 1.5);
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) t.at(x, y) += lattice.sample(x * 0.5, y * 0.5);
  }

  if (o.frameWidth > 0) {
    double mean = 0;
    for (float v : t.v) mean += v;
    mean /= double(t.v.size());
    const double far = mean > 128 ? 15 : 240;
    const float frame = float(mean + (far - mean) * o.frameContrast);
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x)
        if (x < o.frameWidth || y < o.frameWidth || x >= t.width - o.frameWidth ||
            y >= t.height - o.frameWidth)
          t.at(x, y) = frame;
  }
  for (float& v : t.v) v = std::min(std::max(v, 0.f), 255.f);
  return t;
}

// A 3x3 projective map, row major.
struct Homography {
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  void map(double x, double y, double& ox, double& oy) const {
    const double w = m[6] * x + m[7] * y + m[8];
    ox = (m[0] * x + m[1] * y + m[2]) / w;
    oy = (m[3] * x + m[4] * y + m[5]) / w;
  }
  Homography operator*(const Homography& b) const {
    Homography r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        r.m[i * 3 + j] = m[i * 3] * b.m[j] + m[i * 3 + 1] * b.m[3 + j] + m[i * 3 + 2] * b.m[6 + j];
    return r;
  }
  Homography inverse() const {
    const double* a = m;
    Homography r;
    r.m[0] = a[4] * a[8] - a[5] * a[7];
    r.m[1] = a[2] * a[7] - a[1] * a[8];
    r.m[2] = a[1] * a[5] - a[2] * a[4];
    r.m[3] = a[5] * a[6] - a[3] * a[8];
    r.m[4] = a[0] * a[8] - a[2] * a[6];
    r.m[5] = a[2] * a[3] - a[0] * a[5];
    r.m[6] = a[3] * a[7] - a[4] * a[6];
    r.m[7] = a[1] * a[6] - a[0] * a[7];
    r.m[8] = a[0] * a[4] - a[1] * a[3];
    const double det = a[0] * r.m[0] + a[1] * r.m[3] + a[2] * r.m[6];
    for (double& v : r.m) v /= det;
    return r;
  }
};

// Where the camera stands: angles in radians (pitch about x, yaw about y, roll about z, applied
// in that order), the target plane's origin at (tx, ty, distance) in camera metres.
struct Pose {
  double yaw = 0, pitch = 0, roll = 0;
  double distance = 1.5;
  double tx = 0, ty = 0;
};

// Texture pixels to frame pixels: H = K [r1 r2 t] S. S centres the texture on the plane's origin
// and makes it targetWidth metres wide; K has focal length frameWidth and its principal point at
// the frame centre.
inline Homography cameraHomography(const Pose& p, int texWidth, int texHeight, int frameWidth,
                                   int frameHeight, double targetWidth = 1.0) {
  const double cx = std::cos(p.pitch), sx = std::sin(p.pitch), cy = std::cos(p.yaw), sy = std::sin(p.yaw);
  const double cz = std::cos(p.roll), sz = std::sin(p.roll);
  // R = Rz * Ry * Rx; only its first two columns meet a point of the plane z = 0.
  const double r00 = cz * cy, r10 = sz * cy, r20 = -sy;
  const double r01 = cz * sy * sx - sz * cx, r11 = sz * sy * sx + cz * cx, r21 = cy * sx;
  Homography rt;
  rt.m[0] = r00, rt.m[1] = r01, rt.m[2] = p.tx;
  rt.m[3] = r10, rt.m[4] = r11, rt.m[5] = p.ty;
  rt.m[6] = r20, rt.m[7] = r21, rt.m[8] = p.distance;
  Homography k;
  k.m[0] = frameWidth, k.m[2] = (frameWidth - 1) / 2.0;
  k.m[4] = frameWidth, k.m[5] = (frameHeight - 1) / 2.0;
  const double s = targetWidth / texWidth;
  Homography sc;
  sc.m[0] = s, sc.m[2] = -s * (texWidth - 1) / 2.0;
  sc.m[4] = s, sc.m[5] = -s * (texHeight - 1) / 2.0;
  return k * rt * sc;
}

struct RenderOptions {
  // What lies around the target: a texture in frame coordinates (repeated at its edges), or
  // else one grey value.
  const Texture* background = nullptr;
  float backgroundValue = 128;
  // Applied in this order after rendering: Gaussian blur, gain and offset, Gaussian noise, then
  // clipping to 0..255 and rounding.
  float blurSigma = 0;
  float gain = 1, offset = 0;
  float noiseSigma = 0;
  uint64_t noiseSeed = 1;
};

// One byte per pixel, rows packed.
struct GreyImage {
  int width = 0, height = 0;
  std::vector<uint8_t> data;
  uint8_t at(int x, int y) const { return data[size_t(y) * size_t(width) + size_t(x)]; }
};

inline void gaussianBlur(Texture& img, float sigma) {
  const int r = int(std::ceil(3 * sigma));
  std::vector<float> w(size_t(2 * r + 1));
  float sum = 0;
  for (int i = -r; i <= r; ++i) sum += w[size_t(i + r)] = std::exp(-0.5f * i * i / (sigma * sigma));
  for (float& v : w) v /= sum;
  Texture tmp(img.width, img.height);
  for (int pass = 0; pass < 2; ++pass) {
    const Texture& src = pass == 0 ? img : tmp;
    Texture& dst = pass == 0 ? tmp : img;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        float acc = 0;
        for (int i = -r; i <= r; ++i) {
          const int sx = pass == 0 ? std::min(std::max(x + i, 0), img.width - 1) : x;
          const int sy = pass == 1 ? std::min(std::max(y + i, 0), img.height - 1) : y;
          acc += w[size_t(i + r)] * src.at(sx, sy);
        }
        dst.at(x, y) = acc;
      }
    }
  }
}

// The target mapped into a width x height frame by H (texture to frame pixels); each pixel is
// the mean of 3x3 sub-samples.
inline GreyImage render(const Texture& target, const Homography& H, int width, int height,
                        const RenderOptions& o = RenderOptions()) {
  const Homography inv = H.inverse();
  Texture f(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float acc = 0;
      for (int sy = -1; sy <= 1; ++sy) {
        for (int sx = -1; sx <= 1; ++sx) {
          const double fx = x + sx / 3.0, fy = y + sy / 3.0;
          double u, v;
          inv.map(fx, fy, u, v);
          if (target.covers(u, v))
            acc += target.sample(u, v);
          else
            acc += o.background ? o.background->sample(fx, fy) : o.backgroundValue;
        }
      }
      f.at(x, y) = acc / 9;
    }
  }
  if (o.blurSigma > 0) gaussianBlur(f, o.blurSigma);
  SceneRng noise(o.noiseSeed);
  GreyImage out;
  out.width = width;
  out.height = height;
  out.data.resize(size_t(width) * size_t(height));
  for (size_t i = 0; i < f.v.size(); ++i) {
    float v = f.v[i] * o.gain + o.offset;
    if (o.noiseSigma > 0) v += float(noise.gauss() * o.noiseSigma);
    out.data[i] = uint8_t(std::floor(std::min(std::max(v, 0.f), 255.f) + 0.5f));
  }
  return out;
}

}  // namespace scene
}  // namespace qortest
