/*
 * Keeps what is known of each pixel layout in one table and derives plane counts, row sizes and
 * buffers from it. makeFrame builds a frame by asking for the shape of each plane in turn, while
 * fromScene takes over planes that are already filled. Size checking is a separate step that
 * makeFrame does not perform, so callers with outside numbers run validSize first.
 */
#include "host_frame.hpp"

#include <utility>

#include "kestrune/codes.h"

namespace kstool {

namespace {

struct Format {
  const char* name;
  uint32_t code;
  int bytesPerPixel;  // of plane 0
  int planes;
};
const Format kFormats[] = {
    {"bgr", TLKST_FORMAT_RGB24_BGR, 3, 1},   {"rgb", TLKST_FORMAT_RGB24_RGB, 3, 1},
    {"bgra", TLKST_FORMAT_RGB32_BGRA, 4, 1}, {"argb", TLKST_FORMAT_RGB32_ARGB, 4, 1},
    {"rgba", TLKST_FORMAT_RGB32_RGBA, 4, 1}, {"yuyv", TLKST_FORMAT_YUYV, 2, 1},
    {"yvyu", TLKST_FORMAT_YVYU, 2, 1},       {"uyvy", TLKST_FORMAT_UYVY, 2, 1},
    {"vyuy", TLKST_FORMAT_VYUY, 2, 1},       {"i420", TLKST_FORMAT_I420, 1, 3},
    {"i422h", TLKST_FORMAT_I422H, 1, 3},     {"nv12", TLKST_FORMAT_NV12, 1, 2},
    {"nv21", TLKST_FORMAT_NV21, 1, 2},       {"lpi422h", TLKST_FORMAT_LPI422H, 1, 2},
};

const Format* find(uint32_t code) {
  for (const Format& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

bool is420(uint32_t code) {
  return code == TLKST_FORMAT_I420 || code == TLKST_FORMAT_NV12 || code == TLKST_FORMAT_NV21;
}
bool isYuv(uint32_t code) { return (code >> 8) == 5 || (code >> 8) == 6 || (code >> 8) == 8; }

}  // namespace

// The record borrows the plane buffers, so resizing or replacing a plane invalidates it. Entries
// beyond the frame's planes stay zero.
TLVLOFFSCREEN HostFrame::record() {
  TLVLOFFSCREEN r = {};
  r.format = format;
  r.width = width;
  r.height = height;
  for (size_t i = 0; i < planes.size() && i < 4; ++i) {
    r.planes[i] = planes[i].bytes.data();
    r.pitches[i] = planes[i].pitch;
  }
  return r;
}

bool formatByName(const std::string& name, uint32_t& code) {
  for (const Format& f : kFormats)
    if (name == f.name) {
      code = f.code;
      return true;
    }
  return false;
}

const char* formatName(uint32_t code) {
  const Format* f = find(code);
  return f ? f->name : "unknown";
}

int planeCount(uint32_t code) {
  const Format* f = find(code);
  return f ? f->planes : 0;
}

// Starts from the shape of plane 0 and then halves what the layout subsamples: the second plane of
// an NV21 frame 480 rows high has 240 rows. An unknown code counts as one byte per pixel.
void planeShape(uint32_t code, int plane, int width, int height, int& rowBytes, int& rows) {
  const Format* f = find(code);
  rows = height;
  rowBytes = width * (f ? f->bytesPerPixel : 1);
  if (plane == 0) return;
  if (is420(code)) rows = height / 2;
  if ((code >> 8) == 6) rowBytes = width / 2;
}

bool validSize(uint32_t code, int width, int height) {
  if (!find(code) || width < 1 || height < 1 || width > 32767 || height > 32767) return false;
  // Halving must leave no remainder: 640x481 passes as bgr but is refused as nv21, whose chroma
  // rows would come to 240.5.
  return !(isYuv(code) && width % 2) && !(is420(code) && height % 2);
}

HostFrame makeFrame(uint32_t code, int width, int height, const std::vector<int>& pitches) {
  HostFrame f;
  f.format = code;
  f.width = width;
  f.height = height;
  // An unknown code has no planes, so the result is a frame without buffers.
  for (int i = 0; i < planeCount(code); ++i) {
    Plane p;
    planeShape(code, i, width, height, p.rowBytes, p.rows);
    // A missing, zero or negative pitch falls back to tightly packed rows.
    p.pitch = size_t(i) < pitches.size() && pitches[size_t(i)] > 0 ? pitches[size_t(i)] : p.rowBytes;
    // Both factors are widened before the product, so it is not computed in int.
    p.bytes.assign(size_t(p.pitch) * size_t(p.rows), 0);
    f.planes.push_back(std::move(p));
  }
  return f;
}

HostFrame fromScene(qortest::scene::Frame frame) {
  HostFrame f;
  f.format = qortest::scene::formatCode(frame.layout);
  f.width = frame.width;
  f.height = frame.height;
  // The frame came in by value, so its buffers can be moved out without copying the pixels.
  f.planes = std::move(frame.planes);
  return f;
}

// Reading row by row makes the value independent of pitch: equal pixels in differently padded
// buffers give equal sums. The unsigned product wraps by design.
uint64_t checksum(const HostFrame& f) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const Plane& p : f.planes)
    for (int y = 0; y < p.rows; ++y) {
      const uint8_t* row = p.row(y);
      for (int x = 0; x < p.rowBytes; ++x) h = (h ^ row[x]) * 0x100000001b3ull;
    }
  return h;
}

}  // namespace kstool
