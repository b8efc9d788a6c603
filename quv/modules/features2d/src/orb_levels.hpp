// Internal to the ORB sources: the geometry of the pyramid of one record and image.
#pragma once

#include <cstdint>

#include "quv/base/alloc.hpp"
#include "quv/base/types.hpp"
#include "quv/features2d/orb.hpp"

namespace qor {
namespace orb {

// max(patchSize / 2, 4, edgeThreshold) + 1: how far prepared images reach beyond their input.
int64_t borderWidth(const ORB& orb);

// The border of a level buffer: at least borderWidth, and at least ceil(sqrt(2) h) + 1 with h =
// patchSize / 2, so that the pattern turned by any angle around a point of the level stays inside.
int64_t levelBorder(const ORB& orb);

// pow(scaleFactor, level - firstLevel) in double, stored as f32.
float levelScale(float scaleFactor, int64_t level, int firstLevel);

// The size of a level of an image of size img at scale s: each side rnd(side * (1 / s)), the
// product in f32, s below FLT_EPSILON or NaN taken as FLT_EPSILON; saturated to the int range.
Size levelSize(Size img, float s);

// Keypoints wanted on each of nlevels levels: the geometric share of nfeatures, rounded half away
// from zero (NaN gives 0); the last level takes the rest. None is below 0.
qor::vector<int> levelBudgets(int nfeatures, float scaleFactor, int nlevels);

}  // namespace orb
}  // namespace qor
