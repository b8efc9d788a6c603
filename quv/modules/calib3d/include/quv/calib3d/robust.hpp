// Codes of the fitting methods; 0 fits all points by least squares.
#pragma once

namespace qor {

enum RobustMethod { LMEDS = 4, RANSAC = 8 };

}  // namespace qor
