// What the flow refuses, and how: checks a caller can break end the call with a recorded
// failure, before any point is moved.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/video/lkpyramid.hpp"

namespace {

typedef std::vector<qor::Mat> Pyramid;
typedef std::vector<qor::Point2f> Points;

const qor::TermCriteria kCriteria = {qor::TermCriteria::COUNT | qor::TermCriteria::EPS, 20, 0.03};
// pyramidOf builds the margins for this window, so calls that are meant to pass the margin checks
// must use it too.
const qor::Size kWin(5, 5);

// Noise from a fixed seed. Two images with different seeds are unrelated, which is enough where
// only checks or equal results matter.
qor::Mat image(int rows = 40, int cols = 40, int type = CV_8UC1, uint64_t seed = 1) {
  return qortest::randomMat(rows, cols, type, seed);
}

// With derivatives each level takes two entries, image then derivatives, so level n starts at
// entry 2 * n; without them it is entry n.
Pyramid pyramidOf(const qor::Mat& img, int maxLevel, bool deriv = true) {
  Pyramid p;
  qor::buildOpticalFlowPyramid(img, p, kWin, maxLevel, deriv, 4, 1, true);
  return p;
}

// A copy of level m without the margin around it.
qor::Mat bare(const qor::Mat& m) {
  // A pyramid level is a view into a larger buffer that holds the margin. copyTo allocates a
  // matrix of just the level's size, so the pixels stay the same and only the surroundings are
  // lost.
  qor::Mat c;
  m.copyTo(c);
  return c;
}

const Points kPoints = {{10.f, 12.f}, {20.5f, 20.25f}, {30.f, 8.f}};

}  // namespace

TEST(LucasKanadeInput, ChecksAndTheirTexts) {
  const qor::Mat a = image(), b = image(40, 40, CV_8UC1, 2);
  const Pyramid pa = pyramidOf(a, 2), pb = pyramidOf(b, 2);
  // No coordinates are filled in, because the cases that use this matrix end at a check on the
  // window or the level.
  const qor::Mat points(3, 1, CV_32FC2);
  // expression is the text of the library's failing condition, compared character by character.
  // Rewording a condition there, even without changing its meaning, requires the same change here.
  struct Case {
    const char* what;
    qor::Mat prevPts;
    qor::Size win;
    int maxLevel;
    std::string expression;
  } cases[] = {
      {"window 2 wide", points, qor::Size(2, 5), 1,
       "maxLevel >= 0 && winSize.width > 2 && winSize.height > 2"},
      {"window 2 high", points, qor::Size(5, 2), 1,
       "maxLevel >= 0 && winSize.width > 2 && winSize.height > 2"},
      {"negative level", points, kWin, -1, "maxLevel >= 0 && winSize.width > 2 && winSize.height > 2"},
      {"points of doubles", qor::Mat(3, 1, CV_64FC2), kWin, 1,
       "(npoints = prevPtsMat.checkVector(2, CV_32F, true)) >= 0"},
      {"points of three channels", qor::Mat(3, 1, CV_32FC3), kWin, 1,
       "(npoints = prevPtsMat.checkVector(2, CV_32F, true)) >= 0"},
  };
  for (const Case& c : cases) {
    Points next;
    std::vector<qor::uchar> status;
    EXPECT_EQ(qortest::failedCheck([&] {
                qor::calcOpticalFlowPyrLK(pa, pb, c.prevPts, next, status, qor::noArray(), c.win, c.maxLevel,
                                          kCriteria, 0, 1e-4f);
              }),
              c.expression)
        << c.what;
  }
  // Starting guesses of another count or without data, images of unequal size or type.
  Points guess(2), next;
  std::vector<qor::uchar> status;
  // Two guesses stand against three points. With OPTFLOW_USE_INITIAL_FLOW nextPts is an input, so
  // its count has to match.
  EXPECT_EQ(qortest::failedCheck([&] {
              qor::calcOpticalFlowPyrLK(a, b, kPoints, guess, status, qor::noArray(), kWin, 1, kCriteria,
                                        qor::OPTFLOW_USE_INITIAL_FLOW, 1e-4f);
            }),
            "nextPtsMat.checkVector(2, CV_32F, true) == npoints");
  // Count and type are right here, three rows of CV_32FC2, and only the data pointer is null. That
  // alone must fail the same condition.
  qor::Mat shapeOnly(int(kPoints.size()), 1, CV_32FC2, nullptr);
  EXPECT_EQ(qortest::failedCheck([&] {
              qor::calcOpticalFlowPyrLK(a, b, kPoints, shapeOnly, status, qor::noArray(), kWin, 1, kCriteria,
                                        qor::OPTFLOW_USE_INITIAL_FLOW, 1e-4f);
            }),
            "nextPtsMat.checkVector(2, CV_32F, true) == npoints");
  // One column more than a is enough: 40 x 41 against 40 x 40.
  EXPECT_EQ(qortest::failedCheck([&] {
              qor::calcOpticalFlowPyrLK(a, image(40, 41), kPoints, next, status, qor::noArray(), kWin, 1,
                                        kCriteria, 0, 1e-4f);
            }),
            "prevPyr[level * lvlStep1].size() == nextPyr[level * lvlStep2].size()");
  EXPECT_EQ(qortest::failedCheck([&] {
              qor::calcOpticalFlowPyrLK(a, image(40, 40, CV_8UC2), kPoints, next, status, qor::noArray(),
                                        kWin, 1, kCriteria, 0, 1e-4f);
            }),
            "prevPyr[level * lvlStep1].type() == nextPyr[level * lvlStep2].type()");
  // An empty pyramid is an error, unlike an empty list of points. Each side has its own condition,
  // so both are tried.
  EXPECT_EQ(qortest::failedCheck([&] {
              qor::calcOpticalFlowPyrLK(Pyramid(), pb, kPoints, next, status, qor::noArray(), kWin, 1,
                                        kCriteria, 0, 1e-4f);
            }),
            "levels1 >= 0");
  EXPECT_EQ(qortest::failedCheck([&] {
              qor::calcOpticalFlowPyrLK(pa, Pyramid(), kPoints, next, status, qor::noArray(), kWin, 1,
                                        kCriteria, 0, 1e-4f);
            }),
            "levels2 >= 0");
}

// Every level a given pyramid is read at must carry the window margin; the check runs before any
// point is moved, so the starting guesses stay as they were.
TEST(LucasKanadeInput, GivenPyramidsAreCheckedAtEveryLevelUsed) {
  const qor::Mat a = image(64, 64), b = image(64, 64, CV_8UC1, 2);
  // Adjacent literals join into one string, so where they are split does not matter but every
  // space does.
  const std::string level1 =
      "ofs.x >= winSize.width && ofs.y >= winSize.height && ofs.x + prevPyr[lvlStep1].cols + winSize.width "
      "<= "
      "fullSize.width && ofs.y + prevPyr[lvlStep1].rows + winSize.height <= fullSize.height";
  // Same condition as level1 but with the index i in its text. The two strings tell which of the
  // library's checks ended the call.
  const std::string other =
      "ofs.x >= winSize.width && ofs.y >= winSize.height && ofs.x + prevPyr[i].cols + winSize.width <= "
      "fullSize.width && ofs.y + prevPyr[i].rows + winSize.height <= fullSize.height";
  const std::string otherNext =
      "ofs.x >= winSize.width && ofs.y >= winSize.height && ofs.x + nextPyr[i].cols + winSize.width <= "
      "fullSize.width && ofs.y + nextPyr[i].rows + winSize.height <= fullSize.height";
  // first selects the pyramid and entry the matrix that loses its margin: entry 5 is 2 * 2 + 1,
  // the derivatives of level 2. maxLevel is high enough in each case for that entry to be used.
  struct Case {
    const char* what;
    bool first;
    size_t entry;
    int maxLevel;
    std::string expression;
  } cases[] = {
      {"level 0 image", true, 0, 2, other},
      {"level 0 derivatives", true, 1, 0, other},
      {"level 1 image", true, 2, 2, level1},
      {"level 2 derivatives", true, 5, 2, other},
      {"second pyramid, level 2", false, 4, 2, otherNext},
      {"only level, no derivatives", true, 0, 0, other},
  };
  for (const Case& c : cases) {
    // Built anew for every case, since the case damages one entry.
    Pyramid pa = pyramidOf(a, 2), pb = pyramidOf(b, 2);
    // A single plain image in a vector counts as a given pyramid of one level, so it is held to
    // the margin rule instead of getting a margin of its own.
    if (std::string(c.what) == "only level, no derivatives") pa = Pyramid{a};
    Pyramid& p = c.first ? pa : pb;
    p[c.entry] = bare(p[c.entry]);
    // guess is both input and output. If it still equals kPoints after the failure, no point was
    // written before the check.
    Points guess = kPoints;
    std::vector<qor::uchar> status;
    EXPECT_EQ(qortest::failedCheck([&] {
                qor::calcOpticalFlowPyrLK(pa, pb, kPoints, guess, status, qor::noArray(), kWin, c.maxLevel,
                                          kCriteria, qor::OPTFLOW_USE_INITIAL_FLOW, 1e-4f);
              }),
              c.expression)
        << c.what;
    EXPECT_EQ(guess, kPoints) << c.what;
  }
  // Levels above maxLevel, and the second pyramid's derivatives, are not read and not checked.
  Pyramid pa = pyramidOf(a, 2), pb = pyramidOf(b, 2);
  // Entry 4 is the image of level 2, above the maxLevel of 1 used below, and entry 1 of pb is a
  // derivative level. Both lose their margin, and the call must still succeed.
  pa[4] = bare(pa[4]);
  pb[1] = bare(pb[1]);
  Points next;
  std::vector<qor::uchar> status;
  qor::calcOpticalFlowPyrLK(pa, pb, kPoints, next, status, qor::noArray(), kWin, 1, kCriteria, 0, 1e-4f);
  // One status per point shows that the call ran through instead of ending at a check.
  EXPECT_EQ(status.size(), kPoints.size());
  // Derivative levels of the wrong size; with another type they are not derivative levels at all,
  // and the 32-bit entry fails as an image level.
  for (int k = 0; k < 2; ++k) {
    Pyramid pd = pyramidOf(a, 1);
    qor::Mat wrong;
    // The 64 x 64 derivatives of level 0 take the place of the 32 x 32 ones of level 1: the type
    // fits and only the size is wrong. In the other case the float entry makes the pyramid look
    // like one image per entry, so entry 1 is read as the image of level 1 and fails for its
    // depth.
    if (k == 0)
      pd[3] = pyramidOf(image(64, 64, CV_8UC1, 3), 1)[1];  // level 0's derivatives at level 1
    else
      pd[1].convertTo(wrong, CV_32F), pd[1] = wrong;
    EXPECT_EQ(qortest::failedCheck([&] {
                qor::calcOpticalFlowPyrLK(pd, pb, kPoints, next, status, qor::noArray(), kWin, 1, kCriteria,
                                          0, 1e-4f);
              }),
              k == 0 ? "prevPyr[level * 2 + 1].type() == CV_16SC(2 * cn) && "
                       "prevPyr[level * 2 + 1].size() == prevPyr[level * 2].size()"
                     : "!prevPyr[level * lvlStep1].empty() && prevPyr[level * lvlStep1].depth() == CV_8U")
        << k;
  }
}

TEST(LucasKanadeInput, MoreThanEightChannelsAreRefused) {
  // Nine channels, one more than the limit. Both images have the same size and type, so no check
  // on a mismatch can end the call first.
  const qor::Mat a = image(30, 30, CV_8UC(9)), b = image(30, 30, CV_8UC(9), 2);
  Points next;
  std::vector<qor::uchar> status;
  qortest::Outcome o = qortest::outcomeOf([&] {
    qor::calcOpticalFlowPyrLK(a, b, kPoints, next, status, qor::noArray(), kWin, 1, kCriteria, 0, 1e-4f);
  });
  EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT);
  // The failure must also be left as the pending error, not only reported as the outcome.
  EXPECT_EQ(o.pending, qor::ERR_BAD_ARGUMENT);
}

// A given pyramid without derivative levels gets the same flow as with them, also when a higher
// level is larger than level 0 or has other channels than it (the derivative buffer is sized for
// level 0).
TEST(LucasKanadeInput, GivenLevelsOfAnySizeAndChannels) {
  // Builds each image as a one-level pyramid of its own and joins them, so every level has its
  // margin but sizes and channels need not follow from the level below. This gives four entries
  // for two images with derivatives and two without.
  auto levels = [](const std::vector<qor::Mat>& imgs, bool deriv) {
    Pyramid p;
    for (const qor::Mat& img : imgs) {
      const Pyramid one = pyramidOf(img, 0, deriv);
      p.insert(p.end(), one.begin(), one.end());
    }
    return p;
  };
  // Level 0 is only 20 pixels wide, so the last two points lie outside it. Lost points have to
  // agree between the two forms as well.
  const Points points = {{1.f, 2.f}, {18.5f, 17.25f}, {10.f, 10.f}, {30.f, 1.5f}, {38.f, 39.f}};
  // Level 1 is larger in both rounds, and in the second it also has three channels. Derivatives
  // take two values per channel, so level 1 then needs 40 * 40 * 6 = 9600 values against 20 * 20 *
  // 2 = 800 for level 0, margins aside.
  for (const int type : {CV_8UC1, CV_8UC3}) {
    const std::vector<qor::Mat> a = {image(20, 20, CV_8UC1, 4), image(40, 40, type, 5)};
    const std::vector<qor::Mat> b = {image(20, 20, CV_8UC1, 6), image(40, 40, type, 7)};
    Points want, got;
    std::vector<qor::uchar> wantStatus, status;
    qor::calcOpticalFlowPyrLK(levels(a, true), levels(b, true), points, want, wantStatus, qor::noArray(),
                              kWin, 1, kCriteria, 0, 1e-4f);
    // The only difference from the call above is that the library has to compute the derivatives
    // itself, so exact equality is expected.
    qor::calcOpticalFlowPyrLK(levels(a, false), levels(b, false), points, got, status, qor::noArray(),
                              kWin, 1, kCriteria, 0, 1e-4f);
    EXPECT_EQ(status, wantStatus) << type;
    EXPECT_EQ(got, want) << type;
  }
}

// Points without a defined floor are lost at once; the others are tracked as when alone.
TEST(LucasKanadeInput, NonFiniteAndHugePointsAreLost) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const qor::Mat a = image(48, 48), b = image(48, 48, CV_8UC1, 2);
  const Points good = {{20.f, 20.f}, {30.5f, 12.25f}};
  // Besides NaN and infinities there are finite values beyond the range of int. 3e9 exceeds 2^31 -
  // 1, although a quarter of it, as used at level 2, would still fit.
  const Points bad = {{nan, 10.f},  {10.f, -nan}, {inf, 5.f},  {5.f, -inf},
                      {3e9f, 3e9f}, {-3e9f, 1.f}, {1e38f, 0.f}};
  for (int flags : {0, int(qor::OPTFLOW_LK_GET_MIN_EIGENVALS)}) {
    Points alone, next;
    std::vector<qor::uchar> aloneStatus, status;
    std::vector<float> aloneErr, err;
    // The good points tracked by themselves give the values that the mixed run has to reproduce
    // exactly.
    qor::calcOpticalFlowPyrLK(a, b, good, alone, aloneStatus, aloneErr, kWin, 2, kCriteria, flags, 1e-4f);
    Points mixed = bad;
    // Inserted at index 3, the good points end up at 3 and 4 with bad ones on both sides, so a bad
    // point that disturbed its neighbours in either direction would show.
    mixed.insert(mixed.begin() + 3, good.begin(), good.end());
    qor::calcOpticalFlowPyrLK(a, b, mixed, next, status, err, kWin, 2, kCriteria, flags, 1e-4f);
    for (size_t i = 0; i < mixed.size(); ++i) {
      const bool isGood = i == 3 || i == 4;
      if (isGood) {
        // Index i in the mixed list is i - 3 in the run with the good points alone.
        EXPECT_EQ(status[i], aloneStatus[i - 3]);
        EXPECT_TRUE(qortest::sameValue(err[i], aloneErr[i - 3]));
        EXPECT_EQ(next[i], alone[i - 3]);
      } else {
        // A lost point has status 0 and error 0. Its position is not compared, since it may hold
        // NaN.
        EXPECT_EQ(status[i], 0) << i;
        EXPECT_EQ(err[i], 0.f) << i;
      }
    }
  }
  // A starting guess without a floor loses its point too.
  Points guess = {{nan, nan}, {20.f, 20.f}}, next = guess;
  std::vector<qor::uchar> status;
  // The points themselves are finite here, so only the NaN guess can make the first one fail.
  qor::calcOpticalFlowPyrLK(a, b, Points{{20.f, 20.f}, {20.f, 20.f}}, next, status, qor::noArray(), kWin, 2,
                            kCriteria, qor::OPTFLOW_USE_INITIAL_FLOW, 1e-4f);
  EXPECT_EQ(status[0], 0);
}
