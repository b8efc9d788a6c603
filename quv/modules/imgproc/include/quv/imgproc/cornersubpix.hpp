// Sub-pixel refinement of corner positions, and the 3-tap filter of its differences.
#pragma once

#include "quv/base/types.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/termcriteria.hpp"

namespace qor {

// Moves each corner (float pairs, refined in place, in order) to the point to which the gradients
// of the Gaussian-weighted window around it are most nearly perpendicular, iterating until the
// move is within criteria.epsilon or after criteria.maxCount steps (defaults 100 and 0). A corner
// that ends more than winSize away from its start keeps its start. winSize is the half-window
// (both sides at least 1); zeroZone the half-size of a central dead zone, off when negative.
// The image is 8-bit, one channel.
void cornerSubPix(InArr image, InOutArr corners, Size winSize, Size zeroZone, TermCriteria criteria);

// Separable 3-tap filter of a float patch, steps in bytes. With both kernels, output row y is
// rows y..y+2 filtered vertically into buffer (size.width floats) and then horizontally; with kx
// only, every row is filtered horizontally; with ky only, rows y..y+2 vertically. Each output row
// has size.width - 2 values. A null kernel is absent; (-1, 0, 1) is taken as a plain difference.
// Four-lane stretches compute as ARMv7 lanes do (subnormals flushed) in every build.
void filter3Tap_32f(const float* src, int srcStep, float* dst, int dstStep, Size size, const float* kx,
                    const float* ky, float* buffer);

}  // namespace qor
