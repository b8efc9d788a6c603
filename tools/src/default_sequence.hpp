// The sequence kst_track runs without input: a 640x480 NV21 view of the target, 300 frames of
// pan, scale, rotation, tilt, light changes, an exit to the right and the return, rendered from
// the scene and seed below.
#pragma once

#include "quv/test/scene_scenario.hpp"

namespace kstool {

const qortest::scene::Scenario& defaultSequence();

}  // namespace kstool
