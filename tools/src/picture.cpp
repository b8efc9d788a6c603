/*
 * Moves pictures between disk, memory and camera frames. Reading picks the decoder by the file's
 * first bytes, not its extension, while writing picks the format when the tools are built. Drawing
 * goes through put, which drops pixels outside the picture, so callers may pass any coordinates.
 * toPicture decodes a frame pixel by pixel by its format code, and fromPicture goes the other way
 * through the scene generator's layouts. Readers report failure as false plus a message, writers
 * as false alone.
 */
#include "picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "kestrune/codes.h"
#include "quv/test/scene_image.hpp"

#ifdef KST_TOOLS_PNG
#include <png.h>
#endif

namespace kstool {

namespace {

// Closes the stream on every return path. A null stream may be stored, so test f before use. Pass
// f itself on, not a copy of the File: both would close the stream.
struct File {
  FILE* f;
  explicit File(FILE* file) : f(file) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

// The next header number of a PNM file, comments skipped.
bool pnmNumber(FILE* f, int& v) {
  // End of file and other stray characters leave this loop too and fail the digit test below.
  int c = std::fgetc(f);
  while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = std::fgetc(f);
    c = std::fgetc(f);
  }
  if (c < '0' || c > '9') return false;
  v = 0;
  while (c >= '0' && c <= '9') {
    // Tested before the multiplication, so v stays at or below 1000009 and the int cannot
    // overflow.
    if (v > 100000) return false;
    v = v * 10 + (c - '0');
    c = std::fgetc(f);
  }
  return true;  // the single whitespace after the number is consumed
}

bool readPnm(FILE* f, Rgb8& out, std::string& error) {
  char magic[2];
  if (std::fread(magic, 1, 2, f) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6')) {
    error = "not a binary PGM or PPM";
    return false;
  }
  // The three calls must run in this order, as each one takes the next number from the stream;
  // after the third, the stream stands at the first data byte.
  int w, h, maxval;
  if (!pnmNumber(f, w) || !pnmNumber(f, h) || !pnmNumber(f, maxval) || w < 1 || h < 1 || maxval != 255) {
    error = "unsupported PNM header (8-bit pictures only)";
    return false;
  }
  const int channels = magic[1] == '5' ? 1 : 3;
  std::vector<uint8_t> data(size_t(w) * size_t(h) * size_t(channels));
  if (std::fread(data.data(), 1, data.size(), f) != data.size()) {
    error = "truncated PNM data";
    return false;
  }
  // The output is replaced only once all data has arrived, so a failed read leaves it as it was. A
  // grey sample is copied to R, G and B.
  out = Rgb8(w, h);
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    for (int c = 0; c < 3; ++c) out.px[i * 3 + size_t(c)] = data[i * size_t(channels) + size_t(channels == 3 ? c : 0)];
  return true;
}

#ifdef KST_TOOLS_PNG
// Opens the path by itself, so the caller's stream position does not matter. The zero stride means
// tightly packed rows, as Rgb8 stores them. With no background given, transparent pixels are
// blended over what the buffer holds, here the zeros of a new Rgb8, so over black.
bool readPng(const std::string& path, Rgb8& out, std::string& error) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  out = Rgb8(int(image.width), int(image.height));
  if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

bool writePng(const std::string& path, const Rgb8& img) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(img.width);
  image.height = png_uint_32(img.height);
  image.format = PNG_FORMAT_RGB;
#ifdef PNG_IMAGE_FLAG_FAST
  image.flags |= PNG_IMAGE_FLAG_FAST;
#endif
  return png_image_write_to_file(&image, path.c_str(), 0, img.px.data(), 0, nullptr) != 0;
}
#endif

void put(Rgb8& img, int x, int y, const uint8_t c[3]) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  uint8_t* p = img.at(x, y);
  p[0] = c[0], p[1] = c[1], p[2] = c[2];
}

// Rounds to the nearest integer, then limits: 28.6 gives 29, -3 gives 0 and 300 gives 255.
uint8_t clampByte(double v) { return uint8_t(std::min(255.0, std::max(0.0, std::floor(v + 0.5)))); }

// U and V are centred on 128, where the pixel is grey. For y 100, u 128, v 228: R is 240.3, stored
// as 240, G is 28.6, stored as 29, and B stays 100.
void yuvToRgb(int y, int u, int v, uint8_t* out) {
  const double du = u - 128, dv = v - 128;
  out[0] = clampByte(y + 1.403 * dv);
  out[1] = clampByte(y - 0.344 * du - 0.714 * dv);
  out[2] = clampByte(y + 1.773 * du);
}

}  // namespace

bool pngAvailable() {
#ifdef KST_TOOLS_PNG
  return true;
#else
  return false;
#endif
}

const char* pictureExtension() { return pngAvailable() ? ".png" : ".ppm"; }

bool readPicture(const std::string& path, Rgb8& out, std::string& error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f.f) {
    error = "cannot open";
    return false;
  }
  unsigned char sig[8] = {};
  const size_t n = std::fread(sig, 1, 8, f.f);
  if (n == 8 && sig[0] == 0x89 && sig[1] == 'P' && sig[2] == 'N' && sig[3] == 'G') {
#ifdef KST_TOOLS_PNG
    return readPng(path, out, error);
#else
    error = "PNG pictures need a build with libpng";
    return false;
#endif
  }
  // The signature test consumed up to 8 bytes; the PNM reader must start at the magic again.
  std::rewind(f.f);
  return readPnm(f.f, out, error);
}

bool writePpm(const std::string& path, const Rgb8& img) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f.f) return false;
  std::fprintf(f.f, "P6\n%d %d\n255\n", img.width, img.height);
  return std::fwrite(img.px.data(), 1, img.px.size(), f.f) == img.px.size();
}

bool writePicture(const std::string& pathWithoutExtension, const Rgb8& img) {
#ifdef KST_TOOLS_PNG
  return writePng(pathWithoutExtension + ".png", img);
#else
  return writePpm(pathWithoutExtension + ".ppm", img);
#endif
}

void drawLine(Rgb8& img, double x0, double y0, double x1, double y1, const uint8_t colour[3], int thickness) {
  // Far-off corners (a lost target's zeros, huge values) are clipped to a margin around the picture.
  const double lim = 4.0 * std::max(img.width, img.height);
  x0 = std::max(-lim, std::min(lim, x0)), x1 = std::max(-lim, std::min(lim, x1));
  y0 = std::max(-lim, std::min(lim, y0)), y1 = std::max(-lim, std::min(lim, y1));
  // One step more than the longer axis needs, so samples lie less than a pixel apart and the line
  // has no gaps. It is at least 1, so a line of zero length does not divide by zero. From (0, 0)
  // to (10, 4) there are 11 steps.
  const int steps = int(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))) + 1;
  // The brush spans exactly thickness pixels; an even one extends further right and down.
  // Thickness 3 gives -1 to 1, thickness 4 gives -1 to 2.
  const int r0 = -(thickness - 1) / 2, r1 = thickness / 2;
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps;
    const int x = int(std::floor(x0 + (x1 - x0) * t + 0.5)), y = int(std::floor(y0 + (y1 - y0) * t + 0.5));
    for (int dy = r0; dy <= r1; ++dy)
      for (int dx = r0; dx <= r1; ++dx) put(img, x + dx, y + dy, colour);
  }
}

void drawQuad(Rgb8& img, const double c[8], const uint8_t colour[3], int thickness) {
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    drawLine(img, c[2 * i], c[2 * i + 1], c[2 * j], c[2 * j + 1], colour, thickness);
  }
}

void drawBorder(Rgb8& img, const uint8_t colour[3], int width) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (x < width || y < width || x >= img.width - width || y >= img.height - width) put(img, x, y, colour);
}

Rgb8 toPicture(const HostFrame& f) {
  Rgb8 img(f.width, f.height);
  const uint32_t code = f.format;
  // The high byte of the code selects the memory layout: 2 and 3 are packed RGB of 3 and 4 bytes,
  // 5 is packed YUV pairs, 6 has three planes, and the rest is read as luma plus interleaved
  // chroma.
  const int family = int(code >> 8);
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* p0 = f.planes[0].row(y);
    for (int x = 0; x < f.width; ++x) {
      uint8_t* out = img.at(x, y);
      // The even column of the pixel pair that shares one chroma sample: 4 for x = 4 and x = 5.
      const int xe = x & ~1;
      switch (family) {
        case 2:
        case 3: {
          static const int kOrder[][3] = {{2, 1, 0}, {0, 1, 2}, {2, 1, 0}, {1, 2, 3}, {0, 1, 2}};
          const int k = code == TLKST_FORMAT_RGB24_BGR ? 0 : code == TLKST_FORMAT_RGB24_RGB ? 1
                        : code == TLKST_FORMAT_RGB32_BGRA ? 2 : code == TLKST_FORMAT_RGB32_ARGB ? 3 : 4;
          const uint8_t* px = p0 + x * (family == 2 ? 3 : 4);
          for (int c = 0; c < 3; ++c) out[c] = px[kOrder[k][c]];
          break;
        }
        case 5: {
          // Offsets of Y, U and V within a pixel pair: YUYV, YVYU, UYVY, VYUY.
          static const int kY[] = {0, 0, 1, 1}, kU[] = {1, 3, 0, 2}, kV[] = {3, 1, 2, 0};
          // The low four bits count the packed orders from 1. In YUYV, x = 5 has its pair at byte
          // 8, so Y is byte 10, U byte 9 and V byte 11.
          const int k = int(code & 0xF) - 1;
          const uint8_t* pair = p0 + xe * 2;
          yuvToRgb(pair[kY[k] + (x & 1) * 2], pair[kU[k]], pair[kV[k]], out);
          break;
        }
        case 6: {
          const int cy = code == TLKST_FORMAT_I420 ? y / 2 : y;
          yuvToRgb(p0[x], f.planes[1].row(cy)[x / 2], f.planes[2].row(cy)[x / 2], out);
          break;
        }
        default: {
          // Only LPI422H has a chroma row for each luma row; the others share one between two. In
          // NV21, pixel (5, 3) takes V and U from bytes 4 and 5 of chroma row 1.
          const int cy = code == TLKST_FORMAT_LPI422H ? y : y / 2;
          const uint8_t* c = f.planes[1].row(cy) + xe;
          const bool vu = code == TLKST_FORMAT_NV21;
          yuvToRgb(p0[x], vu ? c[1] : c[0], vu ? c[0] : c[1], out);
          break;
        }
      }
    }
  }
  return img;
}

bool fromPicture(const Rgb8& img, uint32_t code, HostFrame& out) {
  using namespace qortest::scene;
  for (Layout l : allLayouts()) {
    if (formatCode(l) != code) continue;
    // The size is checked before anything is converted; on false, out is left untouched.
    if (!validSize(code, img.width, img.height)) return false;
    RgbImage rgb(img.width, img.height);
    for (size_t i = 0; i < img.px.size(); ++i) rgb.v[i] = float(img.px[i]);
    out = fromScene(toLayout(rgb, l));
    return true;
  }
  return false;
}

}  // namespace kstool
