// Internal: the methods behind qor::resize. They trust what the rectangle operation has checked
// (sizes, depth, a rectangle inside the source, dst created with the source's type) and the tables
// they build from it; they are not for other callers.
#pragma once

#include "quv/core/mat.hpp"

namespace qor {

// Bilinear in 11-bit fixed point from the source position ofs, at the given destination-per-source
// factors, into dst. Element sizes without a kernel fail the check "func != 0".
void resizeLinear(const Mat& src, Mat& dst, double inv_scale_x, double inv_scale_y, Point2d ofs);
// Nearest neighbour likewise; elements are copied whole.
void resizeNN(const Mat& src, Mat& dst, double inv_scale_x, double inv_scale_y, Point2d ofs);
// Means of iscale_x x iscale_y blocks; src is cut to the blocks (src.cols / iscale_x <= dst.cols).
// Depths 8U, 16U, 16S, 32F and 64F; others fail the check "func != 0".
void resizeAreaFast(const Mat& src, Mat& dst, int iscale_x, int iscale_y);
// Area-weighted means at scale_x, scale_y >= 1 source pixels per destination pixel, from the
// top-left ceil(dst.cols * scale_x) x ceil(dst.rows * scale_y) pixels of src. Depths 8U, 16U, 16S,
// 32F and 64F with at most 4 channels; others fail the check "func != 0 && cn <= 4".
void resizeArea(const Mat& src, Mat& dst, double scale_x, double scale_y);

}  // namespace qor
