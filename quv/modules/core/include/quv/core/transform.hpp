// Point transforms: a small matrix applied to every point of an array, the perspective map of four
// point pairs, and the inverse of an affine map.
#pragma once

#include "quv/base/types.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Maps every point of src (a continuous CV_32F or CV_64F vector: one row or column of scn-channel
// elements, or a one-channel matrix of scn columns, one point per row) through m, of dcn rows (one
// channel, any depth; at most 16 unless the results are one-channel rows): result channel j =
// (sum over k of m[j][k] p[k]) + m[j][scn], in the source's precision. m has scn columns (linear:
// no offset) when src reads as points of m.cols channels, else scn + 1 (affine). dst has dcn
// channels of the source depth: src's size when scn is src's channel count, otherwise src.rows x dcn
// one-channel when src.cols is dcn, else src.rows x 1.
// One channel in and out is dst = src * m[0] + offset through convertTo.
void transform(InArr src, OutArr dst, InArr m);

// The 3x3 CV_32F matrix [[h0, h1, h2], [h3, h4, h5], [h6, h7, 1]] that maps src[i] onto dst[i],
// i < 4: the eight unknowns are the least-squares solution (by SVD) of the 8x8 float system the
// pairs give. Degenerate point sets are not detected.
Mat getPerspectiveTransform(const Point2f src[], const Point2f dst[]);
// The same for two continuous float arrays of four 2-D points each.
Mat getPerspectiveTransform(InArr src, InArr dst);

// iM = the inverse of the 2x3 CV_32F affine matrix matM (zeros when its determinant, formed in
// float, is 0); the inverse is computed in double. iM is created 2x3 of matM's type before any
// other type is refused with ERR_UNSUPPORTED_FORMAT. iM may be matM.
void invertAffineTransform(InArr matM, OutArr iM);

}  // namespace qor
