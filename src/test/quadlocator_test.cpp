// The locator's rules one at a time: search range, profile step, clear and weak sides, the region
// decision, the rectangle change, the shape check of the located quad, the flat share, the grey
// statistics, the ROI images, and the arguments with which the snakes run.
#include "quadlocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "locator_scenes.hpp"
#include "parameters.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"
#include "utils.hpp"

namespace {

using kst::QuadLocator;
using kst::QuadSnake;
using kst::SideEvidence;
using Choice = QuadLocator::RegionChoice;

bool sameQuad(const qor::Quad& a, const qor::Quad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameModels(const QuadSnake::BoundaryModel& a, const QuadSnake::BoundaryModel& b) {
  return std::memcmp(a.infos, b.infos, sizeof a.infos) == 0 && a.needBGR == b.needBGR;
}

TEST(QuadLocatorRules, SearchRangeInFramePixels) {
  struct Case {
    int w, h;
    double ratio;
    int range;
  };
  // With the defaults r = 0.03 m never reaches m / 30, so the lower bound decides.
  const Case cases[] = {{640, 480, 0.03, 20},  {1280, 720, 0.03, 24}, {1920, 1088, 0.03, 36}, {320, 240, 0.03, 20},
                        {1280, 720, 0.05, 36}, {1280, 720, 0.1, 72},  {1280, 720, 0.2, 100},  {1920, 1088, 0.2, 108}};
  for (const Case& c : cases) {
    kst::opt.locator.search_ratio = c.ratio;
    EXPECT_EQ(QuadLocator::searchRange(c.w, c.h), c.range) << c.w << "x" << c.h << " " << c.ratio;
  }
  kst::loadParameters(nullptr);
}

TEST(QuadLocatorRules, ProfileStepByLevel) {
  const int levels[][2] = {{0, 1}, {3, 1}, {4, 2}, {6, 2}, {7, 3}, {9, 3}, {10, -1}, {20, -1}};
  for (const auto& l : levels) EXPECT_EQ(QuadLocator::profileStep(l[0]), l[1]) << l[0];
}

QuadSnake::LineInfo model(int contrast, int spread, int signedMean, int signedDev, int absDev) {
  QuadSnake::LineInfo info{};
  info.contrast = contrast;
  info.spread = spread;
  info.signedMean = signedMean;
  info.signedDev = signedDev;
  info.absDev = absDev;
  return info;
}

TEST(QuadLocatorRules, ClearSides) {
  struct Case {
    int likelihood, coverage, grey;
    int c, s, m, ds, da;
    bool clear;
  };
  const Case cases[] = {
      // Strong fitter evidence decides whatever the snake measured.
      {0, 0, 81, 0, 0, 0, 0, 0, true},
      {0, 0, 80, 0, 0, 0, 0, 0, false},
      {51, 0, 0, 0, 0, 0, 0, 0, true},
      {50, 0, 0, 0, 0, 0, 0, 0, false},
      {0, 51, 0, 0, 0, 0, 0, 0, true},
      {0, 50, 0, 0, 0, 0, 0, 0, false},
      {0, 0, 81, 11, 0, 11, 0, 0, true},
      // Texture rather than an edge: a small mean with a wide spread.
      {0, 0, 0, 60, 0, 9, 31, 19, false},
      {0, 0, 0, 60, 0, -9, 31, 19, false},
      {0, 0, 0, 60, 0, 10, 31, 19, true},
      {0, 0, 0, 60, 0, 9, 30, 19, true},
      {0, 0, 0, 60, 0, 4, 18, 12, false},
      {0, 0, 0, 60, 0, 5, 18, 12, true},
      {0, 0, 0, 60, 0, 1, 13, 10, false},
      {0, 0, 0, 60, 0, 2, 13, 10, true},
      {0, 0, 0, 60, 0, 1, 13, 9, true},
      // Then the contrast against the spread.
      {0, 0, 0, 26, 100, 26, 0, 0, true},
      {0, 0, 0, 25, 20, 25, 0, 0, true},
      {0, 0, 0, 25, 21, 25, 0, 0, false},
      {0, 0, 0, 16, 13, 16, 0, 0, true},
      {0, 0, 0, 16, 14, 16, 0, 0, false},
      {0, 0, 0, 15, 9, 15, 0, 0, true},
      {0, 0, 0, 15, 10, 15, 0, 0, false},
      {0, 0, 0, 12, 7, 12, 0, 0, true},
      {0, 0, 0, 12, 8, 12, 0, 0, false},
      {0, 0, 0, 11, 0, 11, 0, 0, false},
  };
  for (const Case& c : cases) {
    const SideEvidence ev{10, c.grey, c.likelihood, c.coverage, true, 5};
    EXPECT_EQ(QuadLocator::isClearSide(ev, model(c.c, c.s, c.m, c.ds, c.da)), c.clear)
        << "likelihood " << c.likelihood << " coverage " << c.coverage << " grey " << c.grey << " c " << c.c
        << " s " << c.s << " m " << c.m << " ds " << c.ds << " da " << c.da;
  }
}

TEST(QuadLocatorRules, WeakSidesBelowContrast30) {
  const int cases[][5] = {{29, 30, 0, 31, 2}, {30, 30, 30, 30, 0}, {29, 29, 29, 29, 4}};
  for (const auto& c : cases) {
    QuadSnake::BoundaryModel m{};
    for (int i = 0; i < 4; ++i) m.infos[i].contrast = c[i];
    EXPECT_EQ(QuadLocator::weakSideCount(m), c[4]);
  }
}

TEST(QuadLocatorRules, RegionDecision) {
  struct Case {
    double flat, similarity;
    Choice choice;
    bool lowContrast;
  };
  const Case cases[] = {
      {0.5, 0.97, Choice::Reject, false},  {0.5, 0.96, Choice::Keep, false},   {0.5, 0.86, Choice::Keep, false},
      {0.5, 0.85, Choice::Adjust, false},  {0.5, 0.0, Choice::Adjust, false},  {0.85, 0.97, Choice::Reject, false},
      {0.86, 0.97, Choice::Keep, true},    {0.86, 0.66, Choice::Keep, true},   {0.86, 0.65, Choice::Adjust, true},
      {1.0, 1.0, Choice::Keep, true},
  };
  for (const Case& c : cases) {
    bool low = false;
    EXPECT_EQ(QuadLocator::chooseRegion(c.flat, c.similarity, low), c.choice) << c.flat << " " << c.similarity;
    EXPECT_EQ(low, c.lowContrast) << c.flat << " " << c.similarity;
  }
  // A region that is not flat leaves the flag as it was.
  bool low = true;
  QuadLocator::chooseRegion(0.5, 0.5, low);
  EXPECT_TRUE(low);
}

TEST(QuadLocatorRules, RectangleChangeMovesTheCorners) {
  qor::Quad q(10, 20, 40, 30);
  ASSERT_TRUE(QuadLocator::moveByRect(q, qor::Rect(10, 20, 40, 30), qor::Rect(12, 18, 44, 36)));
  // Centres (30, 35) and (34, 36); extents scaled by 44 / 40 and 36 / 30.
  EXPECT_TRUE(sameQuad(q, qor::Quad(12, 18, 44, 36)));

  // A rectangle without width or height gives no scale: the quad stays.
  for (const qor::Rect& r : {qor::Rect(10, 20, 0, 30), qor::Rect(10, 20, 40, 0)}) {
    qor::Quad p(10, 20, 40, 30);
    EXPECT_FALSE(QuadLocator::moveByRect(p, r, qor::Rect(12, 18, 44, 36)));
    EXPECT_TRUE(sameQuad(p, qor::Quad(10, 20, 40, 30)));
  }
}

TEST(QuadLocatorRules, LocatedShapeFallsBackToTheQuadBeforeSnakeA) {
  const qor::Quad good(100, 100, 120, 90);
  qor::Quad zeroCorner = good, collapsed = good, tiny(100, 100, 20, 20), nan = good;
  zeroCorner[0] = qor::Point2f(0, 0);
  collapsed[3] = collapsed[2];
  nan[1].x = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    qor::Quad located, before;
    bool ok, fellBack;
    qor::Quad result;
  };
  const Case cases[] = {
      {good, tiny, true, false, good},      {zeroCorner, good, true, true, good},
      {collapsed, good, true, true, good},  {nan, good, true, true, good},
      {tiny, good, true, true, good},       {zeroCorner, collapsed, false, false, zeroCorner},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    qor::Quad q = c.located;
    bool fellBack = !c.fellBack;
    EXPECT_EQ(QuadLocator::chooseLocated(q, c.before, fellBack), c.ok) << i;
    EXPECT_EQ(fellBack, c.fellBack) << i;
    EXPECT_EQ(std::memcmp(&q, &c.result, sizeof q), 0) << i;
  }
}

TEST(QuadLocatorRules, SideChecks) {
  struct Case {
    double r[4];
    bool near, lost;
  };
  const Case cases[] = {{{0, 0, 0, 0}, false, false},        {{8, 8, 8, 8}, false, false},
                        {{7.99, 8, 8, 8}, true, false},      {{0, 0, 0, 0.01}, true, false},
                        {{20, 30, -1, 9}, false, true},      {{-0.0, 0, 0, 0}, false, false},
                        {{-1, 3, 0, 0}, true, true}};
  for (const Case& c : cases) {
    QuadLocator loc;
    std::memcpy(loc.sideResults_, c.r, sizeof c.r);
    EXPECT_EQ(loc.anySideNear(), c.near) << c.r[0] << " " << c.r[1] << " " << c.r[2] << " " << c.r[3];
    EXPECT_EQ(loc.anySideLost(), c.lost) << c.r[0] << " " << c.r[1] << " " << c.r[2] << " " << c.r[3];
  }
}

// The flat share's rule, pixel by pixel.
void countFlatReference(const qor::Mat& grey, const qor::Mat& mask, int& inner, int& flat) {
  inner = flat = 0;
  for (int y = 1; y < grey.rows; ++y)
    for (int x = 1; x < grey.cols; ++x) {
      if (!mask.at<qor::uchar>(y, x)) continue;
      const int p = grey.at<qor::uchar>(y, x);
      ++inner;
      flat += std::abs(p - grey.at<qor::uchar>(y, x - 1)) <= 7 && std::abs(p - grey.at<qor::uchar>(y - 1, x)) <= 7;
    }
}

TEST(QuadLocatorRules, FlatCountMatchesItsRuleAtEveryRowEnd) {
  qortest::Rng rng(5);
  // Column 0 is skipped, so the vector stretch starts at column 1.
  for (int extra : qortest::kernelWidths()) {
    const int cols = extra + 1;
    for (int rows : {1, 2, 5}) {
      // Inside a wider parent, so rows do not follow each other in memory.
      qor::Mat greyParent(rows, cols + 5, CV_8UC1), maskParent(rows, cols + 5, CV_8UC1);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols + 5; ++x) {
          // Steps around the threshold of 7, and mask bytes of every kind.
          greyParent.at<qor::uchar>(y, x) = qor::uchar(120 + rng.below(18));
          const uint32_t k = rng.below(4);
          maskParent.at<qor::uchar>(y, x) = qor::uchar(k == 0 ? 0 : k == 1 ? 1 : k == 2 ? 128 : 255);
        }
      const qor::Mat grey = greyParent(qor::Rect(2, 0, cols, rows)), mask = maskParent(qor::Rect(3, 0, cols, rows));
      int inner, flat, refInner, refFlat;
      QuadLocator::countFlat(grey, mask, inner, flat);
      countFlatReference(grey, mask, refInner, refFlat);
      EXPECT_EQ(inner, refInner) << rows << "x" << cols;
      EXPECT_EQ(flat, refFlat) << rows << "x" << cols;
    }
  }
}

TEST(QuadLocatorRules, FlatCountSkipsTheFirstRowAndColumn) {
  // A mask over the whole image: pixels of row 0 and column 0 have no upper or left neighbour and
  // are not counted (nothing before the image is read).
  qor::Mat grey(9, 33, CV_8UC1), mask(9, 33, CV_8UC1);
  grey = qor::Scalar(50);
  mask = qor::Scalar(255);
  for (int x = 0; x < 33; ++x) grey.at<qor::uchar>(0, x) = qor::uchar(x * 7);
  int inner, flat;
  QuadLocator::countFlat(grey, mask, inner, flat);
  EXPECT_EQ(inner, 8 * 32);
  // Row 1 differs from row 0 above it except at columns 7 and 8 (49 and 56).
  EXPECT_EQ(flat, 7 * 32 + 2);
}

TEST(QuadLocatorRules, MaskedHistogramMatchesItsRuleAtEveryRowEnd) {
  qortest::Rng rng(9);
  for (int cols : qortest::kernelWidths()) {
    for (int rows : {1, 3}) {
      qor::Mat imgParent(rows, cols + 4, CV_8UC1), maskParent(rows, cols + 4, CV_8UC1);
      for (int y = 0; y < rows; ++y) {
        // Runs of set, clear and mixed mask bytes, so that whole blocks of each kind occur.
        for (int x = 0; x < cols + 4; ++x) {
          imgParent.at<qor::uchar>(y, x) = qor::uchar(rng.below(256));
          const int run = (x / 32 + y) % 3;
          const uint32_t k = rng.below(3);
          maskParent.at<qor::uchar>(y, x) = qor::uchar(run == 0 ? 255 : run == 1 ? 0 : k == 0 ? 0 : k == 1 ? 7 : 255);
        }
      }
      const qor::Mat img = imgParent(qor::Rect(1, 0, cols, rows)), mask = maskParent(qor::Rect(3, 0, cols, rows));
      int hist[256], ref[256] = {0};
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
          if (mask.at<qor::uchar>(y, x)) ++ref[img.at<qor::uchar>(y, x)];
      std::fill(hist, hist + 256, -1);
      QuadLocator::maskedHistogram(img, mask, hist);
      EXPECT_EQ(std::memcmp(hist, ref, sizeof ref), 0) << rows << "x" << cols;
    }
  }
}

TEST(QuadLocatorRules, GreyDeviation11SetsLowContrastAnd12ClearsIt) {
  struct Case {
    int lo, hi, mean, deviation;
    bool low;
  };
  const Case cases[] = {{89, 111, 100, 11, true}, {88, 112, 100, 12, false}, {100, 100, 100, 0, true}};
  for (const Case& c : cases) {
    QuadLocator loc;
    loc.roiPlane_.create(40, 40, CV_8UC1);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) loc.roiPlane_.at<qor::uchar>(y, x) = qor::uchar((x + y) & 1 ? c.hi : c.lo);
    // A ROI at (8, 4) at half scale: the frame square (28, 24)-(66, 62) is the ROI's (10, 10)-(29, 29),
    // 400 pixels of each level in half.
    loc.roi_ = qor::Rect(8, 4, 80, 80);
    loc.scale_ = 0.5f;
    loc.lowContrast_ = !c.low;
    loc.measureGrey(qor::Quad(28, 24, 38, 38));
    EXPECT_EQ(loc.greyMean_, c.mean);
    EXPECT_EQ(loc.greyDeviation_, c.deviation);
    EXPECT_EQ(loc.lowContrast_, c.low);
  }
}

// The first frame of the scenario with a bordered poster before a white wall, 1280 x 720 NV21,
// once per test binary.
const kstest::SceneFrame& posterFrame() {
  static const kstest::SceneFrame frame(qortest::scene::scenarioByName("S18"), 0, 1280, 720,
                                        qortest::scene::Layout::NV21, 6);
  return frame;
}

class QuadLocatorImages : public qortest::NoPendingError {};

TEST_F(QuadLocatorImages, RoiMarginAlignmentAndWorkingSize) {
  const kstest::SceneFrame& f = posterFrame();
  QuadLocator loc;
  const qor::Quad q(100.4f, 100.f, 199.6f, 150.f);
  ASSERT_TRUE(loc.prepareImages(f.buffer, f.grey, q, 320, true, 120));
  // Box (100, 100, 200, 150) grown by 720 * 120 / 720 = 120 and clipped, its right edge down to a
  // multiple of 8; then s = 640 / 786 and the width rounded up to a multiple of 8.
  EXPECT_EQ(loc.roi_, qor::Rect(0, 0, 416, 370));
  EXPECT_EQ(loc.workSize_, qor::Size(344, 306));
  EXPECT_EQ(loc.scale_, 650.f / 786.f);
  EXPECT_TRUE(sameQuad(loc.roiQuad_, kst::mapQuadToRoi(q, qor::Point(0, 0), 650.f / 786.f)));

  qor::Mat plane, colour;
  qor::resize(f.grey(loc.roi_), plane, loc.workSize_, 0, 0, qor::INTER_LINEAR);
  qor::cvtToBGR(qor::FourccBuffer(f.buffer, loc.roi_), colour, loc.workSize_);
  EXPECT_TRUE(qortest::matEqual(loc.roiPlane_, plane));
  EXPECT_TRUE(qortest::matEqual(loc.roiColour_, colour));

  // Half the margin, no colour: the colour image is dropped. The working height 270 * 208 / 320 =
  // 175.5 rounds away from zero.
  ASSERT_TRUE(loc.prepareImages(f.buffer, f.grey, q, 192, false, 60));
  EXPECT_EQ(loc.roi_, qor::Rect(40, 40, 320, 270));
  EXPECT_EQ(loc.workSize_, qor::Size(208, 176));
  EXPECT_EQ(loc.scale_, 384.f / 590.f);
  EXPECT_TRUE(loc.roiColour_.empty());
  EXPECT_EQ(loc.roiPlane_.size(), loc.workSize_);
}

TEST_F(QuadLocatorImages, EmptyBoxChangesNothing) {
  const kstest::SceneFrame& f = posterFrame();
  QuadLocator loc;
  ASSERT_TRUE(loc.prepareImages(f.buffer, f.grey, qor::Quad(100, 100, 200, 150), 320, true, 120));
  const qor::Rect roi = loc.roi_;
  const float scale = loc.scale_;
  const qor::Quad roiQuad = loc.roiQuad_;
  // Wholly beyond the right edge, and a box so thin that it rounds to no working pixels.
  for (const qor::Quad& q : {qor::Quad(1500, 100, 50, 50), qor::Quad(1e9f, 1e9f, 1, 1)}) {
    EXPECT_FALSE(loc.prepareImages(f.buffer, f.grey, q, 320, true, 120));
    EXPECT_EQ(loc.roi_, roi);
    EXPECT_EQ(loc.scale_, scale);
    EXPECT_TRUE(sameQuad(loc.roiQuad_, roiQuad));
  }
  EXPECT_FALSE(loc.prepareImages(f.buffer, f.grey, qor::Quad(100, 100, 200, 150), 0, true, 120));
}

TEST(QuadLocatorFailures, EmptyRegionIsRefused) {
  const kstest::SceneFrame& f = posterFrame();
  QuadLocator loc;
  qor::Quad q(1500, 100, 50, 50);
  const qor::Quad given = q;
  const kstest::Refusal r = kstest::refusalOf([&] { EXPECT_FALSE(loc.find(f.buffer, f.grey, q)); });
  EXPECT_EQ(r.code, qor::ERR_OPERATION_FAILED);
  EXPECT_EQ(r.messages, std::vector<std::string>{"empty input region"});
  EXPECT_TRUE(sameQuad(q, given));
}

TEST(QuadLocatorFailures, UnalignableFormatRecordsOnce) {
  // A layout without a chroma rule fails in the alignment; find must not record a second failure
  // on top of it (that would stop the process).
  const kstest::SceneFrame& f = posterFrame();
  qor::FourccBuffer grey = f.buffer;
  grey.fmt = qor::FourccUtils::GRAY;
  QuadLocator loc;
  qor::Quad q = f.region;
  const kstest::Refusal r = kstest::refusalOf([&] { EXPECT_FALSE(loc.find(grey, f.grey, q)); });
  EXPECT_EQ(r.code, qor::ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(r.messages, std::vector<std::string>{"Unsupport image format: 1793"});
  const kstest::Refusal s = kstest::refusalOf([&] { EXPECT_FALSE(loc.refineSides(grey, f.grey, q, 3, false)); });
  EXPECT_EQ(s.code, qor::ERR_UNSUPPORTED_FORMAT);
}

TEST(QuadLocatorFailuresDeathTest, GreyPlaneOfAnotherSize) {
  const kstest::SceneFrame& f = posterFrame();
  QuadLocator loc;
  qor::Quad q(100, 100, 200, 150);
  const qor::Mat half = f.grey(qor::Rect(0, 0, 640, 360));
  EXPECT_DEATH(loc.find(f.buffer, half, q), "grey.cols == frame.width");
  EXPECT_DEATH(loc.refineOnFrame(f.buffer, half, q, true), "grey.cols == frame.width");
}

// A locator that has found the poster, and the quad it found.
class QuadLocatorRefine : public qortest::NoPendingError {
 protected:
  void SetUp() override {
    qortest::NoPendingError::SetUp();
    located_ = frame().region;
    ASSERT_TRUE(loc_.find(frame().buffer, frame().grey, located_));
  }
  const kstest::SceneFrame& frame() { return posterFrame(); }

  QuadLocator loc_;
  qor::Quad located_;
};

TEST_F(QuadLocatorRefine, LevelsGiveRangeAndProfileStep) {
  const kstest::SceneFrame& f = frame();
  for (int level : {3, 6, 9}) {
    QuadSnake ref;
    ref.bmodel = loc_.snakeB_.bmodel;
    qor::Quad q = located_;
    ASSERT_TRUE(loc_.refineSides(f.buffer, f.grey, q, level, false));
    EXPECT_EQ(loc_.roiColour_.empty(), !ref.bmodel.needBGR);
    qor::Quad expected = loc_.roiQuad_;
    double scores[4];
    ref.refine(loc_.roiColour_, loc_.roiPlane_, expected, level, 3, level / 3, true, scores);
    EXPECT_TRUE(sameQuad(q, kst::mapQuadFromRoi(expected, qor::Point(loc_.roi_.x, loc_.roi_.y), loc_.scale_)))
        << level;
    EXPECT_EQ(std::memcmp(loc_.sideResults_, scores, sizeof scores), 0) << level;
  }
}

TEST_F(QuadLocatorRefine, ReinitLearnsTheModelsAfresh) {
  const kstest::SceneFrame& f = frame();
  qor::Quad q = located_;
  ASSERT_TRUE(loc_.refineSides(f.buffer, f.grey, q, 6, true));
  QuadSnake ref;
  qor::Quad expected = loc_.roiQuad_;
  double scores[4];
  ref.refineOnce(loc_.roiPlane_, expected, 3, 3, scores);
  ref.chooseBestChannel(loc_.roiColour_, loc_.roiPlane_, expected, 3);
  EXPECT_TRUE(sameQuad(q, kst::mapQuadFromRoi(expected, qor::Point(loc_.roi_.x, loc_.roi_.y), loc_.scale_)));
  EXPECT_EQ(std::memcmp(loc_.sideResults_, scores, sizeof scores), 0);
  EXPECT_TRUE(sameModels(loc_.snakeB_.bmodel, ref.bmodel));
}

TEST_F(QuadLocatorRefine, FailedRefinementLeavesEverything) {
  const kstest::SceneFrame& f = frame();
  double results[4];
  std::memcpy(results, loc_.sideResults_, sizeof results);
  const QuadSnake::BoundaryModel models = loc_.snakeB_.bmodel;
  qor::Quad q(1500, 100, 50, 50);
  EXPECT_FALSE(loc_.refineSides(f.buffer, f.grey, q, 6, false));
  EXPECT_TRUE(sameQuad(q, qor::Quad(1500, 100, 50, 50)));
  EXPECT_EQ(std::memcmp(results, loc_.sideResults_, sizeof results), 0);
  EXPECT_TRUE(sameModels(models, loc_.snakeB_.bmodel));
}

TEST_F(QuadLocatorRefine, FrameRefinementFollowsTheRoiScale) {
  const kstest::SceneFrame& f = frame();
  const int m = std::min(frame().buffer.width, frame().buffer.height);
  // The find's ROI was reduced: full refinement with the models, or learned afresh.
  ASSERT_LT(loc_.scale_, 0.95f);
  for (bool reinit : {false, true}) {
    QuadSnake ref;
    ref.bmodel = loc_.snakeA_.bmodel;
    qor::Quad q = located_, expected = located_;
    loc_.refineOnFrame(f.buffer, f.grey, q, reinit);
    if (!reinit) {
      ref.refine(qor::Mat(), f.grey, expected, 4, 5, -1, false, nullptr);
    } else {
      ref.refineOnce(f.grey, expected, std::min(m / 180, 15), 6, nullptr);
      ref.chooseBestChannel(qor::Mat(), f.grey, expected, 6);
    }
    EXPECT_TRUE(sameQuad(q, expected)) << reinit;
    EXPECT_TRUE(sameModels(loc_.snakeA_.bmodel, ref.bmodel)) << reinit;
  }
  // A ROI hardly reduced (or a scale that is not a number): only the models, on request.
  for (float scale : {0.95000005f, 1.f, std::numeric_limits<float>::quiet_NaN()}) {
    loc_.scale_ = scale;
    const QuadSnake::BoundaryModel before = loc_.snakeA_.bmodel;
    qor::Quad q = located_;
    loc_.refineOnFrame(f.buffer, f.grey, q, false);
    EXPECT_TRUE(sameQuad(q, located_));
    EXPECT_TRUE(sameModels(loc_.snakeA_.bmodel, before));

    QuadSnake ref;
    ref.bmodel = before;
    ref.chooseBestChannel(qor::Mat(), f.grey, located_, 6);
    loc_.refineOnFrame(f.buffer, f.grey, q, true);
    EXPECT_TRUE(sameQuad(q, located_));
    EXPECT_TRUE(sameModels(loc_.snakeA_.bmodel, ref.bmodel));
  }
}

}  // namespace
