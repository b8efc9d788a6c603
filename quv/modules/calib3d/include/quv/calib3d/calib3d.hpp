// Robust estimation: the model estimator, homographies and rigid transforms.
#pragma once

#include "quv/calib3d/homography.hpp"
#include "quv/calib3d/modelest.hpp"
#include "quv/calib3d/rigid.hpp"
#include "quv/calib3d/robust.hpp"
