/*
 * Builds the fixed scene on the first call of defaultSequence() and returns the same constant
 * object on later calls, so callers copy it before changing anything. Each motion is a channel of
 * keys, a frame number with a value, and the channels run side by side over the 300 frames.
 */
#include "default_sequence.hpp"

namespace kstool {

namespace {

using namespace qortest::scene;

Channel keyed(double base, std::vector<Key> keys) {
  Channel c;
  c.base = base;
  c.keys = std::move(keys);
  return c;
}

Scenario build() {
  Scenario s;
  s.name = "default";
  s.group = "default";
  s.what = "pan, scale, rotate, tilt, light, exit and return (640x480 NV21)";
  s.frames = 300;
  s.width = 640;
  s.height = 480;
  s.layout = Layout::NV21;
  s.seed = 2027;
  // Still for 30 frames, then one motion after the other; x in pixels of a 1280-wide frame.
  s.pose.x = keyed(0, {{0, 0}, {30, 0}, {55, 140}, {80, 0}, {225, 0, Ease::Linear}, {248, 950}, {258, 950, Ease::Linear},
                       {280, 0}});
  s.pose.y = keyed(0, {{30, 0}, {55, -50}, {80, 0}});
  s.pose.zoom = keyed(0, {{80, 0}, {100, 0.35}, {120, 0}});
  s.pose.roll = keyed(3, {{120, 0}, {140, 35}, {160, 0}});
  s.pose.yaw = keyed(6, {{160, 0}, {180, 30}, {200, 0}});
  s.pose.pitch = keyed(-5, {{160, 0}, {180, -15}, {200, 0}});
  // The light starts to change at frame 195, five before the tilt ends, and settles at 222, before
  // the exit begins at 225.
  s.gain = keyed(0, {{195, 1}, {205, 0.65}, {215, 1.3}, {222, 1}});
  s.offset = keyed(0, {{195, 0}, {205, -10}, {215, 15}, {222, 0}});
  return s;
}

}  // namespace

const qortest::scene::Scenario& defaultSequence() {
  static const Scenario s = build();
  return s;
}

}  // namespace kstool
