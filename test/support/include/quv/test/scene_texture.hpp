// Seeded colour textures of the scene generator: the target (gradient, random shapes, value noise,
// a solid frame around it, and its variants), backgrounds and the occluder's surface.
#pragma once

#include <cstdint>

#include "quv/test/scene_image.hpp"

namespace qortest {
namespace scene {

enum class Interior {
  Shapes,       // low-frequency colour gradient, random filled shapes 4-60 px, fine value noise
  Uniform,      // one flat colour
  Checkerboard, // black and white squares of checkerSquare texels
  Confetti      // 4-texel cells in six fixed colours of the hue range: every part holds the same colours
};

enum class Border {
  Solid,        // 6-10 texels in a colour far from the background's
  LowContrast,  // the same, moved most of the way to the background's colour
  None,
  Blurred       // low contrast, then target and its edge blurred with sigma 5 (the texture gains a margin)
};

struct TargetStyle {
  int width = 512, height = 384;
  Interior interior = Interior::Shapes;
  Border border = Border::Solid;
  int shapes = 300;
  double noiseSigma = 10;
  // Hues (degrees) of the target's colours; the default background's lie apart from them.
  double hueFrom = 0, hueTo = 150;
  int checkerSquare = 32;
};

enum class Backdrop {
  Procedural,    // gradient, shapes and noise with hues apart from the target's
  White,         // plain 255
  LikeTarget,    // the target's own colour distribution (its interior's generator)
  Checkerboard   // the target's checkerboard
};

struct BackgroundStyle {
  Backdrop kind = Backdrop::Procedural;
  // The texture repeats mirrored beyond its size: at one texel per pixel of a 1280 x 720 frame,
  // no seam shows unless the camera moves far.
  int width = 2048, height = 1024;
  double hueFrom = 190, hueTo = 320;
  // Checkerboard squares in background texels.
  int checkerSquare = 23;
};

// The background's texture (a single texel for White).
ColourTexture makeBackground(const BackgroundStyle& style, const TargetStyle& target, uint64_t seed);

// The target's texture; its frame contrasts with the colour behind (the background's mean).
ColourTexture makeTarget(const TargetStyle& style, const Rgba& behind, uint64_t seed);

// The occluder's surface: grey stripes and noise, 256 x 256, repeated mirrored.
ColourTexture makeOccluderSurface(uint64_t seed);

Rgba meanColour(const ColourTexture& t);

// HSV (hue in degrees, saturation and value 0..1) to RGB 0..255.
Rgba hsv(double hue, double saturation, double value);

}  // namespace scene
}  // namespace qortest
