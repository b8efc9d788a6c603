// Named colours, channels in the order blue, green, red, fourth. Each including file gets its own
// copy, filled when the library is loaded.
#pragma once

#include "quv/base/types.hpp"

namespace qor {
namespace HeaderColors {

static const Scalar white(255, 255, 255, 0);
static const Scalar black(0, 0, 0, 0);
static const Scalar gray128(128, 128, 128, 0);
static const Scalar gray64(64, 64, 64, 0);
static const Scalar blue(255, 0, 0, 0);
static const Scalar green(0, 255, 0, 0);
static const Scalar red(0, 0, 255, 0);
static const Scalar cyan(255, 255, 0, 0);
static const Scalar yellow(0, 255, 255, 0);
static const Scalar magenta(255, 0, 255, 0);

}  // namespace HeaderColors
}  // namespace qor
