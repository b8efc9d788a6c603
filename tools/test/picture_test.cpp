// Pictures and frames of the tools: every layout shows its colours, PNM files round-trip, lines
// stay inside the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrune/codes.h"
#include "picture.hpp"

namespace {

// A frame of one colour given as Y, U, V (YUV layouts) or R, G, B bytes in the layout's order.
kstool::HostFrame uniform(uint32_t code, int w, int h, const uint8_t* pixel, int bytes) {
  kstool::HostFrame f = kstool::makeFrame(code, w, h, {w * 4 + 3});
  for (size_t i = 0; i < f.planes.size(); ++i) {
    kstool::Plane& p = f.planes[i];
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < p.rowBytes; ++x) p.row(y)[x] = i == 0 ? pixel[x % bytes] : pixel[bytes + (x + int(i)) % 2];
  }
  return f;
}

TEST(Picture, EveryLayoutShowsItsColour) {
  struct Case {
    const char* name;
    uint8_t pixel[6];  // plane 0's repeating bytes, then the two chroma bytes of planes 1 and 2
    int bytes;
    uint8_t rgb[3];
  };
  // Y 100 with U = V = 128 is grey 100 in every YUV layout.
  const Case cases[] = {
      {"bgr", {30, 20, 10}, 3, {10, 20, 30}},          {"rgb", {10, 20, 30}, 3, {10, 20, 30}},
      {"bgra", {30, 20, 10, 255}, 4, {10, 20, 30}},    {"argb", {255, 10, 20, 30}, 4, {10, 20, 30}},
      {"rgba", {10, 20, 30, 255}, 4, {10, 20, 30}},    {"yuyv", {100, 128, 100, 128}, 4, {100, 100, 100}},
      {"uyvy", {128, 100, 128, 100}, 4, {100, 100, 100}}, {"nv21", {100, 128, 128}, 1, {100, 100, 100}},
      {"nv12", {100, 128, 128}, 1, {100, 100, 100}},   {"i420", {100, 128, 128}, 1, {100, 100, 100}},
      {"i422h", {100, 128, 128}, 1, {100, 100, 100}},  {"lpi422h", {100, 128, 128}, 1, {100, 100, 100}},
  };
  for (const Case& c : cases) {
    uint32_t code;
    ASSERT_TRUE(kstool::formatByName(c.name, code)) << c.name;
    const kstool::Rgb8 img = kstool::toPicture(uniform(code, 8, 4, c.pixel, c.bytes));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(img.at(x, y)[k], c.rgb[k]) << c.name << " at " << x << "," << y;
  }
  // Chroma moves the colour: V above 128 is redder, U above 128 bluer.
  const uint8_t red[] = {100, 128, 200}, blue[] = {100, 200, 128};
  const kstool::Rgb8 r = kstool::toPicture(uniform(TLKST_FORMAT_NV21, 4, 2, red, 1));
  const kstool::Rgb8 b = kstool::toPicture(uniform(TLKST_FORMAT_NV21, 4, 2, blue, 1));
  EXPECT_GT(r.at(0, 0)[0], r.at(0, 0)[2]);
  EXPECT_GT(b.at(0, 0)[2], b.at(0, 0)[0]);
}

TEST(Picture, PnmRoundTripAndLayoutConversion) {
  kstool::Rgb8 img(6, 4);
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = uint8_t(i * 37);
  const std::string path = testing::TempDir() + "kst_picture.ppm";
  ASSERT_TRUE(kstool::writePpm(path, img));
  kstool::Rgb8 back;
  std::string error;
  ASSERT_TRUE(kstool::readPicture(path, back, error)) << error;
  EXPECT_EQ(back.px, img.px);
  // A grey picture through each layout of the scene generator and back.
  kstool::Rgb8 grey(6, 4);
  for (size_t i = 0; i < grey.px.size(); ++i) grey.px[i] = uint8_t(60 + (i / 3) * 5);
  for (const char* name : {"nv21", "nv12", "i420", "yuyv", "uyvy", "bgr", "rgba"}) {
    uint32_t code;
    ASSERT_TRUE(kstool::formatByName(name, code));
    kstool::HostFrame f;
    ASSERT_TRUE(kstool::fromPicture(grey, code, f)) << name;
    EXPECT_EQ(f.format, code);
    const kstool::Rgb8 shown = kstool::toPicture(f);
    for (size_t i = 0; i < grey.px.size(); ++i) ASSERT_NEAR(shown.px[i], grey.px[i], 1) << name << " " << i;
  }
  kstool::HostFrame f;
  EXPECT_FALSE(kstool::fromPicture(grey, TLKST_FORMAT_I422H, f));
  EXPECT_FALSE(kstool::fromPicture(kstool::Rgb8(5, 4), TLKST_FORMAT_NV21, f));
  std::remove(path.c_str());
}

TEST(Picture, BadFilesAreRefused) {
  const std::string path = testing::TempDir() + "kst_bad.pgm";
  for (const char* text : {"P5\n4 4\n65535\n", "P5\n4 4\n255\nab", "P3\n1 1\n255\n0 0 0\n", "GIF89a"}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs(text, f);
    std::fclose(f);
    kstool::Rgb8 img;
    std::string error;
    EXPECT_FALSE(kstool::readPicture(path, img, error)) << text;
    EXPECT_FALSE(error.empty());
  }
  std::remove(path.c_str());
}

TEST(Picture, LinesFarOutsideAreClipped) {
  kstool::Rgb8 img(20, 10);
  const uint8_t white[3] = {255, 255, 255};
  kstool::drawLine(img, -1e9, 5, 1e9, 5, white, 3);
  kstool::drawLine(img, 3, 3, 3, 3, white);
  int lit = 0;
  for (int x = 0; x < 20; ++x) lit += img.at(x, 5)[0] == 255;
  EXPECT_EQ(lit, 20);
  EXPECT_EQ(img.at(3, 3)[0], 255);
  EXPECT_EQ(img.at(3, 8)[0], 0);
}

}  // namespace
