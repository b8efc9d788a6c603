// The keyframe's corner pyramids: the search kernels against their plain rules, the whole
// detection against a plain reading of its rules, the refinement and its gap rule, and the
// rejections of regions without corners or with a texture that repeats around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "corner_grid.hpp"
#include "keyframe.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/imgproc/codes.hpp"
#include "quv/imgproc/corner.hpp"
#include "quv/imgproc/cornersubpix.hpp"
#include "quv/test/log_capture.hpp"
#include "quv/test/scene_renderer.hpp"
#include "utils.hpp"
#include "utils_cvt.hpp"
#include "work_scene.hpp"

namespace {

using kstest::Fill;
using kstest::SceneSpec;

// Deterministic values over the whole int range, with runs of repeats and both extremes.
std::vector<int> values(size_t n, uint64_t seed) {
  qortest::scene::SceneRng rng(seed);
  std::vector<int> v(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t r = rng.next();
    // Of seven remainders, one gives INT_MIN, one INT_MAX and one a value from 0 to 15, which
    // repeats often; the other four take 32 middle bits, so negative numbers occur as well.
    v[i] = r % 7 == 0 ? INT_MIN : r % 7 == 1 ? INT_MAX : r % 7 == 2 ? int(r >> 60) : int(uint32_t(r >> 16));
  }
  return v;
}

TEST(CornerGrid, SplitByMaskMatchesItsRule) {
  // Running through the lengths one by one covers every remainder that a kernel working in blocks
  // could leave at the end.
  for (int n = 1; n <= 40; ++n) {
    // out is one element longer than needed; the 7 at its end must survive, or the kernel wrote
    // too far.
    std::vector<int> e = values(size_t(n), uint64_t(n)), out(size_t(n) + 1, 7);
    std::vector<qor::uchar> mask(static_cast<size_t>(n));
    // Set pixels carry many different values, not just 255, because any nonzero mask value has to
    // count as set.
    for (int x = 0; x < n; ++x) mask[size_t(x)] = qor::uchar((x * 37 + n) % 5 == 0 ? 0 : (x * 91 + n) % 256);
    // The kernel changes e in place, so the original values are kept for the comparison.
    const std::vector<int> src = e;
    kst::splitByMask(e.data(), mask.data(), out.data(), n);
    for (int x = 0; x < n; ++x) {
      // Each value ends up in exactly one array, e where the mask is set and out where it is not,
      // with 0 in the other.
      EXPECT_EQ(out[size_t(x)], mask[size_t(x)] ? 0 : src[size_t(x)]) << n << " " << x;
      EXPECT_EQ(e[size_t(x)], mask[size_t(x)] ? src[size_t(x)] : 0) << n << " " << x;
    }
    EXPECT_EQ(out[size_t(n)], 7) << n;
  }
}

TEST(CornerGrid, ColumnMaxMatchesItsRule) {
  // With no rows at all, the result must be the initial value.
  for (int rows : {0, 1, 2, 5}) {
    for (int n = 1; n <= 40; ++n) {
      // Three extra values follow each row. They come from the same generator, extremes included,
      // so a kernel that steps by n or reads past the row can pick up a wrong maximum.
      const size_t stride = size_t(n) + 3;
      // At least one row is allocated, so the pointer is usable even when rows is 0.
      const std::vector<int> src = values(stride * size_t(std::max(rows, 1)), uint64_t(n * 10 + rows));
      for (int init : {INT_MIN, 0, 900}) {
        std::vector<int> best(size_t(n) + 1, 7);
        kst::columnMax(src.data(), stride, rows, n, init, best.data());
        // The same columns gathered into maxima already held: every lane its own start.
        const std::vector<int> start = values(size_t(n), uint64_t(n * 10 + rows + init));
        std::vector<int> into = start;
        into.push_back(7);
        kst::columnMaxInto(src.data(), stride, rows, n, into.data());
        for (int x = 0; x < n; ++x) {
          int want = init, wantInto = start[size_t(x)];
          for (int i = 0; i < rows; ++i) {
            want = std::max(want, src[size_t(i) * stride + size_t(x)]);
            wantInto = std::max(wantInto, src[size_t(i) * stride + size_t(x)]);
          }
          EXPECT_EQ(best[size_t(x)], want) << rows << " " << n << " " << x;
          EXPECT_EQ(into[size_t(x)], wantInto) << rows << " " << n << " " << x;
        }
        EXPECT_EQ(best[size_t(n)], 7);
        EXPECT_EQ(into[size_t(n)], 7);
      }
    }
  }
}

TEST(CornerGrid, RangeMaxMatchesItsRule) {
  // One large value at each position of each length in turn (or none), below and above the
  // initial values; the rest negative.
  for (int from : {0, 1, 3}) {
    for (int n = 0; n <= 40; ++n) {
      // -1 stands for no peak at all.
      for (int peak = -1; peak < n; ++peak) {
        // One element more than the range, filled below with INT_MAX: reading a single value too
        // far would win every comparison.
        std::vector<int> v(size_t(from + n) + 1);
        for (size_t x = 0; x < v.size(); ++x) v[x] = -int((x * 7919) % 1000) - 1;
        // Against an initial value of 5020, peaks up to position 20 must not change the result and
        // later ones must.
        if (peak >= 0) v[size_t(from + peak)] = 5000 + peak;
        v.back() = INT_MAX;
        for (int init : {INT_MIN, -500, 0, 5020}) {
          int want = init;
          for (int x = 0; x < n; ++x) want = std::max(want, v[size_t(from + x)]);
          // The pointer starts 0, 1 or 3 elements into the array, so the kernel cannot count on
          // aligned data.
          EXPECT_EQ(kst::rangeMax(v.data() + from, n, init), want) << from << " " << n << " " << peak << " " << init;
        }
      }
    }
  }
}

typedef std::vector<std::vector<qor::Point2f>> PlainLevels;

// The corner search as its rules read, pixel by pixel.
void plainDetect(const qor::Mat& J, const qor::Mat& N, int cell, int cellStep, int minCell, PlainLevels& inners,
                 PlainLevels& outers) {
  qor::Mat E;
  qor::cornerEigenValsVecs(J, E, qor::noArray(), 4, 0.04, qor::BORDER_REFLECT_101);
  // The thresholds are gathered over half-cells of h pixels, while the search further down uses
  // cells of z pixels.
  const int r = J.rows, c = J.cols, h = cell / 2;
  int64_t sIn = 0, sOut = 0;
  // Rounded up, so a partial band at the edge counts too: 270 rows with h = 20 make 14 bands.
  const int bandsY = (r + h - 1) / h, bandsX = (c + h - 1) / h;
  for (int by = 0; by < bandsY; ++by) {
    for (int bx = 0; bx < bandsX; ++bx) {
      // Starting at 0 means that a half-cell with only negative responses, or with no pixel on one
      // side of the mask, adds nothing to that side's sum.
      int inMax = 0, outMax = 0;
      for (int y = std::max(by * h, 1); y < std::min((by + 1) * h, r); ++y)
        for (int x = std::max(bx * h, 1); x < std::min((bx + 1) * h, c); ++x) {
          int& m = N.at<qor::uchar>(y, x) ? inMax : outMax;
          m = std::max(m, E.at<int>(y, x));
        }
      // The cap keeps a few very strong corners from pulling up the threshold for the whole
      // region.
      sIn += std::min(inMax, 30000);
      sOut += std::min(outMax, 30000);
    }
  }
  // Both sums are divided by the count of all half-cells, including those without a pixel on that
  // side.
  const int64_t G = int64_t(bandsY) * bandsX;
  // The mean is an integer division, done before the factor. A mean of 2000 gives 1500; 1000 would
  // give 750 and is raised to 900; 20000 would give 15000 and is cut to 12000.
  const int thrIn = std::min(std::max(qor::roundHalfAway(0.75 * double(sIn / G)), 900), 12000);
  const int thrOut = std::min(std::max(qor::roundHalfAway(0.75 * double(sOut / G)), 1000), 12000);
  // The two sides stop independently: one may have enough points while the other goes on to
  // smaller cells.
  bool inActive = true, outActive = true;
  // With 40, 4 and 13 the cells are 40, 36, 32, 28, 24, 20 and 16; the next, 12, is below the
  // minimum.
  for (int z = cell; z >= minCell; z -= cellStep) {
    std::vector<qor::Point2f> in, out;
    for (int top = 0; top < r; top += z) {
      for (int left = 0; left < c; left += z) {
        // The best value starts at the threshold and the comparison is strict: a response equal to
        // the threshold is no corner, and of equal maxima the first in row order wins.
        int bestIn = thrIn, bestOut = thrOut;
        qor::Point2f pIn(-1, -1), pOut(-1, -1);
        // Corners stay 3 pixels away from the region's border, whatever the cell.
        for (int y = std::max(top, 3); y < std::min(top + z, r - 3); ++y) {
          for (int x = std::max(left, 3); x < std::min(left + z, c - 3); ++x) {
            const int v = E.at<int>(y, x);
            if (N.at<qor::uchar>(y, x) && v > bestIn) {
              bestIn = v;
              pIn = qor::Point2f(float(x), float(y));
            }
            if (!N.at<qor::uchar>(y, x) && v > bestOut) {
              bestOut = v;
              pOut = qor::Point2f(float(x), float(y));
            }
          }
        }
        if (inActive && pIn.x >= 0) in.push_back(pIn);
        if (outActive && pOut.x >= 0) out.push_back(pOut);
      }
    }
    if (inActive) {
      // A level is kept only with at least 4 points and more than the last kept level, so the
      // sizes in a list strictly increase.
      if (in.size() > 3 && in.size() > (inners.empty() ? 0 : inners.back().size())) inners.push_back(in);
      // Tested after the level is stored, so the level that passes 50 is itself part of the list.
      if (in.size() > 50) inActive = false;
    }
    if (outActive) {
      // The same rule for the outside with its own limits: at least 3 points, and an end once a
      // level has more than 80.
      if (out.size() > 2 && out.size() > (outers.empty() ? 0 : outers.back().size())) outers.push_back(out);
      if (out.size() > 80) outActive = false;
    }
    if (!inActive && !outActive) break;
  }
}

void expectSame(const kst::FeatureLevels& got, const PlainLevels& want, const std::string& what) {
  // The counts must agree before the loop indexes got; the ASSERT leaves only this helper.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i]->points.size(), want[i].size()) << what << " level " << i;
    // Compared by position, so the order in which the cells are visited is part of what is
    // checked.
    for (size_t j = 0; j < want[i].size(); ++j) EXPECT_EQ(got[i]->points[j], want[i][j]) << what << " level " << i;
  }
}

struct Region {
  const char* what;
  SceneSpec spec;
  // Cut from the image and the mask alike; the detected points are relative to its corner.
  qor::Rect roi;
  int cell, cellStep, minCell;
};

TEST(CornerPyramid, DetectionFollowsItsRulesPixelByPixel) {
  SceneSpec checker;
  checker.target = Fill::Checker;
  checker.background = Fill::Checker;
  checker.noiseSigma = 0;
  SceneSpec tilted;
  tilted.quad = kstest::quadOf(150, 40, 330, 70, 310, 240, 140, 220);
  SceneSpec plainAround;
  plainAround.background = Fill::Plain;
  // In the last region, 6 pixels wide, the 3-pixel border leaves no column to search, so both
  // lists must be empty. In the one before, a cell of 3 gives half-cells of one pixel and a single
  // round, since 3 - 3 is below 2.
  const Region regions[] = {
      {"textured, the pyramid's own region", SceneSpec(), qor::Rect(64, 0, 344, 270), 40, 4, 13},
      // Equal responses everywhere: the first of equal maxima decides.
      {"checkerboard", checker, qor::Rect(64, 0, 344, 270), 40, 4, 13},
      {"tilted target, odd region", tilted, qor::Rect(101, 3, 263, 229), 43, 3, 7},
      {"plain surroundings", plainAround, qor::Rect(64, 0, 344, 270), 40, 4, 13},
      // Half-cells of one pixel, regions a few pixels across.
      {"small cells", SceneSpec(), qor::Rect(150, 45, 40, 37), 3, 3, 2},
      {"narrower than the frame", SceneSpec(), qor::Rect(150, 45, 6, 37), 8, 3, 2},
  };
  for (const Region& g : regions) {
    const qor::Mat img = kstest::renderScene(g.spec);
    qor::Mat mask;
    kst::makeQuadMask(mask, img.size(), g.spec.quad, 2.0f);
    kst::KeyFrame kf;
    kf.detectCorners(img(g.roi), mask(g.roi), g.cell, g.cellStep, g.minCell);
    PlainLevels inners, outers;
    plainDetect(img(g.roi), mask(g.roi), g.cell, g.cellStep, g.minCell, inners, outers);
    expectSame(kf.inners, inners, std::string(g.what) + ", inner");
    expectSame(kf.outers, outers, std::string(g.what) + ", outer");
    // Never within 3 pixels of the region's border, inside points on the mask and outside
    // points off it.
    for (const kst::FeatureLevels* list : {&kf.inners, &kf.outers})
      for (const kst::FeatureLevelPtr& l : *list)
        for (const qor::Point2f& p : l->points) {
          // Checked apart from plainDetect, so a slip shared by both searches would still show
          // here.
          EXPECT_TRUE(p.x >= 3 && p.y >= 3 && p.x < g.roi.width - 3 && p.y < g.roi.height - 3) << g.what;
          EXPECT_EQ(mask(g.roi).at<qor::uchar>(int(p.y), int(p.x)) != 0, list == &kf.inners) << g.what;
        }
  }
}

// The pyramid searches the box grown by 1.5 times its longer side, between 0.3 and 1/3 of the
// image's short side, with cells of a quarter of the mean side.
TEST(CornerPyramid, TheSearchRegionAndCellsFollowTheTargetsSize) {
  // Holds the numbers that buildFeatPyramid is expected to derive from the quad. For 57 by 44 the
  // mean side is 50.5, and a quarter of it, 12.6, is cut to 12.
  struct Case {
    const char* what;
    qor::Quad quad;
    int margin, cell, cellStep, minCell;
  } cases[] = {
      // r = 240 is above 270 / 3.
      {"160 pixels", qor::Quad(160, 55, 160, 160), 90, 40, 4, 13},
      // r = 60 is below round(0.3 x 270) = 81.
      {"40 pixels", qor::Quad(200, 100, 40, 40), 81, 10, 3, 3},
      // r = round(1.5 x 57) = 86 lies between.
      {"57 by 44 pixels", qor::Quad(210.4f, 90.3f, 57, 44), 86, 12, 3, 4},
      {"195 by 200 pixels", kstest::quadOf(150, 40, 340, 45, 335, 240, 145, 235), 90, 49, 4, 16},
  };
  for (const Case& c : cases) {
    SceneSpec spec;
    spec.quad = c.quad;
    const qor::Mat img = kstest::renderScene(spec);
    qor::Mat mask;
    kst::makeQuadMask(mask, img.size(), c.quad, 2.0f);
    kst::KeyFrame kf;
    // Set before the call because buildFeatPyramid receives no quad of its own.
    kf.quad = c.quad;
    kf.buildFeatPyramid(img, mask, false);

    const qor::Rect roi = kst::expandROI(kst::quadBox(c.quad), img.cols, img.rows, c.margin);
    kst::KeyFrame want;
    // The expected pyramid is put together from the single steps: detection on the region, shift,
    // refinement.
    want.detectCorners(img(roi), mask(roi), c.cell, c.cellStep, c.minCell);
    // Detection counts from the region's corner, but the refinement gets the whole image, so the
    // points must be shifted first.
    for (kst::FeatureLevels* list : {&want.inners, &want.outers})
      for (kst::FeatureLevelPtr& l : *list)
        for (qor::Point2f& p : l->points) p = qor::Point2f(p.x + float(roi.x), p.y + float(roi.y));
    // The gap rule differs by side: 3 points for the inside, 6 for the outside.
    kst::KeyFrame::refineCorners(want.inners, img, 3);
    kst::KeyFrame::refineCorners(want.outers, img, 6);
    for (int k = 0; k < 2; ++k) {
      const kst::FeatureLevels& got = k ? kf.outers : kf.inners;
      const kst::FeatureLevels& w = k ? want.outers : want.inners;
      // Without this, two empty lists would agree and the case would prove nothing.
      ASSERT_FALSE(w.empty()) << c.what;
      ASSERT_EQ(got.size(), w.size()) << c.what;
      for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(got[i]->points, w[i]->points) << c.what << " " << k << " " << i;
    }
  }
}

TEST(CornerPyramid, FaintTextureGivesNoCorners) {
  SceneSpec faint;
  faint.target = Fill::Plain;
  faint.background = Fill::Plain;
  // Weak noise on plain areas gives small responses everywhere. The thresholds never fall below
  // 900 and 1000, so the noise is not taken for corners even though nothing stronger is present.
  faint.noiseSigma = 2;
  const qor::Mat img = kstest::renderScene(faint);
  qor::Mat mask;
  kst::makeQuadMask(mask, img.size(), faint.quad, 2.0f);
  kst::KeyFrame kf;
  kf.detectCorners(img, mask, 40, 4, 13);
  EXPECT_TRUE(kf.inners.empty());
  EXPECT_TRUE(kf.outers.empty());
  // Nothing at all to search.
  kf.detectCorners(qor::Mat(), qor::Mat(), 40, 4, 13);
  kf.detectCorners(img(qor::Rect(0, 0, 1, 1)), mask(qor::Rect(0, 0, 1, 1)), 2, 3, 2);
  EXPECT_TRUE(kf.inners.empty());
}

// Levels of the given sizes on the textured scene, points on a grid of 7 pixels.
kst::FeatureLevels gridLevels(std::initializer_list<int> sizes) {
  kst::FeatureLevels levels;
  for (int n : sizes) {
    levels.push_back(kst::FeatureLevelPtr::make());
    // Twenty points to a row: i = 45 lies at x = 170 + 5 x 7 = 205 and y = 65 + 2 x 7 = 79. Each
    // level starts with the same points as the shorter ones.
    for (int i = 0; i < n; ++i)
      levels.back()->points.push_back(qor::Point2f(float(170 + i % 20 * 7), float(65 + i / 20 * 7)));
  }
  return levels;
}

const qor::Mat& texturedScene() {
  // Rendered once on first use and shared by several tests, so callers may only read it.
  static const qor::Mat img = kstest::renderScene(SceneSpec());
  return img;
}

TEST(CornerPyramid, RefinementDropsLevelsWithinTheGapOfTheNextKeptOne) {
  struct Case {
    std::initializer_list<int> sizes;
    int minGap;
    // The walk goes from the last level, which always stays, to the first. A level is dropped when
    // its size plus the gap exceeds the next kept one: in {30, 34, 40} with gap 6, 34 + 6 = 40
    // passes and 30 + 6 = 36 > 34 does not. In {20, 40, 41} the gap is 5, so 40 goes and 20 is
    // then measured against 41.
    std::vector<size_t> kept;
  } cases[] = {
      {{10, 12, 30}, 3, {12, 30}},
      {{10, 12, 30}, 6, {12, 30}},
      // Above 40 points on the last level the gap is 5: 40 + 5 > 45 does not hold.
      {{20, 40, 45}, 3, {20, 40, 45}},
      {{20, 41, 45}, 3, {20, 45}},
      {{20, 40, 41}, 3, {20, 41}},
      {{30, 34, 40}, 6, {34, 40}},
      {{30, 34, 40}, 3, {30, 34, 40}},
      {{7}, 6, {7}},
  };
  for (const Case& c : cases) {
    kst::FeatureLevels levels = gridLevels(c.sizes);
    kst::KeyFrame::refineCorners(levels, texturedScene(), c.minGap);
    std::vector<size_t> kept;
    // The sizes within a case are all different, so a size is enough to name the level that was
    // kept.
    for (const kst::FeatureLevelPtr& l : levels) kept.push_back(l->points.size());
    EXPECT_EQ(kept, c.kept) << c.minGap;
  }
  kst::FeatureLevels none;
  kst::KeyFrame::refineCorners(none, texturedScene(), 3);
  EXPECT_TRUE(none.empty());
}

TEST(CornerPyramid, SharedStartsAreRefinedAsEachLevelAlone) {
  const SceneSpec spec;
  qor::Mat mask;
  kst::makeQuadMask(mask, texturedScene().size(), spec.quad, 2.0f);
  kst::KeyFrame kf;
  kf.detectCorners(texturedScene(), mask, 40, 4, 13);
  for (kst::FeatureLevels* list : {&kf.inners, &kf.outers}) {
    // With a single level no starting point could be shared between levels, and the test would
    // show nothing.
    ASSERT_GE(list->size(), 2u);
    kst::FeatureLevels alone;
    for (const kst::FeatureLevelPtr& l : *list) {
      alone.push_back(kst::FeatureLevelPtr::make());
      // Copies the points into a level of their own; copying only the pointer would let
      // refineCorners change both lists.
      alone.back()->points = l->points;
    }
    kst::KeyFrame::refineCorners(*list, texturedScene(), 3);
    // These settings and the 3x3 window have to agree with those inside refineCorners, because the
    // points are compared exactly.
    qor::TermCriteria criteria;
    criteria.type = 3;
    criteria.maxCount = 20;
    criteria.epsilon = 0.03;
    size_t k = 0;
    for (const kst::FeatureLevelPtr& l : alone) {
      // refineCorners may have dropped levels that alone still holds. Sizes strictly increase, so
      // a level whose size differs from the next kept one was dropped and is skipped.
      if (k == list->size() || (*list)[k]->points.size() != l->points.size()) continue;
      qor::cornerSubPix(texturedScene(), l->points, qor::Size(3, 3), qor::Size(-1, -1), criteria);
      EXPECT_EQ((*list)[k]->points, l->points) << k;
      ++k;
    }
    // Every kept level must have found its partner; otherwise the loop could have skipped them all
    // and still passed.
    EXPECT_EQ(k, list->size());
  }
}

TEST(CornerPyramid, EnoughCornersNeedFourInsideAndSixOnOneSide) {
  struct Case {
    size_t inner, outer;
    bool enough;
  } cases[] = {{3, 100, false}, {4, 6, true}, {4, 5, false}, {5, 5, false}, {5, 6, true}, {6, 0, true}, {0, 0, false}};
  // Both conditions matter: 3 and 100 fails for want of a fourth inside point, 5 and 5 because
  // neither side reaches six, while 6 and 0 passes with nothing outside.
  for (const Case& c : cases)
    EXPECT_EQ(kst::KeyFrame::enoughCorners(c.inner, c.outer), c.enough) << c.inner << " " << c.outer;
}

struct Rejection : testing::Test {
  void SetUp() override {
    // Loading may leave an error code pending; it is cleared next, so that outcome() sees only
    // what the keyframe reports.
    kst::loadParameters("parameters.ini");
    qor::getAndResetErrorCode();
  }
  void TearDown() override { qor::getAndResetErrorCode(); }

  // Makes a keyframe of the scene; returns the message of the rejection ("" when made, "-"
  // when refused without a message) and checks the code left pending.
  static std::string outcome(const SceneSpec& spec, bool first, bool lowContrast = false, int refMode = -1) {
    const qor::Mat img = kstest::renderScene(spec);
    kst::KeyFrame kf;
    kf.isFirst = first;
    qortest::LogCapture log;
    const bool made = kf.make(img, spec.quad, lowContrast, refMode);
    // Reads and clears the code in one step, so the next call of outcome() within a test starts
    // clean.
    const int code = qor::getAndResetErrorCode();
    const std::vector<std::string> lines = log.texts();
    // Success must also be silent: a pending code or a logged line turns it into a text that no
    // test expects.
    if (made) return code == 0 && lines.empty() ? "" : "made, with a report";
    if (lines.empty()) return code == 0 ? "-" : "a code without a message";
    if (code != qor::ERR_OPERATION_FAILED) return "another code";
    // The message is what stands between the first opening and the last closing parenthesis of the
    // logged line.
    const size_t a = lines[0].find('('), b = lines[0].rfind(')');
    return lines[0].substr(a + 1, b - a - 1);
  }
};

TEST_F(Rejection, ARepeatedTextureRejectsOnlyTheFirstKeyframe) {
  SceneSpec checker;
  checker.target = Fill::Checker;
  checker.background = Fill::Checker;
  const std::string similar = "Rejected as part of similar teuxtre object";
  EXPECT_EQ(outcome(checker, true), similar);
  // For a later keyframe the same repeating scene is accepted without a message.
  EXPECT_EQ(outcome(checker, false), "");
  // The test runs when the region's contrast is not low, or when the ring alone is scored.
  EXPECT_EQ(outcome(checker, true, true, -1), "");
  EXPECT_EQ(outcome(checker, true, true, 0), "");
  // With the last argument at 1 the similarity test runs even when the contrast is low; at -1 or 0
  // low contrast skips it.
  EXPECT_EQ(outcome(checker, true, true, 1), similar);
  EXPECT_EQ(outcome(checker, true, false, 1), similar);
  // The same target on a plain background, or on other texture, is told apart.
  SceneSpec plain = checker;
  // The target itself still repeats, but nothing around it looks like it, so it is accepted.
  plain.background = Fill::Plain;
  EXPECT_EQ(outcome(plain, true), "");
  EXPECT_EQ(outcome(SceneSpec(), true), "");
}

TEST_F(Rejection, ARegionWithoutCornersRejectsWithAMessageOnlyWhenFirst) {
  SceneSpec flat;
  flat.target = Fill::Plain;
  flat.background = Fill::Plain;
  EXPECT_EQ(outcome(flat, true), "Rejected as too less features points");
  // Refused as well, but with no code and no message: a later keyframe without corners is no
  // error.
  EXPECT_EQ(outcome(flat, false), "-");
}

}  // namespace
