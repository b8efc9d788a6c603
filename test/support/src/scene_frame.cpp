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

Frame toLayout(const RgbImage& img, Layout layout, int padding, int threads) {
  const int w = img.width, h = img.height;
  const bool yuv = layout != Layout::BGR && layout != Layout::RGBA;
  const bool is420 = layout == Layout::NV21 || layout == Layout::NV12 || layout == Layout::I420;
  if (w <= 0 || h <= 0 || padding < 0) throw std::invalid_argument("frame size or padding");
  if ((yuv && w % 2) || (is420 && h % 2)) throw std::invalid_argument("odd size for the layout's chroma");
  Frame f;
  f.layout = layout, f.width = w, f.height = h;
  auto pixel = [&](int x, int y) { return img.row(y) + 3 * size_t(x); };

  if (!yuv) {
    const int bpp = layout == Layout::BGR ? 3 : 4;
    f.planes.push_back(makePlane(w * bpp, h, padding));
    forRowBands(h, threads, [&](int, int ya, int yb) {
      for (int y = ya; y < yb; ++y) {
        uint8_t* d = f.planes[0].row(y);
        for (int x = 0; x < w; ++x, d += bpp) {
          const float* p = pixel(x, y);
          if (bpp == 3) {
            d[0] = toByte(p[2]), d[1] = toByte(p[1]), d[2] = toByte(p[0]);
          } else {
            d[0] = toByte(p[0]), d[1] = toByte(p[1]), d[2] = toByte(p[2]), d[3] = 255;
          }
        }
      }
    });
    return f;
  }

  // Chroma of a block: U and V of its mean colour, which are the means of its pixels' U and V.
  auto chroma = [&](int x, int y, int rows, uint8_t& u, uint8_t& v) {
    double r = 0, g = 0, b = 0;
    for (int dy = 0; dy < rows; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const float* p = pixel(x + dx, y + dy);
        r += p[0], g += p[1], b += p[2];
      }
    const double k = rows == 2 ? 0.25 : 0.5;
    double Y, U, V;
    rgbToYuv(r * k, g * k, b * k, Y, U, V);
    u = toByte(U), v = toByte(V);
  };
  auto luma = [&](int x, int y) {
    const float* p = pixel(x, y);
    return toByte(kR * p[0] + kG * p[1] + kB * p[2]);
  };

  if (!is420) {
    f.planes.push_back(makePlane(2 * w, h, padding));
    // Byte offsets of Y0 and U within a pair; Y1 and V follow two bytes on.
    const int y0 = layout == Layout::YUYV ? 0 : 1, uo = layout == Layout::YUYV ? 1 : 0;
    forRowBands(h, threads, [&](int, int ya, int yb) {
      for (int y = ya; y < yb; ++y) {
        uint8_t* d = f.planes[0].row(y);
        for (int x = 0; x < w; x += 2, d += 4) {
          d[y0] = luma(x, y), d[y0 + 2] = luma(x + 1, y);
          chroma(x, y, 1, d[uo], d[uo + 2]);
        }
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
    for (int y = 2 * ca; y < 2 * cb; ++y) {
      uint8_t* d = f.planes[0].row(y);
      for (int x = 0; x < w; ++x) d[x] = luma(x, y);
    }
    for (int y = 2 * ca; y < 2 * cb; y += 2)
      for (int x = 0; x < w; x += 2) {
        uint8_t u, v;
        chroma(x, y, 2, u, v);
        if (planar) {
          f.planes[1].row(y / 2)[x / 2] = u, f.planes[2].row(y / 2)[x / 2] = v;
        } else {
          f.planes[1].row(y / 2)[x + uo] = u, f.planes[1].row(y / 2)[x + 1 - uo] = v;
        }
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
