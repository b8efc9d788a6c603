/*
 * Builds image pyramids for optical flow and compares their entries, margins and buffers with
 * results put together from pyrDown, calcSharrDeriv and copyMakeBorder. With derivatives on, the
 * vector alternates image and derivative, so level k sits at entry 2k and its derivative at 2k +
 * 1; with them off, entry k is level k. An entry's header covers the level alone while its margin
 * lies around it in the same buffer, which is why the tests go through offsetOf and widened to see
 * it. Further tests cover buffer reuse between calls, sharing of the caller's pixels, refused
 * arguments and failed allocations.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quv/imgproc/border.hpp"
#include "quv/imgproc/pyramids.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/video/lkpyramid.hpp"

namespace {

typedef std::vector<qor::Mat> Pyramid;

// Position of m inside the buffer it views; for an entry with a full margin this equals the window
// size. The size of that buffer goes to whole when asked for.
qor::Point offsetOf(const qor::Mat& m, qor::Size* whole = nullptr) {
  qor::Size sz;
  qor::Point ofs;
  m.locateROI(sz, ofs);
  if (whole) *whole = sz;
  return ofs;
}

// The entry together with its margin.
qor::Mat widened(const qor::Mat& m, qor::Size win) {
  // A second header on the same pixels: growing it leaves the entry's own header alone, while
  // writes through it do reach the entry and its margin.
  qor::Mat w = m;
  w.adjustROI(win.height, win.height, win.width, win.width);
  return w;
}

}  // namespace

// Halving ends at maxLevel or before a level that fails to exceed the window in both directions.
// With a 21x21 window 40x30 is kept, but 20x15 would be too small, so the result is 4. With a 3x40
// window the height decides: 80x60 stays and 40x30 is dropped, giving 3.
TEST(OpticalFlowPyramid, LevelsStopBeforeOneNotLargerThanTheWindow) {
  struct Case {
    qor::Size win;
    int maxLevel;
    bool deriv;
    int result;
    std::vector<qor::Size> sizes;
  } cases[] = {
      {qor::Size(4, 4), 3, true, 3, {{640, 480}, {320, 240}, {160, 120}, {80, 60}}},
      {qor::Size(21, 21), 10, true, 4, {{640, 480}, {320, 240}, {160, 120}, {80, 60}, {40, 30}}},
      {qor::Size(21, 21), 10, false, 4, {{640, 480}, {320, 240}, {160, 120}, {80, 60}, {40, 30}}},
      {qor::Size(4, 4), 0, true, 0, {{640, 480}}},
      {qor::Size(3, 40), 5, false, 3, {{640, 480}, {320, 240}, {160, 120}, {80, 60}}},
      {qor::Size(4, 4),
       2147483647,
       false,
       6,
       {{640, 480}, {320, 240}, {160, 120}, {80, 60}, {40, 30}, {20, 15}, {10, 8}}},
  };
  qor::Mat img = qortest::randomMat(480, 640, CV_8UC1, 1);
  for (const Case& c : cases) {
    Pyramid pyr;
    EXPECT_EQ(qor::buildOpticalFlowPyramid(img, pyr, c.win, c.maxLevel, c.deriv, 4, 1, true), c.result);
    // Entries per level, so i / step is the level and a nonzero i % step marks a derivative.
    const size_t step = c.deriv ? 2 : 1;
    ASSERT_EQ(pyr.size(), c.sizes.size() * step) << c.win.width << " " << c.maxLevel;
    for (size_t i = 0; i < pyr.size(); ++i) {
      qor::Size whole;
      EXPECT_EQ(pyr[i].size(), c.sizes[i / step]) << i;
      // A derivative entry holds two shorts, x then y, for the single image channel.
      EXPECT_EQ(pyr[i].type(), i % step ? CV_16SC2 : CV_8UC1) << i;
      EXPECT_EQ(offsetOf(pyr[i], &whole), qor::Point(c.win.width, c.win.height)) << i;
      // The margin is one window wide on both sides, so a 40x30 level with a 21x21 window lies in
      // an 82x72 buffer.
      EXPECT_EQ(whole, qor::Size(pyr[i].cols + 2 * c.win.width, pyr[i].rows + 2 * c.win.height)) << i;
    }
  }
}

TEST(OpticalFlowPyramid, LevelsDerivativesAndMargins) {
  const qor::Size win(5, 4);
  const int cn = 2;
  // Odd sizes exercise the rounding up: 61x45 becomes 31x23, then 16x12. Two channels give
  // derivatives of four.
  qor::Mat img = qortest::randomMat(45, 61, CV_8UC(cn), 2);
  Pyramid pyr;
  ASSERT_EQ(qor::buildOpticalFlowPyramid(img, pyr, win, 2, true, qor::BORDER_REFLECT_101,
                                         qor::BORDER_CONSTANT, true),
            2);
  ASSERT_EQ(pyr.size(), 6u);
  EXPECT_TRUE(qortest::matEqual(pyr[0], img));
  // Each level is derived from the one before it, which has already been compared by then.
  qor::Mat prev = img;
  for (int level = 0; level < 3; ++level) {
    const qor::Mat& im = pyr[2 * level];
    if (level > 0) {
      qor::Mat want;
      qor::pyrDown(prev, want, qor::Size((prev.cols + 1) / 2, (prev.rows + 1) / 2), qor::BORDER_REFLECT_101);
      EXPECT_TRUE(qortest::matEqual(im, want)) << level;
    }
    // Image margins mirror the level without repeating its edge; derivative margins are 0.
    qor::Mat wantImg, wantDeriv, deriv, zeroDeriv(im.rows, im.cols, CV_16SC(2 * cn));
    // BORDER_ISOLATED builds the expected margin from the level's own pixels, so the margin under
    // test cannot serve as its own reference.
    qor::copyMakeBorder(im, wantImg, win.height, win.height, win.width, win.width,
                        qor::BORDER_REFLECT_101 | qor::BORDER_ISOLATED);
    EXPECT_TRUE(qortest::matEqual(widened(im, win), wantImg)) << level;
    qor::calcSharrDeriv(im, deriv);
    EXPECT_TRUE(qortest::matEqual(pyr[2 * level + 1], deriv)) << level;
    qor::copyMakeBorder(deriv, wantDeriv, win.height, win.height, win.width, win.width, qor::BORDER_CONSTANT);
    EXPECT_TRUE(qortest::matEqual(widened(pyr[2 * level + 1], win), wantDeriv)) << level;
    prev = im;
  }
}

// A 192x192 image gives four levels down to 24x24, hence eight buffers to keep. The second image
// differs from the first, so leftover pixels would show up against the pyramid built from scratch.
TEST(OpticalFlowPyramid, SecondCallOfTheSameSizeReusesEveryBuffer) {
  const qor::Size win(4, 4);
  qor::Mat a = qortest::randomMat(192, 192, CV_8UC1, 3), b = qortest::randomMat(192, 192, CV_8UC1, 4);
  Pyramid pyr, fresh;
  qor::buildOpticalFlowPyramid(a, pyr, win, 3, true, 4, 1, true);
  std::vector<const qor::uchar*> data;
  // Addresses are noted before the second call; comparing them later shows that the same blocks
  // are still in use, not merely that none were allocated.
  for (const qor::Mat& m : pyr) data.push_back(m.data);
  {
    qortest::AllocSpy spy;
    qor::buildOpticalFlowPyramid(b, pyr, win, 3, true, 4, 1, true);
    EXPECT_EQ(spy.allocations(), 0);
  }
  qor::buildOpticalFlowPyramid(b, fresh, win, 3, true, 4, 1, true);
  ASSERT_EQ(pyr.size(), fresh.size());
  for (size_t i = 0; i < pyr.size(); ++i) {
    EXPECT_EQ(pyr[i].data, data[i]) << i;
    EXPECT_TRUE(qortest::matEqual(widened(pyr[i], win), widened(fresh[i], win))) << i;
  }
}

// Level 0 can use the caller's pixels only if the parent has a full window of them on all four
// sides. In the 50x40 parent the view (4, 3, 42, 34) leaves exactly 4 columns left and right and 3
// rows above and below; the next four cases each fall one short on at least one side.
TEST(OpticalFlowPyramid, LevelZeroSharesAViewWithTheMarginAround) {
  const qor::Size win(4, 3);
  qor::Mat parent = qortest::randomMat(40, 50, CV_8UC1, 5);
  struct Case {
    qor::Rect roi;
    bool shared;
  } cases[] = {
      {qor::Rect(4, 3, 42, 34), true},  {qor::Rect(3, 3, 42, 34), false}, {qor::Rect(4, 2, 42, 34), false},
      {qor::Rect(5, 3, 42, 34), false}, {qor::Rect(4, 4, 42, 34), false}, {qor::Rect(6, 5, 20, 20), true},
  };
  for (const Case& c : cases) {
    Pyramid pyr;
    qor::Mat view = parent(c.roi);
    qor::buildOpticalFlowPyramid(view, pyr, win, 1, false, 4, 1, true);
    // Equal data pointers mean the entry is the caller's view itself and no copy was made.
    EXPECT_EQ(pyr[0].data == view.data, c.shared) << c.roi.x << "," << c.roi.y;
    qor::Mat expected;
    if (c.shared)
      expected = parent(qor::Rect(c.roi.x - win.width, c.roi.y - win.height, c.roi.width + 2 * win.width,
                                  c.roi.height + 2 * win.height));
    else  // a copy of its own, whose margin holds the parent's real pixels as far as they reach
      qor::copyMakeBorder(view, expected, win.height, win.height, win.width, win.width,
                          qor::BORDER_REFLECT_101);
    EXPECT_TRUE(qortest::matEqual(widened(pyr[0], win), expected)) << c.roi.x << "," << c.roi.y;
  }
  // Reuse can be declined, and an isolated border never reads the parent.
  Pyramid pyr;
  qor::Mat view = parent(qor::Rect(6, 5, 20, 20));
  qor::buildOpticalFlowPyramid(view, pyr, win, 0, false, 4, 1, false);
  EXPECT_NE(pyr[0].data, view.data);
  qor::buildOpticalFlowPyramid(view, pyr, win, 0, false, 4 | qor::BORDER_ISOLATED, 1, true);
  EXPECT_NE(pyr[0].data, view.data);
  // The entry does not report itself as a submatrix, even though widened can still reach the
  // margin around it.
  EXPECT_FALSE(pyr[0].isSubmatrix());
  qor::Mat isolated;
  qor::copyMakeBorder(view, isolated, win.height, win.height, win.width, win.width,
                      qor::BORDER_REFLECT_101 | qor::BORDER_ISOLATED);
  EXPECT_TRUE(qortest::matEqual(widened(pyr[0], win), isolated));
  // An entry that shared the caller's pixels is let go, not written into, on the next call.
  qor::buildOpticalFlowPyramid(view, pyr, win, 0, false, 4, 1, true);
  // Stops here if nothing is shared, since the comparison of parent below would then prove
  // nothing.
  ASSERT_EQ(pyr[0].data, view.data);
  qor::Mat before;
  parent.copyTo(before);
  // The new image has the entry's size and type, so a reuse decided by shape alone would write it
  // over the parent's pixels.
  qor::buildOpticalFlowPyramid(qortest::randomMat(20, 20, CV_8UC1, 6), pyr, win, 0, false, 4, 1, true);
  EXPECT_TRUE(qortest::matEqual(parent, before));
}

// The first call only provides buffers. They are filled with 77, margins included, and the second
// call of the same size must refill the levels but not the margins. This depends on the buffers
// being reused, as a new block would not hold the 77s.
TEST(OpticalFlowPyramid, TransparentBordersAreLeftAlone) {
  const qor::Size win(3, 3);
  qor::Mat img = qortest::randomMat(30, 30, CV_8UC1, 7);
  Pyramid pyr;
  qor::buildOpticalFlowPyramid(img, pyr, win, 1, true, 4, 1, true);
  for (qor::Mat& m : pyr) {
    qor::Mat w = widened(m, win);
    // Assigning a Scalar fills the pixels that w views, so the entry and its margin change too.
    w = qor::Scalar::all(77);
  }
  qor::buildOpticalFlowPyramid(img, pyr, win, 1, true, qor::BORDER_TRANSPARENT, qor::BORDER_TRANSPARENT,
                               true);
  for (size_t i = 0; i < pyr.size(); ++i) {
    qor::Mat w = widened(pyr[i], win);
    const int first = i % 2 ? w.at<short>(0, 0) : w.at<qor::uchar>(0, 0);
    // Derivatives have two shorts per pixel, so the last one in a row is at 2 * cols - 1.
    const int last =
        i % 2 ? w.at<short>(w.rows - 1, 2 * w.cols - 1) : w.at<qor::uchar>(w.rows - 1, w.cols - 1);
    EXPECT_EQ(first, 77) << i;
    EXPECT_EQ(last, 77) << i;
  }
  EXPECT_TRUE(qortest::matEqual(pyr[0], img));
}

TEST(OpticalFlowPyramid, RecoverableFailures) {
  // Compared as text with the reported condition, so a rewording of that check has to be repeated
  // here. The four calls below break its parts one at a time.
  const char* check = "!img.empty() && img.depth() == CV_8U && winSize.width > 2 && winSize.height > 2";
  qor::Mat img = qortest::randomMat(20, 20, CV_8UC1, 8);
  Pyramid pyr;
  EXPECT_EQ(qortest::failedCheck(
                [&] { qor::buildOpticalFlowPyramid(qor::Mat(), pyr, qor::Size(5, 5), 1, true, 4, 1, true); }),
            check);
  EXPECT_EQ(qortest::failedCheck([&] {
              qor::buildOpticalFlowPyramid(qor::Mat(20, 20, CV_16UC1), pyr, qor::Size(5, 5), 1, true, 4, 1,
                                           true);
            }),
            check);
  EXPECT_EQ(qortest::failedCheck(
                [&] { qor::buildOpticalFlowPyramid(img, pyr, qor::Size(2, 5), 1, true, 4, 1, true); }),
            check);
  EXPECT_EQ(qortest::failedCheck(
                [&] { qor::buildOpticalFlowPyramid(img, pyr, qor::Size(5, 2), 1, true, 4, 1, true); }),
            check);
  // These arguments pass the check above but are refused with an error code. The smallest int is
  // written as a subtraction because 2147483648 does not fit an int. Nine channels are refused
  // only along with derivatives.
  struct Refused {
    qor::Mat img;
    int maxLevel;
    bool deriv;
  } refused[] = {{img, -1, true}, {img, -2147483647 - 1, false}, {qor::Mat(20, 20, CV_8UC(9)), 1, true}};
  for (const Refused& r : refused) {
    qortest::Outcome o = qortest::outcomeOf(
        [&] { qor::buildOpticalFlowPyramid(r.img, pyr, qor::Size(5, 5), r.maxLevel, r.deriv, 4, 1, true); });
    EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT) << r.maxLevel;
    EXPECT_EQ(o.pending, qor::ERR_BAD_ARGUMENT) << r.maxLevel;
  }
  // The same vector went through all the refused calls, so none of them may have added entries
  // before giving up.
  EXPECT_TRUE(pyr.empty());
  // Nine channels without derivatives make a pyramid.
  EXPECT_EQ(qor::buildOpticalFlowPyramid(qortest::randomMat(20, 20, CV_8UC(9), 9), pyr, qor::Size(3, 3), 1,
                                         false, 4, 1, true),
            1);
}

// A failed allocation must leave the caller's vector usable: the pyramid keeps its entries from
// call to call, so the next call on it (next frame) must neither crash nor reuse a header that
// has a shape but no block. Starts from an empty vector and from one built at another size.
TEST(OpticalFlowPyramid, AnyFailedAllocationLeavesTheVectorReusable) {
  const qor::Size win(4, 4);
  const qor::Mat a = qortest::randomMat(150, 200, CV_8UC1, 6), b = qortest::randomMat(150, 200, CV_8UC1, 7);
  // 80x60 also gives four levels, so the prebuilt vector has the right number of entries but all
  // of the wrong size.
  const qor::Mat small = qortest::randomMat(60, 80, CV_8UC1, 8);
  Pyramid want;
  qor::buildOpticalFlowPyramid(b, want, win, 3, true, 4, 1, true);
  for (bool prebuilt : {false, true}) {
    int n = 1;
    // Fails the first allocation, then the second and so on, with a new vector each time, until a
    // build finishes without reaching the nth.
    for (;; ++n) {
      Pyramid pyr;
      if (prebuilt) qor::buildOpticalFlowPyramid(small, pyr, win, 3, true, 4, 1, true);
      qortest::Outcome o;
      {
        qortest::AllocSpy spy;
        spy.failNth(n);
        o = qortest::outcomeOf([&] { qor::buildOpticalFlowPyramid(a, pyr, win, 3, true, 4, 1, true); });
        // No failure means the build needed fewer than n blocks, so n ends one above their number:
        // 8 blocks give 9.
        if (spy.failures() == 0) break;
      }
      EXPECT_EQ(o.code, qor::ERR_NO_MEMORY) << n;
      EXPECT_EQ(o.pending, qor::ERR_NO_MEMORY) << n;
      // The spy is gone by now, so this call can allocate. It uses b rather than a, so that
      // entries left from the interrupted build cannot pass for correct ones.
      EXPECT_EQ(qor::buildOpticalFlowPyramid(b, pyr, win, 3, true, 4, 1, true), 3) << n;
      ASSERT_EQ(pyr.size(), want.size()) << n;
      for (size_t i = 0; i < pyr.size(); ++i)
        EXPECT_TRUE(qortest::matEqual(widened(pyr[i], win), widened(want[i], win))) << n << " entry " << i;
    }
    // Four levels and their derivatives, each one block.
    EXPECT_EQ(n, 9) << prebuilt;
  }
}
