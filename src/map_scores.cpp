// The map's scores of image regions against keyframes, and the reference scores that turn them
// into ratios.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "map.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/base/numeric.hpp"

namespace kst {

namespace {

// Reference slots that measure 0 (a plain background scores no edge and no cross difference)
// are raised to these, so that no ratio divides by 0.
const double kEdgeFloor = 0.01, kCrossFloor = 1.0;

// The inner ratio only when the ring ratio is strictly greater.
inline double better(double ring, double inner) { return ring > inner ? inner : ring; }

// Region 0 is the inner area and region 1 the ring around it; REF_BOTH takes both, the other two
// modes one each.
inline bool scoresInner(int mode) { return mode == REF_BOTH || mode == REF_INNER; }
inline bool scoresRing(int mode) { return mode == REF_BOTH || mode == REF_RING; }

inline double zmsad(const BorderImageStats& a, const BorderImageStats& b, int region) {
  return calcBorderSum_<ZMSADOp>(a, b, region);
}

}  // namespace

// Hands out a copy made under the lock, so a caller divides by one consistent set even if the
// adder publishes rescaled scores meanwhile.
SbiScores QuadMap::refScores() const {
  std::lock_guard<std::mutex> lock(refLock_);
  return refScores_;
}

void QuadMap::publishRefScores(const SbiScores& r) {
  std::lock_guard<std::mutex> lock(refLock_);
  refScores_ = r;
}

// Picks the candidate with the lowest cost and returns its index, or -1 for none. Only the winner
// gets the dearer SAD and edge scores; the losers keep what a fresh SbiScores holds there, as do
// the slots of a region the mode leaves out.
int QuadMap::compareToKeyFrame(const qor::Mat& image, const qor::Quad* quads, int count,
                               qor::vector<SbiScores>& scores, bool outlineOnly) {
  QOR_Invariant(count >= 0 && count <= 3);
  scores.resize(size_t(count));
  if (count == 0) return -1;
  // The caller holds currentLock_ for reading.
  QOR_Invariant(current_);
  const KeyFrame& kf = *current_;
  const int mode = refMode();
  const double ringWeight = this->ringWeight();
  int best = 0;
  double bestCost = DBL_MAX;
  for (int i = 0; i < count; ++i) {
    SbiScores& r = scores[size_t(i)];
    r = SbiScores();
    // This also fills verifyPatch_[i].img, which makeDeriv reads below, so it has to come first.
    verifyDeriv_[i].make(image, quads[i], SBI_DERIV, verifyPatch_[i].img);
    r.outline = calcBorderScore(kf.derivPatch.img, verifyDeriv_[i].img);
    double cost = r.outline;
    if (!outlineOnly) {
      // Outline 0.02, zmsad0 3, zmsad1 4 and ring weight 0.5 cost 1 + 3 + 2 = 6. The weight comes
      // from updateStatistics and shrinks when the ring usually differs more than the inner area.
      cost = 50.0 * r.outline;
      verifyPatch_[i].makeDeriv(verifyPatch_[i].img, SBI_SUM);
      if (scoresInner(mode)) {
        r.zmsad0 = zmsad(kf.blurPatch, verifyPatch_[i], 0);
        cost += r.zmsad0;
      }
      if (scoresRing(mode)) {
        r.zmsad1 = zmsad(kf.blurPatch, verifyPatch_[i], 1);
        cost += r.zmsad1 * ringWeight;
      }
    }
    // The first candidate stands when no cost is a number below the largest double.
    if (cost < bestCost) {
      bestCost = cost;
      best = i;
    }
  }

  SbiScores& r = scores[size_t(best)];
  // The outline alone chose the winner, so its sums and ZMSAD scores are still to be made; the
  // others never need them.
  if (outlineOnly) {
    verifyPatch_[best].makeDeriv(verifyPatch_[best].img, SBI_SUM);
    if (scoresInner(mode)) r.zmsad0 = zmsad(kf.blurPatch, verifyPatch_[best], 0);
    if (scoresRing(mode)) r.zmsad1 = zmsad(kf.blurPatch, verifyPatch_[best], 1);
  }
  if (scoresInner(mode)) {
    r.sad0 = calcBorderSAD(kf.derivPatch, verifyDeriv_[best], 0);
    r.edge0 = calcBorderEdgeScore(kf.derivPatch, verifyDeriv_[best], 0);
  }
  if (scoresRing(mode)) {
    r.sad1 = calcBorderSAD(kf.derivPatch, verifyDeriv_[best], 1);
    r.edge1 = calcBorderEdgeScore(kf.derivPatch, verifyDeriv_[best], 1);
  }
  return best;
}

// Gives the raw edge scores of both regions, with 1.0 for one the mode skips. It leaves its images
// in slot 0, where scoreCurrentBorder finds them.
void QuadMap::scoreCurrent(const qor::Mat& image, const qor::Quad& quad, double& s0, double& s1) {
  const KeyFramePtr kf = currentKeyFrame();
  QOR_Invariant(kf);
  verifyDeriv_[0].make(image, quad, SBI_DERIV, verifyPatch_[0].img);
  const int mode = refMode();
  s0 = scoresInner(mode) ? calcBorderEdgeScore(kf->derivPatch, verifyDeriv_[0], 0) : 1.0;
  s1 = scoresRing(mode) ? calcBorderEdgeScore(kf->derivPatch, verifyDeriv_[0], 1) : 1.0;
}

// Scores what slot 0 already holds, so scoreCurrent or compareToKeyFrame must have filled it for
// the same view. The edge and outline slots of the result are not set here.
SbiScores QuadMap::scoreCurrentBorder() {
  const KeyFramePtr kf = currentKeyFrame();
  QOR_Invariant(kf);
  SbiScores r;
  verifyPatch_[0].makeDeriv(verifyPatch_[0].img, SBI_SUM);
  const int mode = refMode();
  if (scoresInner(mode)) {
    r.zmsad0 = zmsad(kf->blurPatch, verifyPatch_[0], 0);
    r.sad0 = calcBorderSAD(kf->derivPatch, verifyDeriv_[0], 0);
  }
  if (scoresRing(mode)) {
    r.zmsad1 = zmsad(kf->blurPatch, verifyPatch_[0], 1);
    r.sad1 = calcBorderSAD(kf->derivPatch, verifyDeriv_[0], 1);
  }
  return r;
}

// Each of these forms takes its own snapshot of the reference scores; use the static forms with
// one snapshot when several ratios must agree.
double QuadMap::ratioA(double x, double y) const { return ratioA(refScores(), x, y); }
double QuadMap::ratioB(const SbiScores& r) const { return ratioB(refScores(), r); }
double QuadMap::ratioC(const SbiScores& r) const { return ratioC(refScores(), r); }

// x is the inner edge score and y the ring's. With both references at 0.25, x = 0.2 and a skipped
// ring at 1.0 give 0.8 and 4, so 0.8 is returned. A ring ratio that is not a number is kept, while
// such an inner ratio is passed over.
double QuadMap::ratioA(const SbiScores& R, double x, double y) { return better(y / R.edge1, x / R.edge0); }

// The smallest of six ratios, so one good measure in one region is enough. ZMSAD and outline take
// no part. The ring's SAD ratio starts the search: if it is not a number it stays the result,
// while later ones of that kind are ignored.
double QuadMap::ratioB(const SbiScores& R, const SbiScores& r) {
  const double ratio[6] = {r.sad1 / R.sad1,     r.sad0 / R.sad0,   r.cross0 / R.cross0,
                           r.cross1 / R.cross1, r.edge0 / R.edge0, r.edge1 / R.edge1};
  double m = ratio[0];
  for (int i = 1; i < 6; ++i) m = better(m, ratio[i]);
  return m;
}

// Stricter than ratioB: a region counts by its worse measure, and the better region wins. Ring
// ratios 0.8 and 1.6 with inner ratios 1.2 and 1.1 give min(1.6, 1.2) = 1.2.
double QuadMap::ratioC(const SbiScores& R, const SbiScores& r) {
  return std::min(std::max(r.zmsad1 / R.zmsad1, r.sad1 / R.sad1), std::max(r.zmsad0 / R.zmsad0, r.sad0 / R.sad0));
}

// The region is chosen per measure, so zmsad may come from the ring while edge comes from the
// inner area.
SbiRatios QuadMap::ratios(const SbiScores& r) const {
  const SbiScores R = refScores();
  SbiRatios out;
  out.zmsad = better(r.zmsad1 / R.zmsad1, r.zmsad0 / R.zmsad0);
  out.sad = better(r.sad1 / R.sad1, r.sad0 / R.sad0);
  out.cross = better(r.cross1 / R.cross1, r.cross0 / R.cross0);
  out.edge = better(r.edge1 / R.edge1, r.edge0 / R.edge0);
  return out;
}

// Leaves the candidate's images in candDeriv_ and candPatch_, so checkNewKeyFrame can score a
// second keyframe with compareImages alone and pass candPatch_ on to the statistics.
void QuadMap::buildImageSet(const qor::Mat& image, const qor::Quad& quad, const KeyFramePtr& kf, SbiScores& r) {
  qor::Mat patch;
  candDeriv_.make(image, quad, SBI_DERIV | SBI_SQSUM, patch);
  candPatch_.makeDeriv(patch, SBI_SUM);
  compareImages(kf, r);
}

// Needs the images of a preceding buildImageSet. Both regions are scored whatever the reference
// mode, and every slot of r that the ratios use is overwritten.
void QuadMap::compareImages(const KeyFramePtr& kf, SbiScores& r) {
  double* slot[2][4] = {{&r.zmsad0, &r.cross0, &r.sad0, &r.edge0}, {&r.zmsad1, &r.cross1, &r.sad1, &r.edge1}};
  for (int g = 0; g < 2; ++g) {
    *slot[g][0] = zmsad(kf->blurPatch, candPatch_, g);
    *slot[g][1] = calcBorderCrossSum(kf->derivPatch, candDeriv_, g);
    *slot[g][2] = calcBorderSAD(kf->derivPatch, candDeriv_, g);
    *slot[g][3] = calcBorderEdgeScore(kf->derivPatch, candDeriv_, g);
  }
  r.outline = calcBorderScore(kf->derivPatch.img, candDeriv_.img);
}

// Moves the corners at random, but by a fixed total: the eight coordinate offsets together have
// length step, 1/48 of the perimeter. A mean side of 120 gives step 10, or 5 per corner in the
// root mean square.
void QuadMap::shiftedQuads(const qor::Quad& quad, qor::Quad out[kReferenceShifts]) {
  // The perimeter: four mean sides, exactly.
  const double step = 4.0 * meanSide(quad) * 0.020833333333333332;
  qor::RNG& rng = qor::theRNG();
  for (int k = 0; k < kReferenceShifts; ++k) {
    // Eight uniform values in [-0.5, 0.5], redrawn while their squared length is below 0.25.
    float u[8];
    double len2;
    // The redraw keeps the divisor below at 0.5 or more, so f is at most twice step.
    do {
      len2 = 0;
      for (float& v : u) {
        v = float(rng.next()) * 2.3283064e-10f - 0.5f;
        len2 += double(v) * double(v);
      }
    } while (len2 < 0.25);
    const float f = float(step / std::sqrt(len2));
    for (int i = 0; i < 4; ++i) out[k][i] = qor::Point2f(quad[i].x + f * u[2 * i], quad[i].y + f * u[2 * i + 1]);
  }
}

// Bounds the means so they can serve as divisors; for ZMSAD and SAD that takes a positive
// score_min. The cross scores are capped at the square of hi: with hi 20, a mean of 500 becomes
// 400. A mean that is not a number passes through clamp but becomes the floor in atLeast.
SbiScores QuadMap::referenceFromMean(const SbiScores& mean) {
  const double lo = opt.map.score_min, hi = opt.map.score_max;
  // At or above hi becomes hi, below lo becomes lo.
  const auto clamp = [&](double v) { return v >= hi ? hi : v < lo ? lo : v; };
  const auto atLeast = [](double v, double floor) { return v >= floor ? v : floor; };
  SbiScores R;
  R.zmsad0 = clamp(mean.zmsad0);
  R.sad0 = clamp(mean.sad0);
  R.cross0 = atLeast(std::min(mean.cross0, hi * hi), kCrossFloor);
  R.edge0 = atLeast(mean.edge0, kEdgeFloor);
  R.zmsad1 = clamp(mean.zmsad1);
  R.sad1 = clamp(mean.sad1);
  R.cross1 = atLeast(std::min(mean.cross1, hi * hi), kCrossFloor);
  R.edge1 = atLeast(mean.edge1, kEdgeFloor);
  R.outline = mean.outline;
  return R;
}

// Measures how much reference_ differs from slightly misplaced views, so that a ratio of 1 means
// about that much difference. It overwrites the candidate images the adder works with, so no
// candidate may be judged meanwhile.
void QuadMap::initScores(const qor::Mat& image, const qor::Quad& quad) {
  QOR_Invariant(reference_);
  qor::Quad shifted[kReferenceShifts];
  shiftedQuads(quad, shifted);
  SbiScores sum;
  // The order here must match that of v below, since the two are paired by index.
  double* total[9] = {&sum.zmsad0, &sum.sad0, &sum.cross0, &sum.edge0, &sum.zmsad1,
                      &sum.sad1,   &sum.cross1, &sum.edge1, &sum.outline};
  for (double* t : total) *t = 0;
  for (const qor::Quad& q : shifted) {
    SbiScores r;
    buildImageSet(image, q, reference_, r);
    const double v[9] = {r.zmsad0, r.sad0, r.cross0, r.edge0, r.zmsad1, r.sad1, r.cross1, r.edge1, r.outline};
    for (int k = 0; k < 9; ++k) *total[k] += v[k];
  }
  for (double* t : total) *t *= 1.0 / kReferenceShifts;
  const SbiScores R = referenceFromMean(sum);
  publishRefScores(R);
  // The unscaled copy stays as the base from which updateReferenceMode derives each rescaled set.
  baseScores_ = R;
}

}  // namespace kst
