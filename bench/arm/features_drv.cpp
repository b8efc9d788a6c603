// FAST corners on a rendered 640x480 camera view, a flat image and a corner-dense image;
// cross-checked Hamming matching of 180 against 600 descriptors, one stripe and default stripes,
// beside the two bare distance passes.
#include <cstdio>

#include "../features_scene.hpp"
#include "drv.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/core/stat.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/matchers.hpp"

// Measures the corner detector first, then descriptor matching. Corner counts come from extra
// detector calls outside the marks, and the dense count also becomes the item count of its
// regions. One matcher serves both matching regions; between them the processor override goes from
// 1 back to 0, so the order of those statements decides which regions run on a single stripe.
ARMPROF_REGION(fast9_texture)
ARMPROF_REGION(fast9_flat)
ARMPROF_REGION(fast9_dense)
ARMPROF_REGION(fast9_dense_nosup)
ARMPROF_REGION(match_cross_1stripe)
ARMPROF_REGION(batchdist_two_passes)
ARMPROF_REGION(match_cross_default)

using featurescene::kHeight;
using featurescene::kThreshold;
using featurescene::kWidth;

namespace {

// Detects into a local list, leaving the one used by the regions alone. With nonmax false it
// counts each corner that passes the segment test, with true only those that survive suppression.
size_t cornerCount(const qor::Mat& img, bool nonmax) {
  qor::KeyPointList kps;
  qor::FAST_t<16>(img, kps, kThreshold, nonmax);
  return kps.size();
}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const long px = long(kWidth) * kHeight;
  qor::KeyPointList kps;

  // Inputs only for the regions selected: the rendering alone costs more than every region.
  const qor::Mat texture = drv.selected("fast9_texture") ? featurescene::renderedView() : qor::Mat();
  const qor::Mat flat = featurescene::flatImage(), dense = featurescene::denseImage();

  // Empty when the filter leaves the region out, which also skips the two counting calls.
  if (!texture.empty()) {
    std::printf("corners texture=%zu kept=%zu\n", cornerCount(texture, false), cornerCount(texture, true));
    ARMDRV_REGION(drv, fast9_texture, px, "px", px, [&] { qor::FAST_t<16>(texture, kps, kThreshold, true); });
  }
  ARMDRV_REGION(drv, fast9_flat, px, "px", px, [&] { qor::FAST_t<16>(flat, kps, kThreshold, true); });
  if (drv.selected("fast9_dense") || drv.selected("fast9_dense_nosup")) {
    // With suppression on, every corner of the segment test is scored once.
    const long corners = long(cornerCount(dense, false));
    std::printf("corners dense=%ld kept=%zu\n", corners, cornerCount(dense, true));
    // Both dense regions divide by the unsuppressed count, so their difference per corner is the
    // cost of scoring and suppression.
    ARMDRV_REGION(drv, fast9_dense, corners, "corners", px,
                  [&] { qor::FAST_t<16>(dense, kps, kThreshold, true); });
    ARMDRV_REGION(drv, fast9_dense_nosup, corners, "corners", px,
                  [&] { qor::FAST_t<16>(dense, kps, kThreshold, false); });
  }

  const featurescene::Descriptors desc;
  // These references point into desc, which must outlive the regions.
  const qor::Mat &query = desc.query, &train = desc.train;
  qor::BFMatcher m;
  m.normType = qor::NORM_HAMMING;
  m.crossCheck = true;
  m.trainDescCollection.push_back(train);
  // One entry for the one train matrix, left empty so that no pair is excluded.
  const qor::vector<qor::Mat> masks(1);
  qor::vector<qor::DMatch> matches;
  // Each pair counts once, 180 * 600 = 108000, although cross-checking needs both directions.
  // Element totals serve as bytes because the descriptors have one-byte elements.
  const long pairs = long(query.rows) * train.rows, descBytes = long(query.total() + train.total());
  // Separate outputs per direction: the passes have different row counts, and sharing would force
  // a resize on each call.
  qor::Mat d1, i1, d2, i2;
  qor::setNumberOfCPUsOverride(1);
  ARMDRV_REGION(drv, match_cross_1stripe, pairs, "pairs", descBytes, [&] { m.match(query, matches, masks); });
  ARMDRV_REGION(drv, batchdist_two_passes, pairs, "pairs", descBytes, [&] {
    qor::batchDistance(query, train, d1, CV_32S, i1, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
    qor::batchDistance(train, query, d2, CV_32S, i2, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
  });
  // Must come after the bare passes, which would otherwise run with the default stripes too.
  qor::setNumberOfCPUsOverride(0);
  ARMDRV_REGION(drv, match_cross_default, pairs, "pairs", descBytes, [&] { m.match(query, matches, masks); });
  // Reports the last matching region that ran, or 0 if the filter left both out.
  std::printf("matches=%zu\n", matches.size());
  return 0;
}
