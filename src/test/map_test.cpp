// The keyframe store: a target's start, what reset keeps, eviction by the pair distances, the
// recycling of an evicted record, and the eviction's invariant.
#include "map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "map_access.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/test/log_capture.hpp"
#include "tuned_test.hpp"
#include "work_scene.hpp"

namespace {

using kst::KeyFramePtr;
using kst::QuadMap;
using kst::QuadMapAccess;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Three rendered inputs: the default scene, a second one with another quad and other seeds so that
// it is told apart from the first, and one with plain fills, which yields too few feature points
// and is therefore rejected as a keyframe.
struct Scenes {
  kstest::SceneSpec textured, other, flat;
  qor::Mat texturedImage, otherImage, flatImage;
  Scenes() {
    other.quad = kstest::quadOf(200, 40, 380, 60, 360, 230, 190, 210);
    other.targetSeed = 5;
    other.backgroundSeed = 9;
    flat.target = kstest::Fill::Plain;
    flat.background = kstest::Fill::Plain;
    texturedImage = kstest::renderScene(textured);
    otherImage = kstest::renderScene(other);
    flatImage = kstest::renderScene(flat);
  }
  // The scenes are rendered once, at the first call, and shared read-only by the tests, so no test
  // can disturb another through them.
  static const Scenes& get() {
    static const Scenes s;
    return s;
  }
};

// Compares bit for bit, with no tolerance: even 0.0 and -0.0 would differ. It suits scores that
// must be copied or left untouched, not recomputed ones.
bool sameScores(const kst::SbiScores& a, const kst::SbiScores& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct MapTest : kstest::TunedTest {
  const Scenes& s = Scenes::get();
};

TEST_F(MapTest, StartsEmptyWithDefaultScores) {
  QuadMap map;
  EXPECT_EQ(map.size(), 0);
  EXPECT_FALSE(map.currentKeyFrame());
  EXPECT_FALSE(map.referenceKeyFrame());
  EXPECT_TRUE(sameScores(map.refScores(), kst::SbiScores()));
  EXPECT_TRUE(sameScores(map.baseScores(), kst::SbiScores()));
  const kst::SbiScores d;
  EXPECT_EQ(d.zmsad0, 100.0);
  EXPECT_EQ(d.cross1, 5000.0);
  EXPECT_EQ(d.outline, 1.0);
  EXPECT_EQ(map.refMode(), kst::REF_BOTH);
  EXPECT_EQ(map.featureWeight(), 7.0);
}

TEST_F(MapTest, ResetThenInitLeavesOneKeyframeCurrentAndReference) {
  QuadMap map;
  map.reset();
  ASSERT_TRUE(map.init(s.texturedImage, s.textured.quad, false));
  ASSERT_EQ(map.size(), 1);
  const KeyFramePtr kf = map.keyFrameAt(0);
  EXPECT_TRUE(kf->isFirst);
  EXPECT_EQ(map.currentKeyFrame(), kf);
  EXPECT_EQ(map.referenceKeyFrame(), kf);
  // The scores were measured from the image, and with no rescaling yet the ones in use equal the
  // measured ones.
  EXPECT_FALSE(sameScores(map.refScores(), kst::SbiScores()));
  EXPECT_TRUE(sameScores(map.refScores(), map.baseScores()));
  // The first keyframe of the first target changes no adaptive value.
  EXPECT_EQ(map.refMode(), kst::REF_BOTH);
  EXPECT_EQ(map.featureWeight(), 7.0);

  // The next target: the previous keyframes leave the store, the new one takes both roles.
  map.reset();
  ASSERT_TRUE(map.init(s.otherImage, s.other.quad, false));
  ASSERT_EQ(map.size(), 1);
  EXPECT_EQ(map.currentKeyFrame(), map.keyFrameAt(0));
  EXPECT_EQ(map.referenceKeyFrame(), map.keyFrameAt(0));
  // kf still holds the earlier record, so its memory cannot be reused for the new one, and the
  // inequality really shows a different record.
  EXPECT_NE(map.keyFrameAt(0), kf);
}

TEST_F(MapTest, ResetKeepsTheCurrentAndReferenceKeyframesAndTheScores) {
  QuadMap map;
  ASSERT_TRUE(map.init(s.texturedImage, s.textured.quad, false));
  const KeyFramePtr kf = map.currentKeyFrame();
  const kst::SbiScores R = map.refScores();
  // The address of the matrix data, compared after the reset to show that the buffer is neither
  // released nor allocated anew.
  const qor::uchar* pairs = QuadMapAccess::pairDist(map).data;
  QuadMapAccess::setRingWeight(map, 2.5);
  // Set away from REF_BOTH so that the return to it by reset is visible.
  QuadMapAccess::setRefMode(map, kst::REF_RING);
  // Changed after init, when the weight was still 7.0: the 9.0 expected below shows that reset
  // takes the weight from the current tuning.
  kst::opt.map.score_threshold = 9.0;
  map.reset();
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.currentKeyFrame(), kf);
  EXPECT_EQ(map.referenceKeyFrame(), kf);
  EXPECT_TRUE(sameScores(map.refScores(), R));
  EXPECT_EQ(QuadMapAccess::pairDist(map).data, pairs);
  EXPECT_EQ(map.ringWeight(), 2.5);
  EXPECT_EQ(map.refMode(), kst::REF_BOTH);
  EXPECT_EQ(map.featureWeight(), 9.0);
  EXPECT_GE(QuadMapAccess::store(map).capacity(), 20u);
}

TEST_F(MapTest, ARejectedFirstKeyframeChangesNothingButTheStore) {
  QuadMap map;
  ASSERT_TRUE(map.init(s.texturedImage, s.textured.quad, false));
  const KeyFramePtr kf = map.currentKeyFrame();
  const kst::SbiScores R = map.refScores();
  map.reset();
  qortest::LogCapture log;
  EXPECT_FALSE(map.init(s.flatImage, s.flat.quad, false));
  EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_OPERATION_FAILED);
  ASSERT_FALSE(log.texts().empty());
  EXPECT_NE(log.texts()[0].find("(Rejected as too less features points)"), std::string::npos);
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.currentKeyFrame(), kf);
  EXPECT_EQ(map.referenceKeyFrame(), kf);
  EXPECT_TRUE(sameScores(map.refScores(), R));
  // R came from the scores in use, which equal the measured ones after a first init, so one copy
  // serves to check both sets.
  EXPECT_TRUE(sameScores(map.baseScores(), R));
  // The next target starts cleanly.
  map.reset();
  ASSERT_TRUE(map.init(s.otherImage, s.other.quad, false));
  EXPECT_EQ(map.size(), 1);
  EXPECT_EQ(map.referenceKeyFrame(), map.keyFrameAt(0));
  EXPECT_FALSE(sameScores(map.refScores(), R));
}

// A store of 20 copies of one keyframe (20 records), one of them current, with pair distances
// d(i, j) = row[i] off the diagonal, or distance(i, j).
struct FullStore {
  QuadMap map;
  // Plain pointers in the original order, used for identity only. They add no holder, so each
  // record in the store stays held by the store alone, apart from the current one.
  std::vector<const kst::KeyFrame*> ids;

  // The row value is used for all columns, so the off-diagonal entries of row i add up to 19 *
  // row[i].
  explicit FullStore(const std::vector<double>& row, int current = 19)
      : FullStore([&](int i, int) { return row[size_t(i)]; }, current) {}

  // Fills the store and the pair distances directly instead of through init and addKeyFrameImpl,
  // so a test chooses the distances freely and the next addition finds a full store.
  template <typename Distance>
  FullStore(Distance distance, int current) {
    // Built once for all stores and then copied into 20 separate records, which spares extracting
    // the features again for every case.
    static const kst::KeyFrame model = [] {
      kst::KeyFrame k;
      k.make(Scenes::get().texturedImage, Scenes::get().textured.quad, false, -1);
      return k;
    }();
    qor::vector<KeyFramePtr>& store = QuadMapAccess::store(map);
    for (int i = 0; i < 20; ++i) {
      store.push_back(KeyFramePtr::make());
      *store.back() = model;
      ids.push_back(store.back().get());
    }
    QuadMapAccess::setCurrent(map, store[size_t(current)]);
    qor::Mat& d = QuadMapAccess::pairDist(map);
    d.create(20, 20, CV_64F);
    // Row 18's diagonal would win every case if the diagonal were read.
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j) d.at<double>(i, j) = i == j ? -1e9 * (i == 18) : distance(i, j);
  }

  // The index whose record left the store, the others having kept their order.
  int evicted() {
    // Finds the first slot that no longer holds its original record, then checks that the later
    // ones moved down by one. With record 5 gone, slot 5 holds ids[6] and slot 18 holds ids[19].
    // Slot 19 is left out because it holds the added keyframe, possibly in the recycled record.
    const qor::vector<KeyFramePtr>& store = QuadMapAccess::store(map);
    EXPECT_EQ(store.size(), 20u);
    int e = 0;
    while (e < 19 && store[size_t(e)].get() == ids[size_t(e)]) ++e;
    for (int i = e; i < 19; ++i) EXPECT_EQ(store[size_t(i)].get(), ids[size_t(i) + 1]) << i;
    return e;
  }
};

// Rows not named get 1.0, an off-diagonal sum of 19; an entry of 0.5 lowers that row's sum to 9.5.
std::vector<double> rows(std::initializer_list<std::pair<int, double>> set) {
  std::vector<double> r(20, 1.0);
  for (const auto& p : set) r[size_t(p.first)] = p.second;
  return r;
}

TEST_F(MapTest, EvictionTakesTheCandidateMostLikeTheOthers) {
  // The current keyframe is 19 unless a case needs another. The excluded rows are given the
  // smallest sums on purpose: with rows 0 and 2 at 1.9, row 14 at 17.1 must still win over the
  // remaining candidates at 19.
  struct Case {
    const char* what;
    std::vector<double> row;
    int current, evicted;
  } cases[] = {
      {"equal costs: the lowest candidate", rows({}), 19, 5},
      {"the smallest row sum", rows({{12, 0.5}}), 19, 12},
      {"equal smallest sums: the lower index", rows({{11, 0.5}, {7, 0.5}}), 19, 7},
      {"the current keyframe is skipped", rows({{12, 0.5}, {9, 0.7}}), 12, 9},
      {"the fixed keyframes are never candidates", rows({{2, 0.1}, {0, 0.1}, {14, 0.9}}), 19, 14},
      {"the newest keyframe is never a candidate", rows({{19, 0.1}, {6, 0.8}}), 3, 6},
      {"a cost that is not a number never wins", rows({{5, kNaN}, {6, kNaN}}), 19, 7},
      {"not a number beside a smaller cost", rows({{5, kNaN}, {16, 0.2}}), 19, 16},
      {"an infinite cost never wins",
       rows({{5, kInf}, {6, kInf}, {7, kInf}, {8, kInf}, {9, kInf}, {10, kInf}, {11, kInf}, {12, kInf},
             {13, kInf}, {14, kInf}, {15, kInf}, {16, kInf}, {17, kInf}, {18, 3}}),
       19, 18},
  };
  // Each case needs its own store, since an addition changes both the records and the distances.
  for (const Case& c : cases) {
    FullStore f(c.row, c.current);
    ASSERT_TRUE(f.map.addKeyFrameImpl(s.otherImage, s.other.quad)) << c.what;
    EXPECT_EQ(f.evicted(), c.evicted) << c.what;
    const KeyFramePtr added = f.map.keyFrameAt(19);
    EXPECT_EQ(added->quad[0], s.other.quad[0]) << c.what;
    EXPECT_EQ(f.map.currentKeyFrame(), added) << c.what;
  }
}

TEST_F(MapTest, EvictionCompactsThePairDistancesAndMeasuresTheNewRow) {
  // Each cell gets its own value and d(i, j) differs from d(j, i), so a wrong shift or a swapped
  // row and column shows. Row sums grow with i, which makes 5 the cheapest candidate.
  FullStore f([](int i, int j) { return 100.0 * i + j; }, 19);
  qor::Mat before;
  // A deep copy, because the eviction rewrites the matrix in place.
  QuadMapAccess::pairDist(f.map).copyTo(before);
  ASSERT_TRUE(f.map.addKeyFrameImpl(s.otherImage, s.other.quad));
  ASSERT_EQ(f.evicted(), 5);
  const qor::Mat& d = QuadMapAccess::pairDist(f.map);
  for (int i = 0; i < 19; ++i) {
    for (int j = 0; j < 19; ++j) {
      if (i == j) continue;
      // Indexes from 5 on map to the next old one: the new (4, 5) is the old (4, 6), 406, and the
      // new (5, 4) is the old (6, 4), 604.
      EXPECT_EQ(d.at<double>(i, j), before.at<double>(i + (i >= 5), j + (j >= 5))) << i << " " << j;
    }
  }
  const KeyFramePtr added = f.map.keyFrameAt(19);
  for (int j = 0; j < 19; ++j) {
    // Measured here independently; one value must stand in both the new row and the new column.
    const double want = kst::sbiSAD(f.map.keyFrameAt(j)->simPatch, added->simPatch);
    EXPECT_EQ(d.at<double>(19, j), want) << j;
    EXPECT_EQ(d.at<double>(j, 19), want) << j;
  }
}

TEST_F(MapTest, AnEvictedRecordIsRefilledOnlyWhenTheStoreHeldItAlone) {
  {
    FullStore f(rows({{8, 0.5}}));
    ASSERT_TRUE(f.map.addKeyFrameImpl(s.otherImage, s.other.quad));
    // The same address shows that the evicted record itself was refilled.
    EXPECT_EQ(f.map.keyFrameAt(19).get(), f.ids[8]);
  }
  {
    FullStore f(rows({{8, 0.5}}));
    // A second holder, like a reader still using the keyframe. The store must then take another
    // record and leave this one's contents as they were.
    const KeyFramePtr held = QuadMapAccess::store(f.map)[8];
    const qor::Quad before = held->quad;
    ASSERT_TRUE(f.map.addKeyFrameImpl(s.otherImage, s.other.quad));
    EXPECT_EQ(f.evicted(), 8);
    EXPECT_NE(f.map.keyFrameAt(19).get(), held.get());
    EXPECT_EQ(held->quad[1], before[1]);
  }
}

TEST_F(MapTest, ARejectedFrameAfterAnEvictionLeavesTheStoreOneShort) {
  FullStore f(rows({{10, 0.5}}));
  EXPECT_FALSE(f.map.addKeyFrameImpl(s.flatImage, s.flat.quad));
  // Not a first keyframe: nothing is reported.
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
  // The eviction comes before the new frame is examined, so a rejection does not bring the evicted
  // record back.
  EXPECT_EQ(f.map.size(), 19);
  EXPECT_EQ(f.map.currentKeyFrame().get(), f.ids[19]);
  ASSERT_TRUE(f.map.addKeyFrameImpl(s.otherImage, s.other.quad));
  ASSERT_EQ(f.map.size(), 20);
  // The second addition fills the free place without evicting again: slot 9 still holds ids[9],
  // slot 10 holds ids[11].
  for (int i = 0; i < 19; ++i) EXPECT_EQ(f.map.keyFrameAt(i).get(), f.ids[size_t(i + (i >= 10))]) << i;
}

TEST_F(MapTest, EvictionWithoutACandidateStopsTheProcess) {
  // The statement runs in a child process, so the changed option does not reach later tests. With
  // 19 fixed keyframes, indexes 0 to 18 are all fixed and 19 is the newest, which leaves no
  // candidate.
  EXPECT_DEATH(
      {
        kst::opt.map.fixed_kf = 19;
        FullStore f(rows({}));
        f.map.addKeyFrameImpl(s.otherImage, s.other.quad);
      },
      "idx >=0 && idx < opt.map.max_kf-1");
  // Here candidates exist, but a comparison with a NaN cost is false, so none is ever chosen.
  EXPECT_DEATH(
      {
        std::vector<double> row(20, kNaN);
        FullStore f(row);
        f.map.addKeyFrameImpl(s.otherImage, s.other.quad);
      },
      "Expression: 'idx >=0 && idx < opt.map.max_kf-1'");
}

}  // namespace
