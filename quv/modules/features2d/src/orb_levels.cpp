/*
 * Works out border, scale, size and keypoint share of pyramid levels from the settings alone,
 * without touching pixels.
 */
#include "orb_levels.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "quv/base/saturate.hpp"

namespace qor {
namespace orb {

// Taken in 64 bits, so the + 1 cannot overflow. The 4 keeps the result at 5 or more even for a
// negative edgeThreshold.
int64_t borderWidth(const ORB& orb) {
  return std::max<int64_t>({orb.patchSize / 2, 4, orb.edgeThreshold}) + 1;
}

int64_t levelBorder(const ORB& orb) {
  const int64_t h = orb.patchSize / 2;
  // The smallest c with c * c >= 2 h h; never equal for h > 0, as sqrt(2) is irrational.
  int64_t c = int64_t(std::ceil(std::sqrt(2.0) * double(h)));
  while (c > 0 && (c - 1) * (c - 1) >= 2 * h * h) --c;
  while (c * c < 2 * h * h) ++c;
  // For patchSize 31, h is 15 and c is 22, as 21 * 21 < 450 <= 22 * 22; the border is then at
  // least 23.
  return std::max(borderWidth(orb), c + 1);
}

float levelScale(float scaleFactor, int64_t level, int firstLevel) {
  return float(std::pow(double(scaleFactor), double(level - firstLevel)));
}

Size levelSize(Size img, float s) {
  // Negated so that NaN takes this branch too.
  if (!(s >= FLT_EPSILON)) s = FLT_EPSILON;
  const float inv = 1.0f / s;
  return Size(roundHalfAway(float(img.width) * inv), roundHalfAway(float(img.height) * inv));
}

// 500 features, factor 1.2 and 8 levels give 109, 90, 75, 63, 52, 44, 36, and the last level gets
// the remaining 31.
qor::vector<int> levelBudgets(int nfeatures, float scaleFactor, int nlevels) {
  qor::vector<int> budgets(size_t(std::max(nlevels, 0)));
  if (nlevels < 1) return budgets;
  const float factor = 1.0f / scaleFactor;
  const float p = float(std::pow(double(factor), double(nlevels)));
  float q = ((1 - factor) * float(nfeatures)) / (1 - p);
  int64_t sum = 0;
  for (int l = 0; l < nlevels - 1; ++l) {
    const int n = roundHalfAway(q);
    budgets[size_t(l)] = std::max(n, 0);
    sum += n;
    q = q * factor;
  }
  budgets[size_t(nlevels) - 1] = int(std::min<int64_t>(std::max<int64_t>(nfeatures - sum, 0), INT_MAX));
  return budgets;
}

}  // namespace orb
}  // namespace qor
