// Small blurred images: 56 x 56 thumbnails of the target region (the region warped onto the inner
// 44 x 44 square, a 6-pixel ring of its surroundings around it) or of a whole frame, their
// derivative images and byte statistics, and the scores that compare two of them. Every score is
// a distance: 0 for identical views, larger for less alike ones.
#pragma once

#include "quad.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"

namespace kst {

enum { SBI_SIZE = 56 };

// Flags of every make and of compute.
enum {
  SBI_SUM = 1,         // compute the statistics once the image is in place
  SBI_SQSUM = 2,       // the same, with the square sums
  SBI_DERIV = 4,       // hold the derivative image of the thumbnail, not the thumbnail
  SBI_SIMILARITY = 8,  // map the region onto sbiAlignQuad by a similarity, not onto sbiInnerQuad
};

// The border ring as the strips top, left, right, bottom (1200 pixels, none twice), the inner
// square (1936 pixels), and the target's place in a perspective and in a similarity thumbnail.
extern const qor::Rect sbiBorderRects[4];
extern const qor::Rect sbiInnerRect;
extern const qor::Quad sbiFullQuad;
extern const qor::Quad sbiInnerQuad;
extern const qor::Quad sbiAlignQuad;

class SmallBlurryImage {
 public:
  SmallBlurryImage() = default;
  SmallBlurryImage(const SmallBlurryImage&) = default;
  SmallBlurryImage& operator=(const SmallBlurryImage&) = default;
  virtual ~SmallBlurryImage() = default;

  // The thumbnail of the region quad of an 8-bit grey frame: a nearest-sampled warp (pixels
  // mapped outside the frame are 0), then the 3 x 3 mean in place, then makeDeriv. patch, when
  // wanted, receives the blurred thumbnail; without SBI_DERIV img then shares it.
  void make(const qor::Mat& frame, const qor::Quad& quad, int flags, qor::OutArr patch = qor::noArray());
  // The whole image resized bilinearly to 56 x 56 (not blurred), then makeDeriv.
  void makeFromMat(const qor::Mat& image, int flags);
  // img := the derivative image of patch (SBI_DERIV) or patch itself (shared, not copied); then
  // compute(flags) when flags has SBI_SUM or SBI_SQSUM.
  void makeDeriv(const qor::Mat& patch, int flags);
  // Byte sum and, with SBI_SQSUM, square sum of img (int32 totals); sqSum 0.0 without it.
  virtual void compute(int flags);

  // The fraction of the footprint of a perspective thumbnail of quad (ring included, through the
  // similarity nearest to the perspective map) that lies inside a frame of frameSize.
  static double alignScore(const qor::Quad& quad, qor::Size frameSize);

  qor::Mat img;
  double sum = 0.0;
  double sqSum = 0.0;
};

// Statistics split by region: sum and sqSum cover the inner square, the border fields the ring.
class BorderImageStats : public SmallBlurryImage {
 public:
  void compute(int flags) override;

  double borderSum = 0.0;
  double borderSqSum = 0.0;
};

// dst (R x C, CV_8U with twice src's channels) holds, per element of the 8-bit src, the Scharr
// pair (dx, dy) stored as saturate((d >> 4) + 128); rows and columns reflect-101. Any other
// depth stops the process.
void calcSharrDeriv(const qor::Mat& src, qor::Mat& dst);

// Plain kernels over all bytes of two matrices of one element count and type (anything else
// stops the process); totals are 32-bit integers returned as double.
double calcSAD(const qor::Mat& img1, const qor::Mat& img2);
// offset is clamped to [-30, 30]; the sum of |a - b - offset|.
double calcZMSAD(const qor::Mat& img1, const qor::Mat& img2, int offset);
double calcCrossSum(const qor::Mat& img1, const qor::Mat& img2);
// Two-channel derivative images: the sum over pixels of the gradients' agreement, |cos| of their
// angle in 16.16 fixed point (1 where both are flat, 0 where one is), divided by 65536.
double calcEdgeScore(const qor::Mat& img1, const qor::Mat& img2);

// The operations of the region scores, applied to the candidate's part first and the
// reference's second; the template sums them over the region's parts and normalises.
struct SADOp {
  SADOp(const BorderImageStats&, const BorderImageStats&, int) {}
  double operator()(const qor::Mat& b, const qor::Mat& a) const { return calcSAD(b, a); }
  double result(double total, double scale) const { return total * scale; }
};

// The offset is the rounded mean difference of the region, candidate minus reference, from the
// stored sums (both objects made with SBI_SUM or SBI_SQSUM).
struct ZMSADOp {
  ZMSADOp(const BorderImageStats& a, const BorderImageStats& b, int region);
  double operator()(const qor::Mat& b, const qor::Mat& a) const { return calcZMSAD(b, a, offset); }
  double result(double total, double scale) const { return total * scale; }
  int offset;
};

// The mean squared difference per pixel from the stored square sums (objects made with
// SBI_SQSUM) and the cross sum.
struct CrossSumOp {
  CrossSumOp(const BorderImageStats& a, const BorderImageStats& b, int region);
  double operator()(const qor::Mat& b, const qor::Mat& a) const { return calcCrossSum(b, a); }
  double result(double total, double scale) const { return (sqSums - 2 * total) * scale; }
  double sqSums;
};

struct EdgeScoreOp {
  EdgeScoreOp(const BorderImageStats&, const BorderImageStats&, int) {}
  double operator()(const qor::Mat& b, const qor::Mat& a) const { return calcEdgeScore(b, a); }
  double result(double total, double scale) const { return 1 - total * scale; }
};

// a is the reference, b the candidate; region 0 scores the inner square, any other value the
// border ring (whose images must have one element count and type, else the process stops).
template <typename Op>
double calcBorderSum_(const BorderImageStats& a, const BorderImageStats& b, int region);
extern template double calcBorderSum_<SADOp>(const BorderImageStats&, const BorderImageStats&, int);
extern template double calcBorderSum_<ZMSADOp>(const BorderImageStats&, const BorderImageStats&, int);
extern template double calcBorderSum_<CrossSumOp>(const BorderImageStats&, const BorderImageStats&, int);
extern template double calcBorderSum_<EdgeScoreOp>(const BorderImageStats&, const BorderImageStats&, int);

inline double calcBorderSAD(const BorderImageStats& a, const BorderImageStats& b, int region) {
  return calcBorderSum_<SADOp>(a, b, region);
}
inline double calcBorderCrossSum(const BorderImageStats& a, const BorderImageStats& b, int region) {
  return calcBorderSum_<CrossSumOp>(a, b, region);
}
inline double calcBorderEdgeScore(const BorderImageStats& a, const BorderImageStats& b, int region) {
  return calcBorderSum_<EdgeScoreOp>(a, b, region);
}

// 1 - the mean edge agreement of two 56 x 56 derivative images over the inner square's outline:
// rows 6 and 50 over columns 6..49, columns 6 and 50 over rows 6..49.
double calcBorderScore(const qor::Mat& img1, const qor::Mat& img2);

// The mean absolute difference per pixel of two 56 x 56 thumbnails.
double sbiSAD(const SmallBlurryImage& a, const SmallBlurryImage& b);

}  // namespace kst
