// The quadrilateral locator: the ROI images, the colour test of the first frame, the line fit and
// the two snakes, and the refinement of tracked frames.
#include "quadlocator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "parameters.hpp"
#include "platform/neon.h"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/drawing.hpp"
#include "quv/imgproc/histogram.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/imgproc/shapes.hpp"
#include "utils.hpp"
#include "utils_cvt.hpp"

namespace kst {

namespace {

// Records the failure and returns false from the enclosing function, so it fits only functions
// returning bool. The do-while wrapper makes it a single statement, usable after an unbraced if.
#define KST_Reject(...)                                                                 \
  do {                                                                                  \
    ::qor::error(::qor::ERR_OPERATION_FAILED, QOR_FUNC, __FILE__, __LINE__, __VA_ARGS__); \
    return false;                                                                       \
  } while (0)

// Each corner moved by d along its ray from c (inward for a negative d), rounded.
void shiftCorners(const qor::Quad& quad, qor::Point2f c, float d, qor::Point out[4]) {
  for (int i = 0; i < 4; ++i) {
    const double vx = double(quad[i].x) - c.x, vy = double(quad[i].y) - c.y;
    // The divisor is at least 1, so a corner lying on c does not divide by zero. A corner nearer
    // to c than one pixel moves by less than d.
    const double k = d / std::max(std::sqrt(vx * vx + vy * vy), 1.0);
    out[i] = roundPoint(qor::Point2f(float(quad[i].x + vx * k), float(quad[i].y + vy * k)));
  }
}

void fillQuad(qor::Mat& img, const qor::Point pts[4], int value) {
  qor::fillConvexPoly(img, pts, 4, qor::Scalar(value), 8, 0);
}

}  // namespace

QuadLocator::QuadLocator()
    : sideResults_{0, 0, 0, 0},
      greyMean_(0),
      greyDeviation_(0),
      lowContrast_(false),
      weakSides_(0),
      scale_(1.f),
      roiQuad_(0, 0, 0, 0),
      colourSimilarity_(0) {}

// A result of exactly 0, the initial value, counts neither as near here nor as lost in
// anySideLost.
bool QuadLocator::anySideNear() const {
  for (double r : sideResults_)
    if (r > 0 && r < 8) return true;
  return false;
}

bool QuadLocator::anySideLost() const {
  for (double r : sideResults_)
    if (r < 0) return true;
  return false;
}

// For a short side of 720 the 3 percent share gives 22, which the lower bound max(24, 20) raises
// to 24; the upper bound there is max(72, 100) = 100.
int QuadLocator::searchRange(int width, int height) {
  const int m = std::min(width, height);
  const int r = qor::roundHalfAway(m * opt.locator.search_ratio);
  const int lo = std::max(m / 30, int(opt.locator.search_min));
  const int hi = std::max(m / 10, int(opt.locator.search_max));
  return r < lo ? lo : std::min(r, hi);
}

int QuadLocator::profileStep(int level) {
  if (level <= 3) return 1;
  if (level <= 6) return 2;
  if (level <= 9) return 3;
  return -1;
}

// One strong piece of line-fit evidence is enough by itself. Otherwise a side whose signed mean is
// near zero while its deviations are large is refused, and the smaller the mean, the less
// deviation it takes.
bool QuadLocator::isClearSide(const SideEvidence& evidence, const QuadSnake::LineInfo& info) {
  if (evidence.likelihoodContrast > 50 || evidence.coverage > 50 || evidence.greyContrast > 80) return true;
  const int m = std::abs(info.signedMean), ds = info.signedDev, da = info.absDev;
  if (m <= 9 && ds > 30 && da > 18) return false;
  if (m <= 4 && ds > 17 && da > 11) return false;
  if (m <= 1 && ds > 12 && da > 9) return false;
  // Middling contrast must also stand out from its spread: contrast 20 passes with spread 16
  // (19.2) but not 17 (20.4), and contrast 14 passes with spread 9 (13.5) but not 10 (15).
  const int c = info.contrast;
  if (c >= 26) return true;
  if (c >= 16) return c > 1.2 * info.spread;
  if (c >= 12) return c > 1.5 * info.spread;
  return false;
}

int QuadLocator::weakSideCount(const QuadSnake::BoundaryModel& model) {
  int n = 0;
  // The bound of 30 lies above the 26 that isClearSide accepts outright, so a side can be clear
  // and still count as weak.
  for (const QuadSnake::LineInfo& info : model.infos) n += info.contrast < 30;
  return n;
}

// The flat test comes first, so a flat share of 0.9 with similarity 0.97 keeps the region, while
// the same similarity on a textured region rejects it. Flat with similarity 0.6 falls through to
// Adjust, with lowContrast already set. The flag is only ever raised here, never cleared.
QuadLocator::RegionChoice QuadLocator::chooseRegion(double flatShare, double similarity, bool& lowContrast) {
  if (flatShare > 0.85) {
    lowContrast = true;
    if (similarity > 0.65) return RegionChoice::Keep;
  }
  if (similarity > 0.96) return RegionChoice::Reject;
  if (similarity > 0.85) return RegionChoice::Keep;
  return RegionChoice::Adjust;
}

// Scales the corners about the centre of rect and carries them to the centre of adjusted. If x 10
// to 110 becomes 20 to 100, both centres are 60 and a corner at 10 moves to 60 - 50 * 0.8 = 20. An
// empty rect would divide by zero, so quad is then left alone.
bool QuadLocator::moveByRect(qor::Quad& quad, const qor::Rect& rect, const qor::Rect& adjusted) {
  if (rect.width == 0 || rect.height == 0) return false;
  const int cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
  const int ax = adjusted.x + adjusted.width / 2, ay = adjusted.y + adjusted.height / 2;
  for (int i = 0; i < 4; ++i) {
    quad[i].x = float(ax) + (quad[i].x - float(cx)) * float(adjusted.width) / float(rect.width);
    quad[i].y = float(ay) + (quad[i].y - float(cy)) * float(adjusted.height) / float(rect.height);
  }
  return true;
}

// Prefers the snake's result and falls back to the quad from before it. fellBack tells the caller
// that models built on the snake's sides no longer match quad.
bool QuadLocator::chooseLocated(qor::Quad& quad, const qor::Quad& beforeSnake, bool& fellBack) {
  fellBack = false;
  if (isQuadValid(quad, 20, 6, 2)) return true;
  if (!isQuadValid(beforeSnake, 20, 6, 2)) return false;
  quad = beforeSnake;
  fellBack = true;
  return true;
}

// Counts the pixels under a nonzero mask, and among them the flat ones, which differ by at most 7
// from both the left and the upper neighbour. A pixel of 100 with neighbours 107 and 93 is flat;
// with 92 it is not.
void QuadLocator::countFlat(const qor::Mat& grey, const qor::Mat& mask, int& inner, int& flat) {
  QOR_Invariant(grey.type() == CV_8UC1 && mask.type() == CV_8UC1 && grey.rows == mask.rows &&
                grey.cols == mask.cols);
  // Row 0 and column 0 have no upper or left neighbour: they are not counted.
  const int cols = grey.cols;
  const uint8x16_t seven = vdupq_n_u8(7);
  uint32x4_t accIn = vdupq_n_u32(0), accFlat = vdupq_n_u32(0);
  int tailIn = 0, tailFlat = 0;
  for (int y = 1; y < grey.rows; ++y) {
    const qor::uchar* up = grey.ptr<qor::uchar>(y - 1);
    const qor::uchar* row = grey.ptr<qor::uchar>(y);
    const qor::uchar* m = mask.ptr<qor::uchar>(y);
    // Each 16-bit lane gains at most 2 per block, so a row of up to 16383 pixels fits.
    uint16x8_t rowIn = vdupq_n_u16(0), rowFlat = vdupq_n_u16(0);
    int x = 1;
    for (; x + 16 <= cols; x += 16) {
      const uint8x16_t c = vld1q_u8(row + x);
      // Any nonzero mask byte becomes 0xFF, so the shift by 7 below turns each lane into exactly 1
      // or 0, whatever value the mask was filled with.
      const uint8x16_t in = vtstq_u8(vld1q_u8(m + x), vld1q_u8(m + x));
      const uint8x16_t f = vandq_u8(vcleq_u8(vabdq_u8(c, vld1q_u8(row + x - 1)), seven),
                                    vcleq_u8(vabdq_u8(c, vld1q_u8(up + x)), seven));
      rowIn = vpadalq_u8(rowIn, vshrq_n_u8(in, 7));
      rowFlat = vpadalq_u8(rowFlat, vshrq_n_u8(vandq_u8(f, in), 7));
    }
    // Folded into 32 bits after every row, so the 16-bit lanes start again from zero.
    accIn = vpadalq_u16(accIn, rowIn);
    accFlat = vpadalq_u16(accFlat, rowFlat);
    for (; x < cols; ++x) {
      if (!m[x]) continue;
      ++tailIn;
      tailFlat += std::abs(row[x] - row[x - 1]) <= 7 && std::abs(row[x] - up[x]) <= 7;
    }
  }
  const uint64x2_t in2 = vpaddlq_u32(accIn), flat2 = vpaddlq_u32(accFlat);
  inner = int(vgetq_lane_u64(in2, 0) + vgetq_lane_u64(in2, 1)) + tailIn;
  flat = int(vgetq_lane_u64(flat2, 0) + vgetq_lane_u64(flat2, 1)) + tailFlat;
}

bool QuadLocator::prepareImages(const qor::FourccBuffer& frame, const qor::Mat& grey, const qor::Quad& quad,
                                int workSide, bool withColour, int margin720) {
  QOR_Invariant(grey.type() == CV_8UC1 && grey.cols == frame.width && grey.rows == frame.height);
  const qor::Rect bounds = quadBox(quad);
  // margin720 is the margin for a short side of 720 and scales with the frame: 120 becomes 180 at
  // 1080.
  const int margin = std::min(frame.width, frame.height) * margin720 / 720;
  qor::Rect box = expandROI(bounds, frame.width, frame.height, margin);
  if (!alignROIToFormat(frame.fmt, box)) return false;
  if (box.width <= 0 || box.height <= 0) return false;
  // Brings the mean side down to workSide but never enlarges: an 800 by 480 box with workSide 320
  // gives 640 / 1280 = 0.5.
  float scale = std::min(float(2 * workSide) / float(box.width + box.height), 1.f);
  const qor::Size size = roundWorkingSize(box, scale);
  // A box far thinner than it is long can round to no working pixels at all.
  if (size.width <= 0 || size.height <= 0) return false;
  QOR_Invariant(box.x >= 0 && box.y >= 0 && box.x + box.width <= frame.width && box.y + box.height <= frame.height);

  qor::resize(grey(box), roiPlane_, size, 0, 0, qor::INTER_LINEAR);
  if (withColour)
    qor::cvtToBGR(qor::FourccBuffer(frame, box), roiColour_, size);
  else
    roiColour_.release();
  // Set together and only after every check has passed. Later mapping between frame and region
  // uses roi_ and scale_, so they must describe the same crop as roiPlane_.
  roi_ = box;
  scale_ = scale;
  workSize_ = size;
  roiQuad_ = mapQuadToRoi(quad, qor::Point(box.x, box.y), scale);
  return true;
}

bool QuadLocator::adjustInitialRegion() {
  const qor::Quad& q = roiQuad_;
  const qor::Point2f c = cornerMean(q);
  const float e = float(meanSide(q));
  const float h = float(workSize_.width + workSize_.height) / 2.f;
  // With a mean side of 200 in a working size averaging 320, the inner quad shrinks by 16 and the
  // outer one grows by min(20, 54) = 20. The negated comparisons also replace a NaN by the
  // fallback value.
  float dIn = std::min(0.08f * e, 30.f);
  if (!(dIn >= 8.f)) dIn = 8.f;
  float dOut = 0.45f * (h - e);
  if (!(dOut > 0.f)) dOut = 0.f;
  dOut = std::min(1.25f * dIn, dOut);

  qor::Point innerPts[4], outerPts[4];
  shiftCorners(q, c, -dIn, innerPts);
  shiftCorners(q, c, dOut, outerPts);
  qor::Mat inner = qor::Mat::zeros(workSize_, CV_8UC1);
  fillQuad(inner, innerPts, 255);
  // The outer mask is the complement of the enlarged quad. The band between the two quads enters
  // neither histogram, so pixels close to the guessed border do not blur the comparison.
  qor::Mat outer(workSize_, CV_8UC1);
  outer = qor::Scalar(1);
  fillQuad(outer, outerPts, 0);

  int nIn, nFlat;
  countFlat(roiPlane_, inner, nIn, nFlat);
  // An inner quad without any counted pixel yields 0 and so never passes as flat.
  const double f = nIn > 0 ? double(nFlat) / nIn : 0.0;

  qor::Mat histIn, histOut;
  qor::calcColorHist(roiColour_, histIn, inner, true, true);
  qor::calcColorHist(roiColour_, histOut, outer, true, true);
  colourSimilarity_ = qor::compareColorHist(histIn, histOut);

  // Reject and Keep both release the likelihood image, because find hands it to the line fitter
  // and one from an earlier call would describe another region.
  switch (chooseRegion(f, colourSimilarity_, lowContrast_)) {
    case RegionChoice::Reject:
      likelihood_.release();
      KST_Reject("rejected as foreground and background are similar");
    case RegionChoice::Keep:
      likelihood_.release();
      return true;
    case RegionChoice::Adjust:
      break;
  }
  qor::backProjectColorHist(histIn, histOut, roiColour_, likelihood_);
  qor::Point2f mids[4];
  for (int i = 0; i < 4; ++i)
    mids[i] = qor::Point2f((q[i].x + q[(i + 1) & 3].x) / 2.f, (q[i].y + q[(i + 1) & 3].y) / 2.f);
  // For an upright rectangle the side midpoints span the same extent as the corners; for a tilted
  // quad they span a tighter box.
  const qor::Rect rect = qor::boundingRect(qor::Mat(4, 1, CV_32FC2, mids));
  qor::Rect adjusted = rect;
  // The last argument rises with the similarity: 0.5 gives 12 + 128 = 140. roiQuad_ changes only
  // when an adjusted rectangle was found, and find starts its line fit from it.
  if (adjustRectByProjection(likelihood_, adjusted, 110, qor::roundHalfAway(24 * colourSimilarity_) + 128))
    moveByRect(roiQuad_, rect, adjusted);
  return true;
}

void QuadLocator::maskedHistogram(const qor::Mat& img, const qor::Mat& mask, int hist[256]) {
  QOR_Invariant(img.type() == CV_8UC1 && mask.type() == CV_8UC1 && img.rows == mask.rows && img.cols == mask.cols);
  std::fill(hist, hist + 256, 0);
  const int end = img.cols;
  for (int y = 0; y < img.rows; ++y) {
    const qor::uchar* p = img.ptr<qor::uchar>(y);
    const qor::uchar* m = mask.ptr<qor::uchar>(y);
    int x = 0;
    // Blocks of 16 mask bytes that are all clear are skipped, all set counted without tests.
    for (; x + 16 <= end; x += 16) {
      const uint8x16_t v = vld1q_u8(m + x);
      // The OR of both halves is zero only if all 16 mask bytes are, and their AND is all ones
      // only if every byte is 255. Other nonzero values take the per-pixel path and are counted
      // just the same.
      const uint64_t any = vget_lane_u64(vreinterpret_u64_u8(vorr_u8(vget_low_u8(v), vget_high_u8(v))), 0);
      const uint64_t all = vget_lane_u64(vreinterpret_u64_u8(vand_u8(vget_low_u8(v), vget_high_u8(v))), 0);
      if (!any) continue;
      if (all == ~uint64_t(0)) {
        for (int k = 0; k < 16; ++k) ++hist[p[x + k]];
      } else {
        for (int k = 0; k < 16; ++k)
          if (m[x + k]) ++hist[p[x + k]];
      }
    }
    for (; x < end; ++x)
      if (m[x]) ++hist[p[x]];
  }
}

// Takes quad in frame coordinates and relies on roi_, scale_ and roiPlane_ from the last
// prepareImages. It overwrites the low-contrast flag, so after a successful find the flag reflects
// the located area rather than the choice made in chooseRegion.
void QuadLocator::measureGrey(const qor::Quad& quad) {
  const qor::Quad q = mapQuadToRoi(quad, qor::Point(roi_.x, roi_.y), scale_);
  qor::Point pts[4];
  for (int i = 0; i < 4; ++i) pts[i] = roundPoint(q[i]);
  qor::Mat mask = qor::Mat::zeros(roiPlane_.size(), CV_8UC1);
  fillQuad(mask, pts, 255);
  int hist[256];
  maskedHistogram(roiPlane_, mask, hist);
  calcHistMeanDeviation(hist, greyMean_, greyDeviation_, nullptr);
  lowContrast_ = greyDeviation_ < 12;
}

bool QuadLocator::find(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad) {
  if (!prepareImages(frame, grey, quad, opt.locator.work_side, true, 120)) {
    // An unsupported format has recorded its own failure.
    if (!qor::pendingError()) KST_Reject("empty input region");
    return false;
  }
  if (!adjustInitialRegion()) return false;

  const int range = searchRange(frame.width, frame.height);
  qor::Quad q = roiQuad_;
  SideEvidence evidence[4];
  {
    QuadLineFitter fitter;
    fitter.fit(roiPlane_, likelihood_, q, range, evidence);
    // All four sides have to move onto an edge; three are not enough.
    if (fitter.movedSides_ < 4) KST_Reject("rejected as too less detected edges (%d)", fitter.movedSides_);
  }

  // Sides first, then the channel choice on the refined sides; the weak and clear counts below
  // read the resulting models in snakeB_.bmodel.
  snakeB_.refineOnce(roiPlane_, q, 3, 3, sideResults_);
  snakeB_.chooseBestChannel(roiColour_, roiPlane_, q, 3);
  weakSides_ = weakSideCount(snakeB_.bmodel);
  int clear = 0;
  // Each side is judged from two sources, the line fit's evidence and the snake's line
  // measurements of the same index.
  for (int i = 0; i < 4; ++i) clear += isClearSide(evidence[i], snakeB_.bmodel.infos[i]);
  if (clear < 4) KST_Reject("rejected as too less clear edges (%d)", clear);

  // Back to frame coordinates, since the second snake works on the full-size grey image. This copy
  // is kept as the fallback in case that snake spoils the shape.
  const qor::Quad beforeSnake = mapQuadFromRoi(q, qor::Point(roi_.x, roi_.y), scale_);
  qor::Quad located = beforeSnake;
  const int m = std::min(frame.width, frame.height);
  // The third argument follows the frame size: 6 for a short side of 720, 9 for 1080, and 15 from
  // 1800 upwards.
  snakeA_.refineOnce(grey, located, std::min(m / 120, 15), 6, nullptr);
  snakeA_.chooseBestChannel(qor::Mat(), grey, located, 6);
  // Parallel neighbours give a (0, 0) corner and a side can collapse: neither may start a target.
  bool fellBack;
  if (!chooseLocated(located, beforeSnake, fellBack)) KST_Reject("rejected as invalid located region");
  // Snake A's models are to describe the sides returned.
  if (fellBack) snakeA_.chooseBestChannel(qor::Mat(), grey, located, 6);

  // The caller's quad is written only after every test has passed, so a rejected find leaves it as
  // it was.
  measureGrey(located);
  quad = located;
  return true;
}

bool QuadLocator::refineSides(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad, int level,
                              bool reinit) {
  // Colour is converted only if the current model of snakeB_ uses it; otherwise roiColour_ is
  // empty, and on reinit the channel choice then gets no colour image. On failure quad is
  // unchanged.
  if (!prepareImages(frame, grey, quad, 192, snakeB_.bmodel.needBGR, 60)) return false;
  qor::Quad q = roiQuad_;
  if (!reinit) {
    // Normal tracking refines against the existing models. The reinit branch instead fits afresh
    // and rebuilds them, as find does.
    snakeB_.refine(roiColour_, roiPlane_, q, level, 3, profileStep(level), true, sideResults_);
  } else {
    snakeB_.refineOnce(roiPlane_, q, 3, 3, sideResults_);
    snakeB_.chooseBestChannel(roiColour_, roiPlane_, q, 3);
  }
  quad = mapQuadFromRoi(q, qor::Point(roi_.x, roi_.y), scale_);
  return true;
}

void QuadLocator::refineOnFrame(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad, bool reinit) {
  QOR_Invariant(grey.type() == CV_8UC1 && grey.cols == frame.width && grey.rows == frame.height);
  const int m = std::min(frame.width, frame.height);
  // scale_ comes from the last prepareImages, so this belongs after refineSides on the same frame.
  // Below 0.95 the region was shrunk, and a pass on the full-size image can recover precision.
  // Nearer to 1 that pass is left out, and without reinit nothing is done at all.
  if (scale_ < 0.95) {
    if (!reinit) {
      snakeA_.refine(qor::Mat(), grey, quad, 4, 5, -1, false, nullptr);
      return;
    }
    snakeA_.refineOnce(grey, quad, std::min(m / 180, 15), 6, nullptr);
  } else if (!reinit) {
    return;
  }
  // Reached on every reinit, whether or not the sides were refined above, so that the models of
  // snakeA_ match the quad the caller goes on with.
  snakeA_.chooseBestChannel(qor::Mat(), grey, quad, 6);
}

}  // namespace kst
