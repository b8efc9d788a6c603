#include "quv/test/scene_frame.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "quv/fourcc/fourcc.hpp"
#include "quv/test/scene_math.hpp"
#include "quv/test/scene_texture.hpp"

namespace {

using namespace qortest::scene;

// Colours whose Y, U and V all lie well inside 0..255, constant over 2x2 blocks when blocks is
// set (then 4:2:0 and 4:2:2 chroma lose nothing).
RgbImage colours(int w, int h, bool blocks, uint64_t seed) {
  RgbImage img(w, h);
  Draws d(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = img.row(y) + 3 * x;
      if (blocks && (x % 2 || y % 2)) {
        const float* q = img.row(y - y % 2) + 3 * (x - x % 2);
        p[0] = q[0], p[1] = q[1], p[2] = q[2];
        continue;
      }
      const Rgba c = hsv(d.uniform(0, 360), d.uniform(0, 0.5), d.uniform(0.3, 0.8));
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  return img;
}

// The library's decoding without rounding: B = Y + 464781 U' / 2^18, G = Y - (90178 U' + 187171 V') / 2^18,
// R = Y + 367788 V' / 2^18. The generator's encoding must be its exact inverse.
TEST(SceneFrame, YuvIsTheExactInverseOfTheLibrarysDecoding) {
  Draws d(5);
  for (int i = 0; i < 1000; ++i) {
    const double r = d.uniform(0, 255), g = d.uniform(0, 255), b = d.uniform(0, 255);
    double y, u, v;
    rgbToYuv(r, g, b, y, u, v);
    const double du = u - 128, dv = v - 128;
    EXPECT_NEAR(y + 464781 * du / 262144, b, 1e-9);
    EXPECT_NEAR(y - (90178 * du + 187171 * dv) / 262144, g, 1e-9);
    EXPECT_NEAR(y + 367788 * dv / 262144, r, 1e-9);
  }
  // Grey stays grey, full range.
  double y, u, v;
  rgbToYuv(255, 255, 255, y, u, v);
  EXPECT_NEAR(y, 255, 1e-9);
  EXPECT_NEAR(u, 128, 1e-9);
  EXPECT_NEAR(v, 128, 1e-9);
}

// Every byte of every layout from the formula: where each sample sits, what it holds, chroma as
// the mean over its block, rows padded to the pitch with 0xA5.
TEST(SceneFrame, LayoutsPlaceEverySampleByTheFormula) {
  const int w = 10, h = 6, pad = 3;
  const RgbImage img = colours(w, h, false, 7);
  auto Y = [&](int x, int y) {
    const float* p = img.row(y) + 3 * x;
    double Yv, U, V;
    rgbToYuv(p[0], p[1], p[2], Yv, U, V);
    return toByte(Yv);
  };
  // Chroma of the block of nx x ny pixels at (x, y): mean of the pixels' U and V.
  auto C = [&](int x, int y, int nx, int ny, bool wantV) {
    double s = 0;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const float* p = img.row(y + j) + 3 * (x + i);
        double Yv, U, V;
        rgbToYuv(p[0], p[1], p[2], Yv, U, V);
        s += wantV ? V : U;
      }
    return toByte(s / (nx * ny));
  };
  for (Layout l : allLayouts()) {
    SCOPED_TRACE(layoutName(l));
    const Frame f = toLayout(img, l, pad);
    const size_t planes = l == Layout::I420 ? 3 : (l == Layout::NV21 || l == Layout::NV12) ? 2 : 1;
    ASSERT_EQ(f.planes.size(), planes);
    for (const Plane& p : f.planes) {
      EXPECT_EQ(p.pitch, p.rowBytes + pad);
      EXPECT_EQ(p.bytes.size(), size_t(p.pitch) * size_t(p.rows));
      for (int y = 0; y < p.rows; ++y)
        for (int x = p.rowBytes; x < p.pitch; ++x) EXPECT_EQ(p.row(y)[x], 0xA5);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float* rgb = img.row(y) + 3 * x;
        const uint8_t* p0 = f.planes[0].row(y);
        switch (l) {
          case Layout::BGR:
            EXPECT_EQ(p0[3 * x], toByte(rgb[2]));
            EXPECT_EQ(p0[3 * x + 1], toByte(rgb[1]));
            EXPECT_EQ(p0[3 * x + 2], toByte(rgb[0]));
            break;
          case Layout::RGBA:
            EXPECT_EQ(p0[4 * x], toByte(rgb[0]));
            EXPECT_EQ(p0[4 * x + 1], toByte(rgb[1]));
            EXPECT_EQ(p0[4 * x + 2], toByte(rgb[2]));
            EXPECT_EQ(p0[4 * x + 3], 255);
            break;
          case Layout::YUYV:
          case Layout::UYVY: {
            const int yo = l == Layout::YUYV ? 0 : 1, pair = x / 2 * 4;
            EXPECT_EQ(p0[pair + yo + 2 * (x % 2)], Y(x, y));
            EXPECT_NEAR(p0[pair + 1 - yo], C(x - x % 2, y, 2, 1, false), 1);
            EXPECT_NEAR(p0[pair + 3 - yo], C(x - x % 2, y, 2, 1, true), 1);
            break;
          }
          default: {
            EXPECT_EQ(p0[x], Y(x, y));
            if (x % 2 || y % 2) break;
            const int u = C(x, y, 2, 2, false), v = C(x, y, 2, 2, true);
            if (l == Layout::I420) {
              EXPECT_NEAR(f.planes[1].row(y / 2)[x / 2], u, 1);
              EXPECT_NEAR(f.planes[2].row(y / 2)[x / 2], v, 1);
            } else {
              const int uo = l == Layout::NV12 ? 0 : 1;
              EXPECT_NEAR(f.planes[1].row(y / 2)[x + uo], u, 1);
              EXPECT_NEAR(f.planes[1].row(y / 2)[x + 1 - uo], v, 1);
            }
          }
        }
      }
  }
  EXPECT_THROW(toLayout(colours(9, 6, false, 1), Layout::YUYV), std::invalid_argument);
  EXPECT_THROW(toLayout(colours(10, 5, false, 1), Layout::NV21), std::invalid_argument);
  EXPECT_NO_THROW(toLayout(colours(9, 5, false, 1), Layout::BGR));
}

// Through the library's own conversion (a check of the renderer, not of the library): every
// layout's record comes back to the colours within 2 levels.
TEST(SceneFrame, RoundTripThroughTheLibrarysConversion) {
  const int w = 36, h = 20;
  const RgbImage img = colours(w, h, true, 9);
  for (Layout l : allLayouts())
    for (int pad : {0, 5}) {
      SCOPED_TRACE(std::string(layoutName(l)) + " padding " + std::to_string(pad));
      Frame f = toLayout(img, l, pad);
      const TLVLOFFSCREEN rec = offscreen(f);
      EXPECT_EQ(rec.format, formatCode(l));
      EXPECT_EQ(rec.width, w);
      EXPECT_EQ(rec.height, h);
      for (size_t i = 0; i < f.planes.size(); ++i) {
        EXPECT_EQ(rec.planes[i], f.planes[i].bytes.data());
        EXPECT_EQ(rec.pitches[i], f.planes[i].pitch);
      }
      qor::Mat bgr;
      qor::cvtToBGR(qor::FourccBuffer(rec), bgr, qor::Size(w, h));
      ASSERT_EQ(bgr.type(), CV_8UC3);
      const int tol = (l == Layout::BGR || l == Layout::RGBA) ? 0 : 2;
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(bgr.ptr(y)[3 * x + c]) - int(toByte(img.row(y)[3 * x + 2 - c]))));
      EXPECT_LE(worst, tol);
    }
}

}  // namespace
