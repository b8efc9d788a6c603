/*
 * Checks the 32-byte binary descriptors computed around image points, bit for bit, against
 * turnedDescriptor, a reference shared by the tests. One group calls rBRIEF::computeDescriptor and
 * get_desc, which turn the sampling pattern by a keypoint's angle. The other uses the unturned
 * path in two steps: prepareDesc fills a bordered, smoothed image and a table of offsets, and
 * getDesc then reads both, so the table has to come from an image with the same row step. Points
 * outside the image are expected to give rows of zeros. Refused calls run inside outcomeOf, which
 * yields the error code, the pending code and the message to compare.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orb_support.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/imgproc/border.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using orbtest::patternOf;
using orbtest::record;
using orbtest::rowOf;
using orbtest::turnedDescriptor;
using qortest::matEqual;
using qortest::outcomeOf;

namespace {

struct OrbDescriptor : qortest::NoPendingError {};

// Describes one point into a buffer prefilled with 0x5A, so a descriptor that was left unwritten
// can't pass for the all-zero result that several tests expect.
std::vector<uchar> computed(const KeyPoint& kp, const Mat& img, const qor::vector<Point>& pattern, int wtaK) {
  std::vector<uchar> d(32, 0x5A);
  rBRIEF::computeDescriptor(kp, img, pattern.data(), d.data(), 32, wtaK);
  return d;
}

const std::vector<uchar> kZeros(32, 0);

// Runs 3 tuple sizes, 3 patch sizes and 40 random points each, 360 comparisons in all. The border
// of 24 holds any turn of patch 31: a corner at (15, 15) lies 21.2 pixels from the centre.
TEST_F(OrbDescriptor, TurnedPatternEqualsTheQ15RuleForEveryTupleSize) {
  // Few grey levels make equal samples, and so the ties of every element code, common.
  const Mat img = orbtest::bordered(48, 64, 24, 5, 4);
  const Mat noisy = orbtest::bordered(48, 64, 24, 6);
  qortest::Rng rng(11);
  for (int wtaK : {2, 3, 4}) {
    for (int patchSize : {18, 26, 31}) {
      const qor::vector<Point> pattern = patternOf(patchSize, wtaK);
      for (int i = 0; i < 40; ++i) {
        // Angles on a grid of 0.37 degrees stay off the halves of the Q15 rounding.
        const float angle = float(rng.below(973)) * 0.37f;
        // The centre may fall on any pixel, including the image's edges, where the turned samples
        // come from the border. cx counts along the 64 columns and cy along the 48 rows.
        const int cx = int(rng.below(64)), cy = int(rng.below(48));
        const Mat& m = i % 2 ? img : noisy;
        // The fractions vanish in rounding, so the keypoint still names pixel (cx, cy) that the
        // reference gets: 10.25 gives 10, 9.625 gives 10, and -0.375 gives 0 rather than a point
        // outside.
        const KeyPoint kp(Point2f(float(cx) + 0.25f, float(cy) - 0.375f), 31, angle);
        ASSERT_EQ(computed(kp, m, pattern, wtaK), turnedDescriptor(m, cx, cy, angle, pattern, wtaK))
            << "WTA_K " << wtaK << " patch " << patchSize << " angle " << angle << " at " << cx << "," << cy;
      }
    }
  }
}

// With equal samples each comparison is a tie, so the bytes show how ties are coded. For pairs the
// bit is 0, as neither sample is darker. For tuples of four, 0xAA is binary 10101010: four 2-bit
// codes, each of them 2.
TEST_F(OrbDescriptor, FlatPatchesGiveTheTieCodes) {
  Mat img = orbtest::bordered(40, 40, 20, 1);
  // Mat(img) is a second header on the same pixels, and adjustROI widens that header by the border
  // of 20. The whole buffer becomes 77 while img keeps its 40 x 40 view. Filling img alone would
  // leave other values in the border, which a turned sample 21 pixels from (20, 20) can reach.
  Mat(img).adjustROI(20, 20, 20, 20) = Scalar::all(77);
  const struct {
    int wtaK;
    uchar byte;
  } cases[] = {{2, 0x00}, {3, 0x00}, {4, 0xAA}};
  for (const auto& c : cases)
    EXPECT_EQ(computed(KeyPoint(Point2f(20, 20), 31, 33.3f), img, patternOf(31, c.wtaK), c.wtaK),
              std::vector<uchar>(32, c.byte))
        << c.wtaK;
}

TEST_F(OrbDescriptor, AngleNinetyTurnsXIntoY) {
  // Pair 0 compares the centre's right neighbour with the centre; every other pair compares the
  // centre with itself. At 90 degrees (a = 0, b = 32768) the neighbour is the one below.
  qor::vector<Point> pattern(512, Point(0, 0));
  // In Q15, (1, 0) at 90 degrees gives x = (1 * 0 + 16384) >> 15 = 0 and y = (1 * 32768 + 16384)
  // >> 15 = 1, the pixel below, since y grows downwards.
  pattern[0] = Point(1, 0);
  Mat img = orbtest::bordered(9, 9, 4, 1);
  Mat(img).adjustROI(4, 4, 4, 4) = Scalar::all(100);
  img.at<uchar>(4, 5) = 50;   // right: darker
  img.at<uchar>(5, 4) = 150;  // below: brighter
  const KeyPoint at0(Point2f(4, 4), 7, 0), at90(Point2f(4, 4), 7, 90);
  // A bit is set where the first sample is darker than the second. At angle 0 that is 50 < 100, so
  // pair 0 sets the lowest bit of byte 0; the other seven pairs compare 100 with 100 and leave 0.
  // At 90 degrees 150 < 100 is false.
  EXPECT_EQ(computed(at0, img, pattern, 2)[0], 1);
  EXPECT_EQ(computed(at90, img, pattern, 2)[0], 0);
  // Swapping the two neighbours has to swap both answers. This rules out a bit that is stuck or
  // that ignores the angle.
  img.at<uchar>(4, 5) = 150;
  img.at<uchar>(5, 4) = 50;
  EXPECT_EQ(computed(at0, img, pattern, 2)[0], 0);
  EXPECT_EQ(computed(at90, img, pattern, 2)[0], 1);
}

TEST_F(OrbDescriptor, CentresRoundedOutsideTheImageGiveZerosBeforeTupleSizeIsChecked) {
  const Mat img = orbtest::bordered(30, 40, 20, 3);
  const qor::vector<Point> pattern = patternOf(31, 2);
  // The image has 40 columns and 30 rows, and halves round away from zero. So 39.4 gives column
  // 39, inside, while 39.5 gives 40, outside; -0.4 gives 0, while -0.5 and -0.6 give -1.
  const struct {
    Point2f pt;
    bool inside;
  } cases[] = {
      {{39.f, 10.f}, true},   {{39.4f, 29.4f}, true}, {{-0.4f, 0.f}, true},   {{-0.6f, 10.f}, false},
      {{39.5f, 10.f}, false}, {{10.f, 29.5f}, false}, {{10.f, -0.5f}, false},
  };
  for (const auto& c : cases) {
    const KeyPoint kp(c.pt, 31, 12.f);
    const std::vector<uchar> d = computed(kp, img, pattern, 2);
    if (c.inside)
      EXPECT_EQ(d, turnedDescriptor(img, roundHalfAway(c.pt.x), roundHalfAway(c.pt.y), 12.f, pattern, 2));
    else
      EXPECT_EQ(d, kZeros) << c.pt.x << "," << c.pt.y;
    // Outside, even an unknown tuple size gives zeros; inside it fails.
    std::vector<uchar> bad(32, 1);
    // Tuple size 5 separates the two checks: a centre outside returns zeros with code 0 before the
    // size is looked at, and a centre inside reaches the size check and fails. The buffer starts
    // as ones, so zeros prove that it was written.
    const qortest::Outcome o =
        outcomeOf([&] { rBRIEF::computeDescriptor(kp, img, pattern.data(), bad.data(), 32, 5); });
    EXPECT_EQ(o.code, c.inside ? ERR_BAD_SIZE : 0);
    if (c.inside) {
      EXPECT_EQ(o.message, "Wrong WTA_K. It can be only 2, 3 or 4.");
    } else {
      EXPECT_EQ(bad, kZeros);
    }
  }
}

TEST_F(OrbDescriptor, TurnedSamplesBeyondTheBufferGiveZeros) {
  // A border of 10 pixels holds the unturned pattern of patch 18 (|x|, |y| <= 9) but not every
  // turn of it: near the edge a point is described only where all its samples stay in the buffer.
  const qor::vector<Point> pattern = patternOf(18, 2);
  // Samples may use columns and rows -10 to 49, the 40 image pixels plus 10 on either side.
  const Mat img = orbtest::bordered(40, 40, 10, 8);
  int described = 0, zeroed = 0;
  for (int cx = 0; cx < 40; cx += 2)
    for (float angle : {0.f, 30.1f, 44.9f, 90.f, 137.3f, 222.2f}) {
      const KeyPoint kp(Point2f(float(cx), 20.f), 18, angle);
      // The test works out in 64 bits which samples stay in the buffer: cosine and sine are scaled
      // by 32768 and rounded, as in the Q15 rule.
      const double r = angle * 0.017453292519943295;
      const int64_t a = roundHalfAway(std::cos(r) * 32768), b = roundHalfAway(std::sin(r) * 32768);
      bool fits = true;
      for (const Point& p : pattern) {
        // Adding 16384, half of 32768, before the shift rounds to the nearest pixel. For a point
        // (9, -9) at 44.9 degrees, dx is 9 * 1.4142 = 12.7, so 13: from cx = 38 it lands on column
        // 51, past 49. Rows can't fail here, as 20 - 13 = 7 and 20 + 13 = 33 are both inside.
        const int64_t dx = (p.x * a - p.y * b + 16384) >> 15, dy = (p.x * b + p.y * a + 16384) >> 15;
        fits = fits && cx + dx >= -10 && cx + dx < 50 && 20 + dy >= -10 && 20 + dy < 50;
      }
      const std::vector<uchar> d = computed(kp, img, pattern, 2);
      if (fits) {
        EXPECT_EQ(d, turnedDescriptor(img, cx, 20, angle, pattern, 2)) << cx << " " << angle;
        ++described;
      } else {
        EXPECT_EQ(d, kZeros) << cx << " " << angle;
        ++zeroed;
      }
    }
  // Of the 120 combinations of centre and angle, both kinds must turn up often enough. Otherwise
  // one branch above could go untested while the test still passes.
  EXPECT_GT(described, 10);
  EXPECT_GT(zeroed, 8);
}

TEST_F(OrbDescriptor, DescribesEveryKeypointIntoItsRowInPlace) {
  const Mat img = orbtest::bordered(50, 60, 22, 4);
  const qor::vector<Point> pattern = patternOf(26, 3);
  KeyPointList kps;
  // Nine points run down the diagonal from (3, 2) to (51, 42), with angles 0 to 320. Each has its
  // own place and angle, so a descriptor written to the wrong row shows up.
  for (int i = 0; i < 9; ++i)
    kps.push_back(KeyPoint(Point2f(float(6 * i + 3), float(5 * i + 2)), 26, 40.f * i));
  kps.push_back(KeyPoint(Point2f(-3, 4), 26, 0));

  // Rows 2 .. 11 of a larger matrix are overwritten where they lie.
  Mat big(14, 32, CV_8UC1);
  big = Scalar::all(0xEE);
  // rows is a view into big with the 10 x 32 shape the call needs. Reallocating it would detach it
  // from big, which the pointer comparison below detects.
  Mat rows = big.rowRange(2, 12);
  const uchar* where = rows.data;
  get_desc(img, kps, rows, pattern, 32, 3, noArray());
  EXPECT_EQ(rows.data, where);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(rowOf(rows, i), turnedDescriptor(img, 6 * i + 3, 5 * i + 2, 40.f * i, pattern, 3)) << i;
  EXPECT_EQ(rowOf(rows, 9), kZeros);
  // Rows 1 and 12 of big lie directly before and after the view, so their 0xEE bytes reveal a
  // write outside it.
  EXPECT_EQ(rowOf(big, 1), std::vector<uchar>(32, 0xEE));
  EXPECT_EQ(rowOf(big, 12), std::vector<uchar>(32, 0xEE));

  // A mask byte per keypoint: the others stay zero.
  Mat mask(1, 10, CV_8UC1);
  mask = Scalar::all(0);
  mask.at<uchar>(0, 4) = 1;
  Mat masked;
  get_desc(img, kps, masked, pattern, 32, 3, mask);
  // Size takes width first: 32 columns and 10 rows. Masked-out keypoints keep their row, so row i
  // still belongs to keypoint i.
  ASSERT_EQ(masked.size(), Size(32, 10));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rowOf(masked, i), i == 4 ? rowOf(rows, 4) : kZeros) << i;

  // A header of the right shape without data gets a block of its own.
  Mat shapeOnly(10, 32, CV_8UC1, nullptr);
  get_desc(img, kps, shapeOnly, pattern, 32, 3, noArray());
  ASSERT_NE(shapeOnly.data, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rowOf(shapeOnly, i), rowOf(rows, i)) << i;
}

TEST_F(OrbDescriptor, EmptyListsGiveNoRowsWhateverTheTupleSize) {
  const Mat img = orbtest::bordered(10, 10, 16, 4);
  Mat d(3, 32, CV_8UC1);
  // The empty pattern and tuple size 7 would be refused if there were anything to describe; with
  // no keypoints neither matters. The output still changes from 3 rows to 0 and keeps its 32
  // columns.
  get_desc(img, KeyPointList(), d, qor::vector<Point>(), 32, 7, noArray());
  EXPECT_EQ(d.rows, 0);
  EXPECT_EQ(d.cols, 32);
}

// Every keypoint lies outside an image without pixels: zero rows, and nothing else is looked at.
TEST_F(OrbDescriptor, KeypointsOnAnEmptyImageGetZeroRows) {
  const KeyPointList kps = {KeyPoint(Point2f(0, 0), 26, 0), KeyPoint(Point2f(5, 3), 26, 30)};
  // The output already has the right shape, so it may be reused as it is. The 0x5A fill then
  // exposes rows that were merely left alone instead of zeroed.
  Mat d(2, 32, CV_8UC1);
  d = Scalar::all(0x5A);
  get_desc(Mat(), kps, d, patternOf(26, 2), 32, 2, noArray());
  ASSERT_EQ(d.size(), Size(32, 2));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rowOf(d, i), kZeros) << i;
}

TEST_F(OrbDescriptor, ListDescriptionRefusals) {
  const Mat img = orbtest::bordered(30, 30, 16, 4);
  KeyPointList kps(3, KeyPoint(Point2f(15, 15), 26, 10));
  const qor::vector<Point> pattern = patternOf(26, 2);
  // Tuples of two need 512 points for 256 bits, and 500 would end in the middle of the descriptor.
  qor::vector<Point> shortPattern(pattern.begin(), pattern.begin() + 500), wide = pattern;
  // One product, 40000 * 32768 = 1310720000, still fits in 32 bits, but a turned coordinate adds
  // two such terms, and 2621440000 exceeds 2147483647.
  wide[7] = Point(40000, 0);
  const Mat colour(30, 30, CV_8UC3), two(1, 2, CV_8UC1), none;
  // The rows hold references, so the matrices and patterns above must outlive the loop. A null
  // message means that just the code is compared.
  const struct {
    const char* what;
    const Mat& img;
    const qor::vector<Point>& pattern;
    int dsize;
    const Mat& mask;
    const char* message;
  } cases[] = {
      {"colour image", colour, pattern, 32, none, "image.type() == CV_8U"},
      {"mask of another count", img, pattern, 32, two, "mask.total() == keypoints.size()"},
      {"rows shorter than a descriptor", img, pattern, 16, none, "dsize >= 32"},
      {"short pattern", img, shortPattern, 32, none, nullptr},
      {"pattern beyond 32-bit products", img, wide, 32, none, nullptr},
  };
  for (const auto& c : cases) {
    Mat d;
    const qortest::Outcome o = outcomeOf([&] { get_desc(c.img, kps, d, c.pattern, c.dsize, 2, c.mask); });
    EXPECT_EQ(o.code, ERR_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(o.pending, ERR_BAD_ARGUMENT) << c.what;
    if (c.message) {
      EXPECT_EQ(o.message, c.message) << c.what;
    }
  }
}

// The prepared image of `input` for the record by its definition: border 20 of the input, inner
// part smoothed.
Mat preparedByDefinition(const ORB& orb, const Mat& input) {
  // The border is the largest of half the patch, 4 and the edge threshold, plus 1. For patch 18
  // and threshold 18 that is max(9, 4, 18) + 1 = 19.
  const int b = std::max({orb.patchSize / 2, 4, orb.edgeThreshold}) + 1;
  Mat p;
  copyMakeBorder(input, p, b, b, b, b, BORDER_REFLECT_101 | BORDER_ISOLATED, Scalar());
  Mat inner(p, Rect(b, b, input.cols, input.rows)), blurred(input.rows, input.cols, CV_8UC1);
  gaussianBlur7x7_8u(inner, blurred);
  // blurred has the size and type of inner, so copyTo writes into p's own pixels. The border
  // around them keeps its unsmoothed values, which the expected image has to show too.
  blurred.copyTo(inner);
  return p;
}

TEST_F(OrbDescriptor, PreparedImageAndOffsets) {
  const ORB orb = record(18, 2, 18);
  const Mat input = qortest::randomMat(80, 100, CV_8UC1, 21);
  Mat prepared;
  qor::vector<int> offsets;
  orb.prepareDesc(input, prepared, offsets);
  // With a border of 19 on each side, the width is 100 + 38 = 138 and the height 80 + 38 = 118.
  EXPECT_EQ(prepared.size(), Size(138, 118));
  EXPECT_TRUE(matEqual(prepared, preparedByDefinition(orb, input)));
  const qor::vector<Point> pattern = patternOf(18, 2);
  ASSERT_EQ(offsets.size(), pattern.size());
  // An entry is the distance in bytes from the centre pixel to a sample. With a step of 138, the
  // point (3, -2) gives -2 * 138 + 3 = -273. The table is therefore tied to the step of the
  // prepared image.
  for (size_t j = 0; j < offsets.size(); ++j)
    EXPECT_EQ(offsets[j], pattern[j].y * int(prepared.step) + pattern[j].x) << j;

  Mat again;
  qor::vector<int> offsets2;
  orb.prepareDesc(input, again, offsets2);
  EXPECT_TRUE(matEqual(again, prepared));
  EXPECT_EQ(offsets2, offsets);
}

TEST_F(OrbDescriptor, UnturnedDescriptorsEqualTurnedOnesAtAngleZero) {
  const Mat input = orbtest::bordered(70, 90, 0, 13, 6);
  qortest::Rng rng(3);
  for (int wtaK : {2, 3, 4}) {
    for (int patchSize : {18, 26, 31}) {
      const ORB orb = record(patchSize, wtaK, 10);
      Mat prepared;
      qor::vector<int> offsets;
      orb.prepareDesc(input, prepared, offsets);
      const int b = std::max({patchSize / 2, 4, 10}) + 1;
      // inner is a view, not a copy, so get_desc can read the same border pixels that getDesc
      // reaches through its offsets.
      const Mat inner(prepared, Rect(b, b, 90, 70));
      qor::vector<Point> pts;
      KeyPointList kps;
      for (int i = 0; i < 30; ++i) {
        // The keypoint is built from pts.back(), so both lists name the same pixel whichever of
        // the two random draws is evaluated first.
        pts.push_back(Point(int(rng.below(90)), int(rng.below(70))));
        kps.push_back(KeyPoint(Point2f(float(pts.back().x), float(pts.back().y)), float(patchSize), 0));
      }
      Mat unturned, turned;
      orb.getDesc(prepared, offsets, pts, unturned, noArray());
      // At angle 0 the factors are 32768 and 0, and (x * 32768 + 16384) >> 15 gives x back. Both
      // paths then sample the same pixels and must agree exactly.
      get_desc(inner, kps, turned, patternOf(patchSize, wtaK), 32, wtaK, noArray());
      EXPECT_TRUE(matEqual(unturned, turned)) << wtaK << " " << patchSize;
    }
  }
}

TEST_F(OrbDescriptor, StatusMarksPointsWhoseNeighbourhoodIsInside) {
  const ORB orb = record(18, 2, 18);  // b = 19
  const Mat input = qortest::randomMat(80, 100, CV_8UC1, 22);
  Mat prepared;
  qor::vector<int> offsets;
  orb.prepareDesc(input, prepared, offsets);
  const Mat inner(prepared, Rect(19, 19, 100, 80));
  const qor::vector<Point> pattern = patternOf(18, 2);

  // Status is 1 where at least 19 pixels lie between the point and each edge: x from 19 to 100 -
  // 19 - 1 = 80, y from 19 to 80 - 19 - 1 = 60. The pairs 80 and 81, 60 and 61, 19 and 18 test
  // both sides of these limits.
  const struct {
    Point pt;
    int status;
  } cases[] = {
      {{19, 19}, 1}, {{80, 60}, 1}, {{81, 30}, 0}, {{40, 61}, 0}, {{18, 40}, 0},
      {{40, 18}, 0}, {{0, 0}, 0},   {{100, 0}, 0}, {{99, 79}, 0}, {{-1, 5}, 0},
  };
  qor::vector<Point> pts;
  for (const auto& c : cases) pts.push_back(c.pt);
  Mat withStatus, status, without;
  orb.getDesc(prepared, offsets, pts, withStatus, status);
  orb.getDesc(prepared, offsets, pts, without, noArray());
  ASSERT_EQ(status.size(), Size(10, 1));
  for (int i = 0; i < 10; ++i) {
    const Point p = cases[i].pt;
    const bool inImage = p.x >= 0 && p.x < 100 && p.y >= 0 && p.y < 80;
    EXPECT_EQ(status.at<uchar>(0, i), cases[i].status) << i;
    const std::vector<uchar> want = inImage ? turnedDescriptor(inner, p.x, p.y, 0, pattern, 2) : kZeros;
    // Asking for a status changes the descriptors as well: (0, 0) lies in the image, yet its row
    // is zero here and filled in the call without a status.
    EXPECT_EQ(rowOf(withStatus, i), cases[i].status ? want : kZeros) << i;
    // Without a status every point inside the image is described, from reflected pixels near the edge.
    EXPECT_EQ(rowOf(without, i), want) << i;
  }

  // An existing n x 1 status is kept.
  Mat column(10, 1, CV_8UC1);
  const uchar* where = column.data;
  orb.getDesc(prepared, offsets, pts, withStatus, column);
  EXPECT_EQ(column.data, where);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(column.at<uchar>(i, 0), cases[i].status);
}

TEST_F(OrbDescriptor, KeypointsAreDescribedAtTheirRoundedPositions) {
  const ORB orb = record(18, 4, 18);
  const Mat input = qortest::randomMat(40, 50, CV_8UC1, 23);
  Mat prepared;
  qor::vector<int> offsets;
  orb.prepareDesc(input, prepared, offsets);
  // Halves go away from zero, so (10.5, 3.5) becomes (11, 4) and -0.5 becomes -1, which is
  // outside. Truncation would give (10, 3) and 0 instead.
  KeyPointList kps = {KeyPoint(Point2f(10.5f, 3.5f), 18), KeyPoint(Point2f(-0.5f, 2.0f), 18),
                      KeyPoint(Point2f(20.4f, 19.6f), 18)};
  const qor::vector<Point> pts = {Point(11, 4), Point(-1, 2), Point(20, 20)};
  Mat a, b, sa, sb;
  orb.getDesc(prepared, offsets, kps, a, sa);
  orb.getDesc(prepared, offsets, pts, b, sb);
  EXPECT_TRUE(matEqual(a, b));
  EXPECT_TRUE(matEqual(sa, sb));
  Mat plain;
  orb.getDesc(prepared, offsets, kps, plain, noArray());
  // Without a status, being outside the image is what zeroes row 1. Point (11, 4) is closer to the
  // edge than the border width of 19 but is still described.
  EXPECT_EQ(rowOf(plain, 1), kZeros);
  EXPECT_NE(rowOf(plain, 0), kZeros);
}

TEST_F(OrbDescriptor, NothingToDescribeGivesEmptyOutputsNotStaleOnes) {
  const ORB orb = record(18, 2, 18);
  const Mat input = qortest::randomMat(60, 60, CV_8UC1, 24);
  Mat prepared;
  qor::vector<int> offsets;
  orb.prepareDesc(input, prepared, offsets);

  // Both outputs start with four entries, so results kept from an earlier call would be visible.
  Mat d(4, 32, CV_8UC1), s(1, 4, CV_8UC1);
  orb.getDesc(prepared, offsets, qor::vector<Point>(), d, s);
  EXPECT_EQ(d.size(), Size(32, 0));
  EXPECT_TRUE(s.empty());

  // An empty image prepares into an empty one, on which every point lies outside.
  Mat emptyPrepared;
  qor::vector<int> emptyOffsets(3);
  orb.prepareDesc(Mat(), emptyPrepared, emptyOffsets);
  EXPECT_TRUE(emptyPrepared.empty());
  EXPECT_TRUE(emptyOffsets.empty());
  const qor::vector<Point> pts = {Point(0, 0), Point(30, 30)};
  Mat d2(7, 32, CV_8UC1), s2(1, 7, CV_8UC1);
  d2 = Scalar::all(9);
  orb.getDesc(emptyPrepared, emptyOffsets, pts, d2, s2);
  ASSERT_EQ(d2.size(), Size(32, 2));
  EXPECT_EQ(rowOf(d2, 0), kZeros);
  EXPECT_EQ(rowOf(d2, 1), kZeros);
  ASSERT_EQ(s2.total(), 2u);
  // The two bytes are added as ints and can't wrap, so a sum of 0 means that both are 0.
  EXPECT_EQ(s2.at<uchar>(0, 0) + s2.at<uchar>(0, 1), 0);
}

TEST_F(OrbDescriptor, PreparedDescriptionRefusals) {
  const ORB orb = record(18, 2, 18);  // b = 19
  const Mat input = qortest::randomMat(40, 40, CV_8UC1, 25);
  Mat prepared;
  qor::vector<int> offsets;
  orb.prepareDesc(input, prepared, offsets);
  const qor::vector<Point> pts = {Point(20, 20)};

  qor::vector<int> shorter(offsets.begin(), offsets.end() - 1), far = offsets, otherStep;
  // An entry of 20 whole rows points one row past the border of 19.
  far[3] = 20 * int(prepared.step);
  Mat widerImage, widerPrepared;
  copyMakeBorder(input, widerImage, 0, 0, 0, 200, BORDER_CONSTANT, Scalar());
  // This table is built for a width of 240 + 38 = 278 instead of 78. With those steps, a sample 9
  // rows down has offset 9 * 278 = 2502, which is 32 rows in the narrow image and far beyond its
  // border.
  orb.prepareDesc(widerImage, widerPrepared, otherStep);
  // Twice the border is 38, so 37 rows can't hold even an image without pixels.
  Mat small(37, 60, CV_8UC1);
  small = Scalar::all(0);

  Mat fixedStatus(1, 3, CV_8UC1);
  // The flag forbids resizing, so a status of 3 elements can't be fitted to the single point.
  _OutArr fixedOut(fixedStatus);
  fixedOut.flags |= _InArr::FIXED_SIZE;

  const struct {
    const char* what;
    ORB orb;
    const Mat& prepared;
    const qor::vector<int>& offsets;
    bool wantDesc;
    const _OutArr& status;
    int code;
    const char* message;
  } cases[] = {
      {"patch below 2", record(1, 2, 18), prepared, offsets, true, noArray(), ERR_BAD_ARGUMENT,
       "patch_size >= 2 && _descriptors.needed()"},
      {"no descriptor output", orb, prepared, offsets, false, noArray(), ERR_BAD_ARGUMENT,
       "patch_size >= 2 && _descriptors.needed()"},
      {"short table", orb, prepared, shorter, true, noArray(), ERR_BAD_ARGUMENT, nullptr},
      {"entry beyond the border", orb, prepared, far, true, noArray(), ERR_BAD_ARGUMENT, nullptr},
      {"table for a much wider image", orb, prepared, otherStep, true, noArray(), ERR_BAD_ARGUMENT, nullptr},
      {"prepared image under twice the border", orb, small, offsets, true, noArray(), ERR_BAD_ARGUMENT,
       nullptr},
      {"fixed status of another count", orb, prepared, offsets, true, fixedOut, ERR_BAD_ARGUMENT,
       "status.total() == keypoints.size()"},
      {"unknown tuple size", record(18, 7, 18), prepared, offsets, true, noArray(), ERR_BAD_SIZE,
       "Wrong WTA_K. It can be only 2, 3 or 4."},
  };
  for (const auto& c : cases) {
    // One point would make this a one-row matrix. Two rows after a failed call therefore show that
    // the check came before the output was touched.
    Mat d(2, 32, CV_8UC1);
    d = Scalar::all(3);
    const qortest::Outcome o = outcomeOf([&] {
      if (c.wantDesc)
        c.orb.getDesc(c.prepared, c.offsets, pts, d, c.status);
      else
        c.orb.getDesc(c.prepared, c.offsets, pts, noArray(), c.status);
    });
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.pending, c.code) << c.what;
    if (c.message) {
      EXPECT_EQ(o.message, c.message) << c.what;
    }
    // The tuple size error is left out: for that one the test makes no promise about the output.
    if (c.code == ERR_BAD_ARGUMENT) {
      EXPECT_EQ(d.rows, 2) << c.what << ": output written before the check";
    }
  }
  EXPECT_EQ(fixedStatus.size(), Size(3, 1));
}

TEST_F(OrbDescriptor, PreparationRefusals) {
  const Mat input = qortest::randomMat(20, 20, CV_8UC1, 26);
  // An edge threshold of INT_MAX - 1 gives a border of INT_MAX, and doubling it overflows an int.
  // With 30000 the border of 30001 is fine, but the matrix would be 60022 x 60022, or 3602640484
  // pixels, more than an int can count.
  const struct {
    const char* what;
    ORB orb;
    Mat image;
    int code;
    const char* message;
  } cases[] = {
      {"patch below 2", record(1, 2, 18), input, ERR_BAD_ARGUMENT, "patch_size >= 2"},
      {"tuple size above 4", record(18, 5, 18), input, ERR_BAD_SIZE,
       "Wrong WTA_K. It can be only 2, 3 or 4."},
      {"colour image", record(18, 2, 18), Mat(20, 20, CV_8UC3), ERR_BAD_ARGUMENT, nullptr},
      {"border beyond a matrix", record(18, 2, INT_MAX - 1), input, ERR_BAD_ARGUMENT, nullptr},
      {"bordered size beyond a matrix", record(18, 2, 30000), input, ERR_BAD_ARGUMENT, nullptr},
  };
  for (const auto& c : cases) {
    // Sizes that no successful call here would produce serve as markers. Unlike in the getDesc
    // test, they must survive the tuple size error as well.
    Mat prepared(5, 5, CV_8UC1);
    qor::vector<int> offsets(2);
    const qortest::Outcome o = outcomeOf([&] { c.orb.prepareDesc(c.image, prepared, offsets); });
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.pending, c.code) << c.what;
    if (c.message) {
      EXPECT_EQ(o.message, c.message) << c.what;
    }
    EXPECT_EQ(prepared.size(), Size(5, 5)) << c.what;
    EXPECT_EQ(offsets.size(), 2u) << c.what;
  }
}

}  // namespace
