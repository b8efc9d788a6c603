// FAST corners on a rendered 640x480 camera view, a flat image and a corner-dense image;
// cross-checked Hamming matching of 180 against 600 descriptors, one stripe and default stripes,
// beside the two bare distance passes.
#include <cstdio>
#include <cstring>

#include "drv.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/core/stat.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/matchers.hpp"
#include "quv/test/scene_renderer.hpp"

ARMPROF_REGION(fast9_texture)
ARMPROF_REGION(fast9_flat)
ARMPROF_REGION(fast9_dense)
ARMPROF_REGION(fast9_dense_nosup)
ARMPROF_REGION(match_cross_1stripe)
ARMPROF_REGION(batchdist_two_passes)
ARMPROF_REGION(match_cross_default)

namespace {

const int kWidth = 640, kHeight = 480, kThreshold = 20;

// The seeded target seen slightly turned and tilted, filling most of the frame, over another
// texture; light blur and sensor noise as from a phone camera.
qor::Mat renderedView() {
  using namespace qortest::scene;
  const Texture target = makeTexture(7),
                back = makeTexture(99, TextureOptions{kWidth, kHeight, 400, 10, 0, 1});
  Pose pose;
  pose.yaw = 0.25;
  pose.pitch = -0.15;
  pose.roll = 0.1;
  pose.distance = 1.1;
  RenderOptions o;
  o.background = &back;
  o.blurSigma = 0.7f;
  o.noiseSigma = 2;
  const GreyImage g = render(target, cameraHomography(pose, target.width, target.height, kWidth, kHeight),
                             kWidth, kHeight, o);
  qor::Mat img(kHeight, kWidth, CV_8UC1);
  std::memcpy(img.data, g.data.data(), g.data.size());
  return img;
}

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
  const qor::Mat texture = drv.selected("fast9_texture") ? renderedView() : qor::Mat();
  qor::Mat flat(kHeight, kWidth, CV_8UC1), dense(kHeight, kWidth, CV_8UC1);
  flat = qor::Scalar::all(128);
  armdrv::fillRandom(dense.data, dense.total(), 3);

  if (!texture.empty()) {
    std::printf("corners texture=%zu kept=%zu\n", cornerCount(texture, false), cornerCount(texture, true));
    ARMDRV_REGION(drv, fast9_texture, px, "px", px, [&] { qor::FAST_t<16>(texture, kps, kThreshold, true); });
  }
  ARMDRV_REGION(drv, fast9_flat, px, "px", px, [&] { qor::FAST_t<16>(flat, kps, kThreshold, true); });
  if (drv.selected("fast9_dense") || drv.selected("fast9_dense_nosup")) {
    // With suppression on, every corner of the segment test is scored once.
    const long corners = long(cornerCount(dense, false));
    std::printf("corners dense=%ld kept=%zu\n", corners, cornerCount(dense, true));
    ARMDRV_REGION(drv, fast9_dense, corners, "corners", px,
                  [&] { qor::FAST_t<16>(dense, kps, kThreshold, true); });
    ARMDRV_REGION(drv, fast9_dense_nosup, corners, "corners", px,
                  [&] { qor::FAST_t<16>(dense, kps, kThreshold, false); });
  }

  qor::Mat query(180, 32, CV_8UC1), train(600, 32, CV_8UC1);
  armdrv::fillRandom(query.data, query.total(), 4);
  armdrv::fillRandom(train.data, train.total(), 5);
  qor::BFMatcher m;
  m.normType = qor::NORM_HAMMING;
  m.crossCheck = true;
  m.trainDescCollection.push_back(train);
  const qor::vector<qor::Mat> masks(1);
  qor::vector<qor::DMatch> matches;
  const long pairs = long(query.rows) * train.rows, descBytes = long(query.total() + train.total());
  qor::Mat d1, i1, d2, i2;
  qor::setNumberOfCPUsOverride(1);
  ARMDRV_REGION(drv, match_cross_1stripe, pairs, "pairs", descBytes, [&] { m.match(query, matches, masks); });
  ARMDRV_REGION(drv, batchdist_two_passes, pairs, "pairs", descBytes, [&] {
    qor::batchDistance(query, train, d1, CV_32S, i1, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
    qor::batchDistance(train, query, d2, CV_32S, i2, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
  });
  qor::setNumberOfCPUsOverride(0);
  ARMDRV_REGION(drv, match_cross_default, pairs, "pairs", descBytes, [&] { m.match(query, matches, masks); });
  std::printf("matches=%zu\n", matches.size());
  return 0;
}
