// Small blurred images: the fixed geometry, making a thumbnail, its statistics, the footprint
// score, and the region scores over the inner square and the border ring.
#include "smallburryimage.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/calib3d/rigid.hpp"
#include "quv/core/transform.hpp"
#include "quv/imgproc/imgwarp.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/imgproc/smooth.hpp"
#include "smallburryimage_kernels.hpp"
#include "utils.hpp"

namespace kst {

// Order matters: the statistics take entries 0 and 3 as the full-width strips. Together 2 x 336 +
// 2 x 264 = 1200 pixels, the divisor of kRingScale.
const qor::Rect sbiBorderRects[4] = {qor::Rect(0, 0, 56, 6), qor::Rect(0, 6, 6, 44), qor::Rect(50, 6, 6, 44),
                                     qor::Rect(0, 50, 56, 6)};
const qor::Rect sbiInnerRect(6, 6, 44, 44);
const qor::Quad sbiFullQuad(0.f, 0.f, 56.f, 56.f);
const qor::Quad sbiInnerQuad(6.f, 6.f, 44.f, 44.f);
const qor::Quad sbiAlignQuad(8.f, 8.f, 40.f, 40.f);

namespace {

const double kInnerScale = 0.0005165289256198347;   // 1 / 1936
const double kRingScale = 0.0008333333333333334;    // 1 / 1200
const double kWholeScale = 0.00031887755102040814;  // 1 / 3136

// The four corners as a 4 x 1 CV_32FC2 header (no copy).
qor::Mat cornersOf(const qor::Quad& q) { return qor::Mat(4, 1, CV_32FC2, const_cast<qor::Point2f*>(q.p)); }

// The signed step loses nothing at thumbnail size: the largest square sum, 2 x 3136 x 255 x 255 =
// 407836800 for a derivative image, is below 2^31.
double asDouble(uint32_t total) { return double(int32_t(total)); }

}  // namespace

void SmallBlurryImage::make(const qor::Mat& frame, const qor::Quad& quad, int flags, qor::OutArr patch) {
  const bool similarity = (flags & SBI_SIMILARITY) != 0;
  const qor::Quad& ref = similarity ? sbiAlignQuad : sbiInnerQuad;
  const qor::Size size(SBI_SIZE, SBI_SIZE);
  // The warp writes into the patch, else into img's own buffer when that fits, else into a
  // buffer of its own.
  qor::Mat t;
  if (patch.needed()) {
    patch.create(size, CV_8UC1);
    t = patch.getMat();
  } else if (!(flags & SBI_DERIV)) {
    // Matrix copies share pixels, so when the buffer fits, the warp also overwrites what an
    // earlier copy of this object shows. With SBI_DERIV img holds two channels and cannot take the
    // grey warp.
    t = img;
  }
  if (similarity) {
    const qor::Mat M = qor::estimateRigidTransform(cornersOf(quad), cornersOf(ref), false, 0, 5.0);
    qor::warpAffine(frame, t, M, size, qor::INTER_NEAREST, qor::BORDER_CONSTANT, qor::Scalar(0));
  } else {
    const qor::Mat M = qor::getPerspectiveTransform(quad.p, ref.p);
    qor::warpPerspective(frame, t, M, size, qor::INTER_NEAREST, qor::BORDER_CONSTANT, qor::Scalar(0));
  }
  qor::boxFilter3x3(t, t, CV_8U, true, qor::BORDER_REFLECT_101);
  makeDeriv(t, flags);
}

// SBI_SIMILARITY has no effect here, and t is a fresh buffer, so the previous pixels of img stay
// intact for whoever shares them.
void SmallBlurryImage::makeFromMat(const qor::Mat& image, int flags) {
  qor::Mat t;
  qor::resize(image, t, qor::Size(SBI_SIZE, SBI_SIZE), 0, 0, qor::INTER_LINEAR);
  makeDeriv(t, flags);
}

void SmallBlurryImage::makeDeriv(const qor::Mat& patch, int flags) {
  if (flags & SBI_DERIV)
    kst::calcSharrDeriv(patch, img);
  else
    img = patch;
  // compute is virtual, so a BorderImageStats gets its split totals here. They describe img as it
  // now stands, derivative bytes included; without either flag the old totals remain.
  if (flags & (SBI_SUM | SBI_SQSUM)) compute(flags);
}

void SmallBlurryImage::compute(int flags) {
  const bool squares = (flags & SBI_SQSUM) != 0;
  const sbi::ByteSums s = sbi::byteSums(img, squares);
  sum = asDouble(s.sum);
  sqSum = squares ? asDouble(s.sqSum) : 0.0;
}

void BorderImageStats::compute(int flags) {
  // The left and right strips are short rows: they are taken as the band of rows 6..49 less the
  // inner square. Every total is an exact integer, so nothing depends on how they are grouped.
  const bool squares = (flags & SBI_SQSUM) != 0;
  const sbi::ByteSums top = sbi::byteSums(img(sbiBorderRects[0]), squares);
  const sbi::ByteSums band = sbi::byteSums(img(qor::Rect(0, 6, SBI_SIZE, 44)), squares);
  const sbi::ByteSums bottom = sbi::byteSums(img(sbiBorderRects[3]), squares);
  const sbi::ByteSums inner = sbi::byteSums(img(sbiInnerRect), squares);
  sum = asDouble(inner.sum);
  sqSum = squares ? asDouble(inner.sqSum) : 0.0;
  // The band contains the inner square, so the unsigned difference cannot wrap. With every byte
  // 100: 33600 + (246400 - 193600) + 33600 = 120000, which is 1200 x 100.
  borderSum = asDouble(top.sum) + asDouble(band.sum - inner.sum) + asDouble(bottom.sum);
  borderSqSum = squares ? asDouble(top.sqSum) + asDouble(band.sqSum - inner.sqSum) + asDouble(bottom.sqSum) : 0.0;
}

double SmallBlurryImage::alignScore(const qor::Quad& quad, qor::Size frameSize) {
  // Runs opposite to make, from thumbnail to frame, so that the full 56 x 56 square can be
  // projected into the frame.
  const qor::Mat M = qor::estimateRigidTransform(cornersOf(sbiInnerQuad), cornersOf(quad), false, 0, 5.0);
  qor::Quad q;
  // A header over q's own corners: transform writes its result straight into q, which already has
  // the output's size and type.
  qor::Mat mapped = cornersOf(q);
  qor::transform(cornersOf(sbiFullQuad), mapped, M);

  const qor::Rect box = quadBox(q);
  const int64_t x0 = box.x, y0 = box.y, w = box.width, h = box.height;
  if (w == 0 || h == 0) return 0.0;
  const int64_t W = frameSize.width, H = frameSize.height;
  const int64_t cx0 = x0 < 0 ? 0 : std::min(x0, W), cy0 = y0 < 0 ? 0 : std::min(y0, H);
  const int64_t ih = std::min(y0 + h, H) - cy0;
  const int64_t iw = std::max<int64_t>(std::min(x0 + w, W) - cx0, 0);
  const double clipped = ih > 0 && iw > 0 ? double(iw) * double(ih) : 0.0;
  const double area = triangleArea(q[0], q[1], q[2]) + triangleArea(q[2], q[3], q[0]);
  // The area cancels unless it is nearly zero, leaving the share of the bounding box inside the
  // frame. A 100 x 100 box at x = -10, otherwise inside, gives 9000 / 10000 = 0.9.
  return (area * clipped / std::max(double(w) * double(h), DBL_EPSILON)) / std::max(area, DBL_EPSILON);
}

// The sign must match the kernel call, which takes b first. Inner sums 193600 and 213000 give
// 10.02, so offset 10, and a pair 112, 100 then adds 2.
ZMSADOp::ZMSADOp(const BorderImageStats& a, const BorderImageStats& b, int region)
    : offset(region == 0 ? qor::roundHalfAway((b.sum - a.sum) * kInnerScale)
                         : qor::roundHalfAway((b.borderSum - a.borderSum) * kRingScale)) {}

// Expands (a - b)^2. For inner squares of all 100 and all 110: (42785600 - 2 x 21296000) / 1936 =
// 100.
CrossSumOp::CrossSumOp(const BorderImageStats& a, const BorderImageStats& b, int region)
    : sqSums(region == 0 ? a.sqSum + b.sqSum : a.borderSqSum + b.borderSqSum) {}

template <typename Op>
double calcBorderSum_(const BorderImageStats& a, const BorderImageStats& b, int region) {
  // One op serves the whole region, and result runs once on the grand total: its offset or square
  // sums cover all four strips, not a single one.
  const Op op(a, b, region);
  if (region == 0) return op.result(op(b.img(sbiInnerRect), a.img(sbiInnerRect)), kInnerScale);
  const qor::Mat& img1 = a.img;
  const qor::Mat& img2 = b.img;
  QOR_Invariant(img1.total() == img2.total() && img1.type() == img2.type());
  double total = 0.0;
  for (const qor::Rect& r : sbiBorderRects) total += op(img2(r), img1(r));
  return op.result(total, kRingScale);
}

// The header declares these instantiations extern, so a new operation needs a line in both places.
template double calcBorderSum_<SADOp>(const BorderImageStats&, const BorderImageStats&, int);
template double calcBorderSum_<ZMSADOp>(const BorderImageStats&, const BorderImageStats&, int);
template double calcBorderSum_<CrossSumOp>(const BorderImageStats&, const BorderImageStats&, int);
template double calcBorderSum_<EdgeScoreOp>(const BorderImageStats&, const BorderImageStats&, int);

// Reads only the images, so neither object needs its sums computed.
double sbiSAD(const SmallBlurryImage& a, const SmallBlurryImage& b) { return calcSAD(b.img, a.img) * kWholeScale; }

}  // namespace kst
