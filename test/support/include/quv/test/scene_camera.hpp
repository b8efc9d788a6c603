// Smooth trajectories and the camera of the scene generator: H = K [r1 r2 t] S, with the focal
// length equal to the frame width, so a pose gives the same view at any frame size.
#pragma once

#include <vector>

#include "quv/test/scene_renderer.hpp"

namespace qortest {
namespace scene {

// How a channel moves from one key to the next.
enum class Ease {
  Smooth,  // smoothstep: starts and stops at rest, peak speed 1.5 times the mean
  Linear,  // constant speed
  Step     // holds the key's value, then jumps to the next at its frame
};

struct Key {
  double frame;
  double value;
  Ease ease = Ease::Smooth;  // of the segment that starts here
};

// amplitude sin(2 pi (t - from) / period + phase) for t in [from, to).
struct Wave {
  double amplitude, period, phase = 0;
  double from = 0, to = 1e9;
};

// A value over time: base + the keyed value (the first key's before it, the last one's after) +
// the waves.
struct Channel {
  double base = 0;
  std::vector<Key> keys;
  std::vector<Wave> waves;
  double at(double t) const;
};

// The target's motion seen by the camera. Angles in degrees (pitch about x, yaw about y, roll
// about z, applied in that order). zoom is the natural logarithm of the scale against the base
// distance (distance = base / e^zoom). x and y place the target's centre in pixels of a
// 1280-pixel-wide frame at the base distance (the camera moves sideways).
struct PoseTrack {
  Channel yaw, pitch, roll, zoom, x, y;
};

// Camera-space placement: radians and metres.
struct CameraPose {
  double yaw = 0, pitch = 0, roll = 0;
  double distance = 1;
  double tx = 0, ty = 0;
};

CameraPose poseAt(const PoseTrack& track, double t, double baseDistance);

// Texture texels to frame pixels for a texture of texWidth x texHeight texels (target coordinates,
// without a margin), targetWidth metres wide, centred at (planeX, planeY) metres on the plane.
Homography targetHomography(const CameraPose& pose, int texWidth, int texHeight, double targetWidth, int frameWidth,
                            int frameHeight, double planeX = 0, double planeY = 0);

}  // namespace scene
}  // namespace qortest
