// Region utilities of the tracker: growing a rectangle onto an 8-pixel grid, aligning it to a
// camera format's chroma layout, the working size of a crop, cropping and resizing, the mean and
// mean absolute deviation of a grey-level histogram, and fitting a rectangle to a likelihood map.
// Pure functions, run on the caller's thread.
#pragma once

#include "quv/core/core.hpp"

namespace kst {

// roi grown by margin and clipped to width x height, its left, top and right edges moved down to
// multiples of 8 (the bottom edge is not). An empty rectangle when nothing of it is left.
qor::Rect expandROI(const qor::Rect& roi, int width, int height, int margin);

// Which coordinates the chroma layout of format needs even. An unsupported format records
// ERR_UNSUPPORTED_FORMAT and gives false.
bool checkRefineDirection(int format, bool& alignX, bool& alignY);
// An odd x (y) of roi moves down by 1, and an odd width (height) then grows by 1, where format
// needs it; false, roi unchanged, for an unsupported format.
bool alignROIToFormat(int format, qor::Rect& roi);

// The working size of roi at scale: width a multiple of 8, height even, the aspect kept; scale
// becomes (W + H) / (w + h).
qor::Size roundWorkingSize(const qor::Rect& roi, float& scale);

// dst = src at roi, resized bilinearly to the working size of the scale that brings the mean of
// its width and height to workSide (never enlarged); the scale is reported through scale when
// given. False for an empty roi or a working size of 0. roi must lie inside src.
bool cropAndResize(const qor::Mat& src, const qor::Rect& roi, int workSide, qor::OutArr dst, float* scale);
// cropAndResize of expandROI(rect, src.cols, src.rows, margin), which is reported through roi.
bool cropAndResizeEx(const qor::Mat& src, qor::Rect rect, int margin, int workSide, qor::Rect* roi, qor::OutArr dst,
                     float* scale);

// Truncated mean grey level and truncated mean absolute deviation from it; total (when given)
// receives the count, at least 1.
void calcHistMeanDeviation(const int hist[256], int& mean, int& deviation, int* total);

// Moves each side of rect on the 8-bit map: out while the line beyond it averages above high, in
// while the line inside it averages below low. False when a side reaches the border, two sides
// meet or come within one line, or rect does not lie inside the map; rect holds where it stopped.
bool adjustRectByProjection(const qor::Mat& map, qor::Rect& rect, int low, int high);

}  // namespace kst
