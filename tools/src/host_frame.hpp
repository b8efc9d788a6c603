// Camera frames as the tools hand them to the library: any of the fourteen accepted layouts, each
// plane in its own block of rows x pitch bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/types.h"
#include "quv/test/scene_frame.hpp"

namespace kstool {

using qortest::scene::Plane;

struct HostFrame {
  uint32_t format = 0;
  int width = 0, height = 0;
  std::vector<Plane> planes;

  // The record over the planes; the frame must outlive it.
  TLVLOFFSCREEN record();
};

// The accepted codes by the names the tools take ("nv21", "bgr", ...); false for none.
bool formatByName(const std::string& name, uint32_t& code);
const char* formatName(uint32_t code);
// Planes of the layout, and the bytes and rows of plane i of a width x height frame. Sizes the
// layout's chroma grid cannot tile (odd widths of YUV layouts, odd heights of 4:2:0 ones) are
// refused by validSize.
int planeCount(uint32_t code);
void planeShape(uint32_t code, int plane, int width, int height, int& rowBytes, int& rows);
bool validSize(uint32_t code, int width, int height);

// A frame of the layout over zeroed planes of the given pitches (0: the row bytes).
HostFrame makeFrame(uint32_t code, int width, int height, const std::vector<int>& pitches = {});
// The scene generator's frame as a host frame.
HostFrame fromScene(qortest::scene::Frame frame);

// FNV-1a over the bytes of the frame's rows (padding excluded), plane after plane.
uint64_t checksum(const HostFrame& f);

}  // namespace kstool
