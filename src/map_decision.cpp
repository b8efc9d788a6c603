// Whether a candidate frame is worth a keyframe: it must still look like the target's reference
// and must not merely repeat the stored keyframe most like it. Runs on the adder.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "map.hpp"
#include "quv/base/error.hpp"
#include "utils.hpp"

namespace kst {

namespace {

inline double bestOfOthers(const SbiRatios& x) { return std::min(x.sad, std::min(x.cross, x.edge)); }

// The candidate shows what K shows, as K shows it.
inline bool repeats(const QuadMap::Novelty& n) { return n.q < 0.6 && n.shp < 0.1 && n.scl < 0.04; }
inline bool closeToK(const QuadMap::Novelty& n) { return n.xK.zmsad < 0.5 && bestOfOthers(n.xK) < 0.45; }

}  // namespace

KeyFramePtr QuadMap::matchAll(const SmallBlurryImage& patch, const qor::Quad& quad, double& best) const {
  const double e = meanSide(quad);
  best = 100000.0;
  KeyFramePtr found;
  // Only keyframes of nearly the candidate's scale compare by appearance.
  for (const KeyFramePtr& kf : keyframes_) {
    if (!(std::fabs(1 - e * kf->invMeanEdge) < 0.25)) continue;
    const double d = sbiSAD(kf->simPatch, patch);
    if (d < best) {
      best = d;
      found = kf;
    }
  }
  if (found) return found;
  for (const KeyFramePtr& kf : keyframes_) {
    const double d = std::fabs(1 - e * kf->invMeanEdge);
    if (d < best) {
      best = d;
      found = kf;
    }
  }
  return found;
}

bool QuadMap::nearReference(const Novelty& n) {
  const double d = n.d, z = n.z;
  return (d < 0.56 && z < 1.0 && n.xR.edge < 0.75 + 1.5 * n.s) || ((d < 0.55 || z < 0.55) && d + z < 1.2) ||
         d < 0.45 || (z > 0.85 && d < 0.5 && z < 2.0) || (z > 0.85 && d < 0.6 && z + 10 * d < 6.2) ||
         (z > 0.85 && d < 0.75 && z > 1.1) || (z > 0.85 && d < 0.73 && z > 0.95) ||
         (z > 0.85 && d < 0.75 && d - 0.5 * z < 0.23);
}

bool QuadMap::worthAdding(const Novelty& n, bool near) {
  if (near) {
    if (n.v >= 22.0) return true;
    if (!repeats(n)) return true;
    return !closeToK(n);
  }
  if (n.v < 22.0 && repeats(n) && closeToK(n)) return false;
  // Not a number is never near enough.
  if (!(n.d < 0.85)) return false;
  const double m = bestOfOthers(n.xK) - 0.25 * n.s;
  if (m < 0.2) return n.z < 1.0;
  const double k = n.xK.zmsad - 0.25 * n.s;
  if (m < 0.5 && k < 0.65) return m + k < 0.8;
  return false;
}

bool QuadMap::checkNewKeyFrame(const qor::Mat& image, const qor::Quad& quad) {
  // Nothing is added, evicted or reset while the candidate is judged.
  std::shared_lock<std::shared_mutex> store(storeLock_);
  SmallBlurryImage patch;
  patch.make(image, quad, SBI_SIMILARITY);
  Novelty n;
  KeyFramePtr K = matchAll(patch, quad, n.v);
  if (!K) K = currentKeyFrame();
  if (!K) return false;
  QOR_Invariant(reference_);
  n.shp = K->shapeDistance(quad);
  n.scl = K->scaleRatio(quad);
  SbiScores r;
  buildImageSet(image, quad, K, r);
  n.xK = ratios(r);
  n.xR = n.xK;
  if (K != reference_) {
    compareImages(reference_, r);
    n.xR = ratios(r);
  }
  const SbiScores R = refScores();
  n.s = adaptMargin_;
  n.z = n.xR.zmsad;
  n.d = bestOfOthers(n.xR) - 0.5 * n.s;
  n.q = n.v / std::max(R.zmsad0 + R.zmsad1, DBL_EPSILON);
  const bool near = nearReference(n);
  // A candidate wholly inside the frame also counts in the statistics; the values above stand.
  if (near && SmallBlurryImage::alignScore(quad, image.size()) > 0.98) updateStatistics(candPatch_, KeyFramePtr());
  return worthAdding(n, near);
}

}  // namespace kst
