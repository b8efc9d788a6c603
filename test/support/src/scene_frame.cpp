#include "quv/test/scene_frame.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qortest {
namespace scene {

namespace {

// The library's terms: B - Y = cb U', R - Y = cr V', G - Y = -gu U' - gv V'.
constexpr double kQ = 262144, cb = 464781 / kQ, gu = 90178 / kQ, gv = 187171 / kQ, cr = 367788 / kQ;
// Solving those for Y: G = Y (1 + gu / cb + gv / cr) - (gu / cb) B - (gv / cr) R.
constexpr double kDen = 1 + gu / cb + gv / cr, kR = (gv / cr) / kDen, kG = 1 / kDen, kB = (gu / cb) / kDen;

struct Info {
  Layout layout;
  const char* name;
  uint32_t code;
};
const Info kInfo[] = {{Layout::NV21, "NV21", 0x802}, {Layout::NV12, "NV12", 0x801}, {Layout::I420, "I420", 0x601},
                      {Layout::YUYV, "YUYV", 0x501}, {Layout::UYVY, "UYVY", 0x503}, {Layout::BGR, "BGR", 0x201},
                      {Layout::RGBA, "RGBA", 0x305}};

const Info& info(Layout l) { return kInfo[int(l)]; }

Plane makePlane(int rowBytes, int rows, int padding) {
  Plane p;
  p.rowBytes = rowBytes, p.rows = rows, p.pitch = rowBytes + padding;
  p.bytes.assign(size_t(p.pitch) * size_t(rows), 0xA5);
  return p;
}

}  // namespace

uint32_t formatCode(Layout l) { return info(l).code; }
const char* layoutName(Layout l) { return info(l).name; }

bool layoutByName(const std::string& name, Layout& l) {
  for (const Info& i : kInfo)
    if (name == i.name) {
      l = i.layout;
      return true;
    }
  return false;
}

const std::vector<Layout>& allLayouts() {
  static const std::vector<Layout> all = {Layout::NV21, Layout::NV12, Layout::I420, Layout::YUYV,
                                          Layout::UYVY, Layout::BGR,  Layout::RGBA};
  return all;
}

void rgbToYuv(double r, double g, double b, double& y, double& u, double& v) {
  y = kR * r + kG * g + kB * b;
  u = 128 + (b - y) / cb;
  v = 128 + (r - y) / cr;
}

uint8_t toByte(double v) {
  // Bounded first (a NaN too), so that the conversion is defined; the clamp then runs on integers,
  // without branches that values at the limits would make unpredictable.
  v = v > -1.0 ? v : -1.0;
  v = v < 256.0 ? v : 256.0;
  const int i = int(v + 0.5);
  return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
}

namespace {

// U and V as linear forms of R, G and B: U = 128 + (B - Y) / cb, V = 128 + (R - Y) / cr.
constexpr double kUR = -kR / cb, kUG = -kG / cb, kUB = (1 - kB) / cb;
constexpr double kVR = (1 - kR) / cr, kVG = -kG / cr, kVB = -kB / cr;

// Rounded half up and clamped; written so that loops of it compile without branches.
inline uint8_t byteOf(float v) {
  v = v < 255.f ? v : 255.f;
  v = v > 0.f ? v : 0.f;
  return uint8_t(int(v + 0.5f));
}

void lumaRow(const float* p, int n, uint8_t* d) {
  const float r = float(kR), g = float(kG), b = float(kB);
  for (int x = 0; x < n; ++x) d[x] = byteOf(r * p[3 * x] + g * p[3 * x + 1] + b * p[3 * x + 2]);
}

// U and V of each pair of pixels of row p, or of each 2x2 block of rows p and q (q null for pairs).
void chromaRow(const float* p, const float* q, int pairs, uint8_t* u, uint8_t* v, int step) {
  const float k = q ? 0.25f : 0.5f;
  const float ur = float(kUR), ug = float(kUG), ub = float(kUB), vr = float(kVR), vg = float(kVG), vb = float(kVB);
  for (int i = 0; i < pairs; ++i) {
    const float* a = p + 6 * i;
    float r = a[0] + a[3], g = a[1] + a[4], b = a[2] + a[5];
    if (q) {
      const float* c = q + 6 * i;
      r += c[0] + c[3], g += c[1] + c[4], b += c[2] + c[5];
    }
    r *= k, g *= k, b *= k;
    u[i * step] = byteOf(128 + ur * r + ug * g + ub * b);
    v[i * step] = byteOf(128 + vr * r + vg * g + vb * b);
  }
}

}  // namespace

Frame toLayout(const RgbImage& img, Layout layout, int padding, int threads) {
  const int w = img.width, h = img.height;
  const bool yuv = layout != Layout::BGR && layout != Layout::RGBA;
  const bool is420 = layout == Layout::NV21 || layout == Layout::NV12 || layout == Layout::I420;
  if (w <= 0 || h <= 0 || padding < 0) throw std::invalid_argument("frame size or padding");
  if ((yuv && w % 2) || (is420 && h % 2)) throw std::invalid_argument("odd size for the layout's chroma");
  Frame f;
  f.layout = layout, f.width = w, f.height = h;

  if (!yuv) {
    const int bpp = layout == Layout::BGR ? 3 : 4;
    f.planes.push_back(makePlane(w * bpp, h, padding));
    forRowBands(h, threads, [&](int, int ya, int yb) {
      for (int y = ya; y < yb; ++y) {
        uint8_t* d = f.planes[0].row(y);
        const float* p = img.row(y);
        for (int x = 0; x < w; ++x, d += bpp, p += 3) {
          if (bpp == 3) {
            d[0] = byteOf(p[2]), d[1] = byteOf(p[1]), d[2] = byteOf(p[0]);
          } else {
            d[0] = byteOf(p[0]), d[1] = byteOf(p[1]), d[2] = byteOf(p[2]), d[3] = 255;
          }
        }
      }
    });
    return f;
  }

  if (!is420) {
    f.planes.push_back(makePlane(2 * w, h, padding));
    // Byte offsets of Y0 and U within a pair; Y1 and V follow two bytes on.
    const int y0 = layout == Layout::YUYV ? 0 : 1, uo = layout == Layout::YUYV ? 1 : 0;
    forRowBands(h, threads, [&](int, int ya, int yb) {
      std::vector<uint8_t> luma(static_cast<size_t>(w));
      for (int y = ya; y < yb; ++y) {
        uint8_t* d = f.planes[0].row(y);
        lumaRow(img.row(y), w, luma.data());
        for (int x = 0; x < w; ++x) d[2 * x + y0] = luma[size_t(x)];
        chromaRow(img.row(y), nullptr, w / 2, d + uo, d + uo + 2, 4);
      }
    });
    return f;
  }

  f.planes.push_back(makePlane(w, h, padding));
  const bool planar = layout == Layout::I420;
  f.planes.push_back(makePlane(planar ? w / 2 : w, h / 2, padding));
  if (planar) f.planes.push_back(makePlane(w / 2, h / 2, padding));
  const int uo = layout == Layout::NV21 ? 1 : 0;
  // Bands of chroma rows, each with its two luma rows.
  forRowBands(h / 2, threads, [&](int, int ca, int cb) {
    for (int c = ca; c < cb; ++c) {
      lumaRow(img.row(2 * c), w, f.planes[0].row(2 * c));
      lumaRow(img.row(2 * c + 1), w, f.planes[0].row(2 * c + 1));
      if (planar)
        chromaRow(img.row(2 * c), img.row(2 * c + 1), w / 2, f.planes[1].row(c), f.planes[2].row(c), 1);
      else
        chromaRow(img.row(2 * c), img.row(2 * c + 1), w / 2, f.planes[1].row(c) + uo, f.planes[1].row(c) + 1 - uo, 2);
    }
  });
  return f;
}

TLVLOFFSCREEN offscreen(Frame& frame) {
  TLVLOFFSCREEN r = {};
  r.format = formatCode(frame.layout);
  r.width = frame.width;
  r.height = frame.height;
  for (size_t i = 0; i < frame.planes.size() && i < 4; ++i) {
    r.planes[i] = frame.planes[i].bytes.data();
    r.pitches[i] = frame.planes[i].pitch;
  }
  return r;
}

}  // namespace scene
}  // namespace qortest
