// A target's start gives the same keyframe and reference scores whatever the CPU count, and the
// same bytes in every build (the digest below is the x86-64 and the ARMv7 result alike).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "map.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/base/numeric.hpp"
#include "quv/test/cpu_count.hpp"
#include "work_scene.hpp"

namespace {

struct Digest {
  uint64_t h = 1469598103934665603ull;
  void add(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void add(const qor::Mat& m) {
    for (int y = 0; y < m.rows; ++y) add(m.ptr(y), size_t(m.cols) * m.elemSize());
  }
};

// Every part of the first keyframe and the reference scores of a reseeded start.
uint64_t startDigest(int cpus) {
  const qortest::ScopedCpuCount pin(cpus);
  kst::loadParameters("parameters.ini");
  qor::theRNG() = qor::RNG();
  static const kstest::SceneSpec spec = [] {
    kstest::SceneSpec s;
    s.quad = kstest::quadOf(150.25f, 40.5f, 330, 70.75f, 310.5f, 240, 140, 220.25f);
    return s;
  }();
  static const qor::Mat img = kstest::renderScene(spec);
  kst::QuadMap map;
  EXPECT_TRUE(map.init(img, spec.quad, false));
  const kst::KeyFramePtr kf = map.referenceKeyFrame();
  Digest d;
  d.add(kf->cosines, sizeof kf->cosines);
  d.add(&kf->invMeanEdge, sizeof kf->invMeanEdge);
  for (const kst::FeatureLevels* list : {&kf->inners, &kf->outers})
    for (const kst::FeatureLevelPtr& l : *list) d.add(l->points.data(), l->points.size() * sizeof(qor::Point2f));
  for (const qor::KeyPoint& k : kf->keypoints) d.add(&k, sizeof k);
  d.add(kf->descriptors);
  for (const kst::SmallBlurryImage* t : {&kf->wholeImage, &kf->simPatch}) d.add(t->img);
  for (const kst::BorderImageStats* t : {&kf->derivPatch, &kf->blurPatch}) {
    d.add(t->img);
    const double sums[4] = {t->sum, t->sqSum, t->borderSum, t->borderSqSum};
    d.add(sums, sizeof sums);
  }
  const kst::SbiScores R = map.refScores();
  d.add(&R, sizeof R);
  return d.h;
}

TEST(StartDeterminism, TheSameBytesWhateverTheCpuCountAndTheBuild) {
  const uint64_t one = startDigest(1);
  EXPECT_EQ(startDigest(8), one);
  EXPECT_EQ(startDigest(3), one);
  EXPECT_EQ(one, 9653970374371304111ull) << one;
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

}  // namespace
