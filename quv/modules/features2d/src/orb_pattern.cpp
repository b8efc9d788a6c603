/*
 * Builds the sample points that ORB descriptors compare. A pool of 512 points comes from a fixed
 * table for patch size 31 and from a generator otherwise; WTA_K then decides whether the pool
 * itself or tuples drawn from it become the pattern. The generators start from constants, so equal
 * settings give equal patterns.
 */
#include <cstddef>

#include "quv/base/error.hpp"
#include "quv/base/numeric.hpp"
#include "quv/features2d/orb.hpp"

namespace qor {

const int orbPattern31[1024] = {
#include "orb_pattern31.inc"
};

void ORB::makePattern(qor::vector<Point>& pattern) const {
  // Below 2 every point of the pool is the centre, and the distinct tuples below could never be found.
  if (patchSize < 2) QOR_Error(ERR_BAD_ARGUMENT, "patch_size >= 2");
  if (WTA_K > 4) QOR_Error(ERR_BAD_SIZE, "Wrong WTA_K. It can be only 2, 3 or 4.");
  const int npoints = 512;
  Point pool[npoints];
  if (patchSize == 31) {
    for (int i = 0; i < npoints; ++i) pool[i] = Point(orbPattern31[2 * i], orbPattern31[2 * i + 1]);
  } else {
    // With patchSize 20, h is 10 and coordinates run from -10 to 10.
    const int h = patchSize / 2;
    RNG rng(0x34985739);
    for (int i = 0; i < npoints; ++i) {
      pool[i].x = rng.uniform(-h, h + 1);
      pool[i].y = rng.uniform(-h, h + 1);
    }
  }
  if (WTA_K == 2) {
    // Appends to the caller's vector, while the paths below replace its content; prepareDesc
    // passes an empty one.
    pattern.insert(pattern.end(), pool, pool + npoints);
    return;
  }
  if (WTA_K <= 0) {
    pattern.clear();
    return;
  }
  const int ntuples = 128;
  pattern.assign(size_t(ntuples) * size_t(WTA_K), Point(0, 0));
  RNG rng(0x12345678);
  for (int t = 0; t < ntuples; ++t) {
    Point* tuple = &pattern[size_t(t) * size_t(WTA_K)];
    for (int k = 0; k < WTA_K; ++k) {
      Point pt;
      bool repeated;
      do {
        pt = pool[rng.next() % npoints];
        repeated = false;
        for (int j = 0; j < k; ++j) repeated = repeated || (tuple[j].x == pt.x && tuple[j].y == pt.y);
      } while (repeated);
      tuple[k] = pt;
    }
  }
}

}  // namespace qor
