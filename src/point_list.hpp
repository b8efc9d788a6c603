// The tracker's list of points: keyframe features, flow results, point pairs.
#pragma once

#include "quv/base/alloc.hpp"
#include "quv/base/types.hpp"

namespace kst {

typedef qor::vector<qor::Point2f> PointList;

}  // namespace kst
