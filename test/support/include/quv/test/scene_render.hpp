// One instant of a scene drawn into an RGB frame: each pixel is the mean of 3x3 sub-samples at
// offsets of -1/3, 0 and 1/3 pixel, each taken by bilinear sampling on a reduced level chosen for
// the layer's scale. Layers, bottom up: the background (a plane parallel to the image, a scale and
// an offset), the targets (homographies), the occluder (a convex polygon fixed in the frame). Then
// the degradations of a frame, in this order: Gaussian blur, gain and offset, sensor noise, clip.
#pragma once

#include <cstdint>
#include <vector>

#include "quv/test/scene_camera.hpp"
#include "quv/test/scene_geometry.hpp"
#include "quv/test/scene_image.hpp"

namespace qortest {
namespace scene {

// A texture laid parallel to the frame: frame pixel (X, Y) shows texel (x0 + X scale, y0 + Y scale),
// the texture repeated mirrored. Without a texture, one colour.
struct FlatLayer {
  const TexturePyramid* texture = nullptr;
  Rgba plain = {255, 255, 255, 1};
  double scale = 1, x0 = 0, y0 = 0;
};

struct TargetLayer {
  const TexturePyramid* texture = nullptr;
  // Target texels (without the texture's margin) to frame pixels.
  Homography toFrame;
};

struct View {
  int width = 0, height = 0;
  FlatLayer background;
  // Drawn in this order where they do not overlap.
  std::vector<TargetLayer> targets;
  // Convex, in frame pixels; empty for none.
  Polygon occluder;
  FlatLayer occluderSurface;
};

// Sub-samples per target: inside its texture's extent (the target proper, margin excluded) and
// seen, or inside and under the occluder. Divided by 9 times the target's area in frame pixels,
// they give the visible and the occluded fractions.
struct Coverage {
  std::vector<double> visible, occluded;
};

// out becomes width x height. coverage, when given, gets the counts of this view. threads bands of
// rows are drawn at once; the result does not depend on their number.
void renderView(const View& view, RgbImage& out, Coverage* coverage = nullptr, int threads = 1);

// The mean of the views' renders (motion blur: instants along the trajectory); coverage is the
// mean of theirs.
void renderExposure(const std::vector<View>& instants, RgbImage& out, Coverage* coverage = nullptr, int threads = 1);

struct Degradation {
  double blurSigma = 0;
  double gain = 1, offset = 0;
  // Gaussian per pixel and channel, drawn from noiseKey and the pixel's index: any frame on its own.
  double noiseSigma = 0;
  uint64_t noiseKey = 0;
};

// Blur, gain and offset, noise, then clipping to 0..255.
void degrade(RgbImage& img, const Degradation& d, int threads = 1);

}  // namespace scene
}  // namespace qortest
