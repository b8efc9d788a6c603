// 8-bit RGB pictures of the tools: PGM/PPM (and PNG when built with libpng) in and out, a line
// routine for the annotations, and conversions between pictures and camera frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_frame.hpp"

namespace kstool {

struct Rgb8 {
  int width = 0, height = 0;
  std::vector<uint8_t> px;  // R, G, B per pixel

  Rgb8() = default;
  Rgb8(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h) * 3, 0) {}
  uint8_t* at(int x, int y) { return &px[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Whether pictures are written as PNG (built with libpng) or PPM.
bool pngAvailable();
const char* pictureExtension();
// Reads a binary PGM (P5) or PPM (P6), or a PNG when built with libpng; false with a message.
bool readPicture(const std::string& path, Rgb8& out, std::string& error);
// Writes path + pictureExtension(); false when the file cannot be written.
bool writePicture(const std::string& pathWithoutExtension, const Rgb8& img);
bool writePpm(const std::string& path, const Rgb8& img);

// A line of the given thickness (pixels beyond the picture are skipped).
void drawLine(Rgb8& img, double x0, double y0, double x1, double y1, const uint8_t colour[3], int thickness = 1);
// The closed polygon through the four corners (x, y pairs).
void drawQuad(Rgb8& img, const double corners[8], const uint8_t colour[3], int thickness = 1);
// A frame border of the given width.
void drawBorder(Rgb8& img, const uint8_t colour[3], int width);

// The frame as a picture (full-range BT.601 for the YUV layouts).
Rgb8 toPicture(const HostFrame& f);
// The picture in one of the scene generator's layouts (by format code); false for another code.
bool fromPicture(const Rgb8& img, uint32_t code, HostFrame& out);

}  // namespace kstool
