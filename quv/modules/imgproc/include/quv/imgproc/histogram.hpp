// A coarse colour model: 2048-bin histograms of 8-bit BGR pixels (16 levels of blue, 16 of green,
// 8 of red), their similarity and a back-projection of two of them.
#pragma once

#include "quv/core/mat.hpp"

namespace qor {

enum { COLOR_HIST_BINS = 2048 };

// The bin of pixel (B, G, R): blue the slowest axis, red the fastest.
inline int colorHistBin(int b, int g, int r) { return ((b >> 4) << 7) | ((g >> 4) << 3) | (r >> 5); }

// hist becomes the 1 x 2048 CV_32S histogram of img (CV_8UC3), of the pixels whose mask byte is
// non-zero when mask has data (CV_8UC1 of img's size). smooth: smoothColorHist; normalize: every
// bin times 32768 / total, truncated (all 0 when the total is 0).
void calcColorHist(const Mat& img, Mat& hist, const Mat& mask, bool smooth, bool normalize);

// [1 2 1] / 4 along red, then green, then blue, over the 2048 bins in place; the ends of an axis
// are (2·end + neighbour) / 3. Integer arithmetic, each pass truncated.
void smoothColorHist(int* bins);

// Sum over the bins of floor(sqrt(h1·h2)), / 32768, at most 1. Histograms are 1 x 2048 CV_32S.
double compareColorHist(const Mat& h1, const Mat& h2);

// dst becomes an 8-bit map of img's size: 255·a / max(1, a + b) for a = h1 and b = h2 at the
// pixel's bin, integer division.
void backProjectColorHist(const Mat& h1, const Mat& h2, const Mat& img, Mat& dst);

}  // namespace qor
