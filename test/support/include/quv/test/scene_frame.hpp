// Rendered frames in the camera layouts the library accepts, converted by the generator's own
// full-range BT.601 RGB to YUV: the exact inverse of the library's YUV to BGR constants (Q18:
// B = Y + 464781 U', G = Y - 90178 U' - 187171 V', R = Y + 367788 V', with U' = U - 128,
// V' = V - 128, over 2^18), in single precision. Chroma of 4:2:0 layouts is the mean of each 2x2
// block, of 4:2:2 ones the mean of each pixel pair, before rounding (that of the block's mean
// colour: the conversion is linear).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mtypes.h"
#include "quv/test/scene_image.hpp"

namespace qortest {
namespace scene {

enum class Layout { NV21, NV12, I420, YUYV, UYVY, BGR, RGBA };

// The TLVLOFFSCREEN format code (0x802, 0x801, 0x601, 0x501, 0x503, 0x201, 0x305).
uint32_t formatCode(Layout l);
const char* layoutName(Layout l);
// By name, as layoutName gives it; false for none.
bool layoutByName(const std::string& name, Layout& l);
const std::vector<Layout>& allLayouts();

// One plane: rows of pitch bytes, of which rowBytes hold pixels. Its bytes are a block of exactly
// pitch x rows, so reading past the record's claim is an overread a sanitizer sees.
struct Plane {
  int rowBytes = 0, rows = 0, pitch = 0;
  std::vector<uint8_t> bytes;
  uint8_t* row(int y) { return bytes.data() + size_t(y) * size_t(pitch); }
  const uint8_t* row(int y) const { return bytes.data() + size_t(y) * size_t(pitch); }
};

struct Frame {
  Layout layout = Layout::NV21;
  int width = 0, height = 0;
  std::vector<Plane> planes;
};

// The frame in the layout; every pitch is the row's bytes plus padding (filled with 0xA5, so that
// a reader of the padding sees values unlike the image). YUV layouts need an even width, 4:2:0
// ones an even height too (std::invalid_argument otherwise). threads bands at once, same bytes.
Frame toLayout(const RgbImage& img, Layout layout, int padding = 0, int threads = 1);

// The record over the frame's planes (pointers into frame, which must outlive the record).
TLVLOFFSCREEN offscreen(Frame& frame);

// Full-range BT.601, unrounded.
void rgbToYuv(double r, double g, double b, double& y, double& u, double& v);
// Rounded half up, clamped to 0..255.
uint8_t toByte(double v);

}  // namespace scene
}  // namespace qortest
