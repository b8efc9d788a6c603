#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/core/stat.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"
#include "stat_test_data.hpp"

using namespace qor;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::matOf;
using qortest::outcomeOf;
using qortest::randomMat;
using stattest::cellsOf;
using stattest::randomMask;

namespace {

const int kNoneInt = INT_MAX;
const float kNoneFloat = FLT_MAX;

struct BatchDistance : qortest::NoPendingError {};

// Float descriptors of small integers: every difference, square and sum is exact, so the
// distances do not depend on the summation order.
Mat smallIntFloats(int rows, int cols, uint64_t seed) {
  Mat bytes = randomMat(rows, cols, CV_8UC1, seed), m(rows, cols, CV_32FC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<float>(y, x) = float(bytes.at<uchar>(y, x) % 17) - 8.0f;
  return m;
}

// The distance of row i of a to row j of b by its definition, as the result type holds it.
double referenceDistance(const Mat& a, int i, const Mat& b, int j, int normType) {
  double sum = 0;
  for (int x = 0; x < a.cols; ++x) {
    if (normType == NORM_HAMMING || normType == NORM_HAMMING2) {
      sum += cellsOf(uchar(a.at<uchar>(i, x) ^ b.at<uchar>(j, x)), normType == NORM_HAMMING ? 1 : 2);
      continue;
    }
    double d = a.depth() == CV_8U ? double(a.at<uchar>(i, x)) - b.at<uchar>(j, x)
                                  : double(a.at<float>(i, x)) - b.at<float>(j, x);
    sum += normType == NORM_L1 ? std::fabs(d) : d * d;
  }
  return normType == NORM_L2 ? double(float(std::sqrt(sum))) : sum;
}

double distAt(const Mat& dist, int y, int x) {
  return dist.depth() == CV_32S ? double(dist.at<int>(y, x)) : double(dist.at<float>(y, x));
}

// One-byte descriptors: the distance of v to 0x00 is its bit count.
Mat bytes(std::initializer_list<uchar> v) { return matOf<uchar>(int(v.size()), 1, v); }

TEST_F(BatchDistance, EveryCombinationGivesItsDistance) {
  struct Case {
    int type, dtype, normType, resultDepth;
  } cases[] = {
      {CV_8U, CV_32S, NORM_L1, CV_32S},        {CV_8U, CV_32F, NORM_L1, CV_32F},
      {CV_8U, CV_32S, NORM_L2SQR, CV_32S},     {CV_8U, CV_32F, NORM_L2SQR, CV_32F},
      {CV_8U, CV_32F, NORM_L2, CV_32F},        {CV_8U, CV_32S, NORM_HAMMING, CV_32S},
      {CV_8U, CV_32S, NORM_HAMMING2, CV_32S},  {CV_32F, CV_32F, NORM_L1, CV_32F},
      {CV_32F, CV_32F, NORM_L2SQR, CV_32F},    {CV_32F, CV_32F, NORM_L2, CV_32F},
      // Chosen result depths.
      {CV_8U, -1, NORM_HAMMING, CV_32S},       {CV_8U, -1, NORM_HAMMING2, CV_32S},
      {CV_8U, -1, NORM_L1, CV_32F},            {CV_8U, -1, NORM_L2, CV_32F},
      {CV_32F, -1, NORM_L2SQR, CV_32F},
  };
  // 36 columns: the kernels' vector groups and tails; the train rows sit inside a wider matrix.
  const int L = 36;
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " dtype " + std::to_string(c.dtype) + " normType " +
                 std::to_string(c.normType));
    Mat q = c.type == CV_8U ? randomMat(5, L, CV_8UC1, 1) : smallIntFloats(5, L, 1);
    Mat wide = c.type == CV_8U ? randomMat(7, L + 9, CV_8UC1, 2) : smallIntFloats(7, L + 9, 2);
    Mat t = wide.colRange(4, 4 + L);
    Mat mask = randomMask(5, 7, 3);
    Mat dist, masked;
    batchDistance(q, t, dist, c.dtype, noArray(), c.normType, 0, noArray(), 0, false);
    batchDistance(q, t, masked, c.dtype, noArray(), c.normType, -1, mask, 0, false);
    ASSERT_EQ(dist.type(), c.resultDepth);
    ASSERT_EQ(dist.size(), Size(7, 5));
    ASSERT_EQ(masked.type(), c.resultDepth);
    double none = c.resultDepth == CV_32S ? double(kNoneInt) : double(kNoneFloat);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 7; ++j) {
        double d = referenceDistance(q, i, t, j, c.normType);
        EXPECT_EQ(distAt(dist, i, j), d) << i << ", " << j;
        EXPECT_EQ(distAt(masked, i, j), mask.at<uchar>(i, j) ? d : none) << i << ", " << j;
      }
  }
}

// Float distances are summed in the kernels' order: from 16 elements on, blocks of four into lane
// totals first. 2^24 + 1 + ... + 1 left to right stays 2^24.
TEST_F(BatchDistance, FloatSumsFollowTheKernelOrder) {
  for (int len : {15, 16}) {
    Mat a(1, len, CV_32FC1), b(1, len, CV_32FC1), sq(1, len, CV_32FC1);
    for (int i = 0; i < len; ++i) {
      a.at<float>(0, i) = i == 0 ? 16777216.0f : 1.0f;
      sq.at<float>(0, i) = i == 0 ? 4096.0f : 1.0f;
      b.at<float>(0, i) = 0.0f;
    }
    const float expected = len == 16 ? 16777228.0f : 16777216.0f;
    Mat dist;
    batchDistance(a, b, dist, CV_32F, noArray(), NORM_L1, 0, noArray(), 0, false);
    EXPECT_EQ(dist.at<float>(0, 0), expected) << len;
    batchDistance(sq, b, dist, CV_32F, noArray(), NORM_L2SQR, 0, noArray(), 0, false);
    EXPECT_EQ(dist.at<float>(0, 0), expected) << len;
    batchDistance(sq, b, dist, CV_32F, noArray(), NORM_L2, 0, noArray(), 0, false);
    EXPECT_EQ(dist.at<float>(0, 0), std::sqrt(expected)) << len;
  }
}

TEST_F(BatchDistance, NearestListsAreSortedAndKeepTheLowerRowOnTies) {
  Mat q = bytes({0x00});
  // Distances 1, 2, 1, 3, 1.
  Mat t = bytes({0x01, 0x03, 0x02, 0x07, 0x04});
  struct Case {
    int K;
    std::vector<int> dist, idx;
  } cases[] = {
      {1, {1}, {0}},
      {2, {1, 1}, {0, 2}},  // the third row at the K-th distance does not enter
      {3, {1, 1, 1}, {0, 2, 4}},
      {9, {1, 1, 1, 2, 3}, {0, 2, 4, 1, 3}},  // K clips to the train count
  };
  for (Case& c : cases) {
    Mat dist, idx;
    batchDistance(q, t, dist, CV_32S, idx, NORM_HAMMING, c.K, noArray(), 0, false);
    int n = int(c.dist.size());
    ASSERT_EQ(dist.size(), Size(n, 1)) << "K " << c.K;
    ASSERT_EQ(idx.size(), Size(n, 1));
    ASSERT_EQ(idx.type(), CV_32S);
    EXPECT_TRUE(matEqual(dist, Mat(1, n, CV_32S, c.dist.data()))) << "K " << c.K;
    EXPECT_TRUE(matEqual(idx, Mat(1, n, CV_32S, c.idx.data()))) << "K " << c.K;
  }
}

TEST_F(BatchDistance, MaskedRowsNeverEnterAndEmptySlotsStayNone) {
  Mat q = bytes({0x00, 0xFF});
  Mat t = bytes({0x01, 0x03, 0x07});
  // A mask wider than the train set: only its first columns count.
  Mat mask = matOf<uchar>(2, 4, {0, 1, 0, 1, 0, 0, 0, 9});
  Mat dist, idx;
  batchDistance(q, t, dist, CV_32S, idx, NORM_HAMMING, 2, mask, 0, false);
  EXPECT_TRUE(matEqual(dist, matOf<int>(2, 2, {2, kNoneInt, kNoneInt, kNoneInt})));
  EXPECT_TRUE(matEqual(idx, matOf<int>(2, 2, {1, -1, -1, -1})));

  Mat fq = matOf<float>(1, 1, {0.0f}), ft = matOf<float>(2, 1, {5.0f, 1.0f}), fdist, fidx;
  batchDistance(fq, ft, fdist, CV_32F, fidx, NORM_L1, 2, matOf<uchar>(1, 2, {1, 0}), 0, false);
  EXPECT_TRUE(matEqual(fdist, matOf<float>(1, 2, {5.0f, kNoneFloat})));
  EXPECT_TRUE(matEqual(fidx, matOf<int>(1, 2, {0, -1})));
}

TEST_F(BatchDistance, UpdateMergesCallsAndEarlierEntriesWinTies) {
  Mat q = bytes({0x00, 0xF0});
  Mat first = bytes({0x03, 0x01, 0x3F});   // distances 2, 1, 6 and 6, 5, 6
  Mat second = bytes({0x80, 0x0F, 0xF1});  // distances 1, 4, 5 and 3, 8, 1
  const int image = 0x40000;
  Mat dist, idx;
  batchDistance(q, first, dist, CV_32S, idx, NORM_HAMMING, 3, noArray(), 0, false);
  const uchar* block = dist.data;
  batchDistance(q, second, dist, CV_32S, idx, NORM_HAMMING, 3, noArray(), image, false);
  EXPECT_EQ(dist.data, block);
  EXPECT_TRUE(matEqual(dist, matOf<int>(2, 3, {1, 1, 2, 1, 3, 5})));
  EXPECT_TRUE(matEqual(idx, matOf<int>(2, 3, {1, image + 0, 0, image + 2, image + 0, 1})));
}

// Outputs that do not hold an earlier result (none yet, or of another shape or type) start a
// fresh selection even with update set.
TEST_F(BatchDistance, UpdateOnNewOutputsStartsAfresh) {
  Mat q = randomMat(6, 32, CV_8UC1, 21), t = randomMat(9, 32, CV_8UC1, 22);
  Mat expectedDist, expectedIdx;
  batchDistance(q, t, expectedDist, CV_32S, expectedIdx, NORM_HAMMING, 3, noArray(), 0, false);
  for (int y = 0; y < 6; ++y)
    for (int k = 0; k < 3; ++k) expectedIdx.at<int>(y, k) += 7;

  const int i32 = CV_MAKE_TYPE(CV_32S, 1);
  struct Case {
    const char* what;
    Mat dist, idx;
  } cases[] = {
      {"no outputs yet", Mat(), Mat()},
      {"outputs of another shape and type", randomMat(6, 4, i32, 23), randomMat(6, 3, CV_32FC1, 24)},
      // Distances of the right shape cannot stand without their indices.
      {"indices of another shape", randomMat(6, 3, i32, 25), randomMat(5, 3, i32, 26)},
  };
  for (Case& c : cases) {
    batchDistance(q, t, c.dist, CV_32S, c.idx, NORM_HAMMING, 3, noArray(), 7, false);
    EXPECT_TRUE(matEqual(c.dist, expectedDist)) << c.what;
    EXPECT_TRUE(matEqual(c.idx, expectedIdx)) << c.what;
  }
}

TEST_F(BatchDistance, CrossCheckKeepsMutualChoices) {
  // Query rows: zeros, ones, half ones.
  Mat q(3, 32, CV_8UC1);
  std::memset(q.ptr(0), 0x00, 32);
  std::memset(q.ptr(1), 0xFF, 32);
  std::memset(q.ptr(2), 0x00, 32);
  std::memset(q.ptr(2), 0xFF, 16);
  Mat t(4, 32, CV_8UC1);
  std::memcpy(t.ptr(0), q.ptr(0), 32);
  t.at<uchar>(0, 5) = 0x1F;  // 5 bits from row 0
  std::memcpy(t.ptr(1), q.ptr(0), 32);
  t.at<uchar>(1, 20) = 0x11;  // 2 bits from row 0
  std::memcpy(t.ptr(2), q.ptr(2), 32);
  t.at<uchar>(2, 30) = 0x01;  // 1 bit from row 2
  std::memcpy(t.ptr(3), q.ptr(0), 32);
  t.at<uchar>(3, 31) = 0x03;  // 2 bits from row 0, after row 1
  Mat dist, idx;
  batchDistance(q, t, dist, CV_32S, idx, NORM_HAMMING, 1, noArray(), 0, true);
  EXPECT_TRUE(matEqual(dist, matOf<int>(3, 1, {2, kNoneInt, 1})));
  EXPECT_TRUE(matEqual(idx, matOf<int>(3, 1, {1, -1, 2})));

  // K clips to the single train row.
  batchDistance(q, t.row(2), dist, -1, idx, NORM_HAMMING, 5, noArray(), 0, true);
  EXPECT_TRUE(matEqual(dist, matOf<int>(3, 1, {kNoneInt, kNoneInt, 1})));
  EXPECT_TRUE(matEqual(idx, matOf<int>(3, 1, {-1, -1, 0})));
}

// The reverse pass gives each train row its nearest query (lowest on ties); each query keeps the
// closest train row that chose it (lowest on ties).
void expectCrossCheck(const Mat& q, const Mat& t, int dtype, int normType) {
  Mat dist, idx;
  batchDistance(q, t, dist, dtype, idx, normType, 1, noArray(), 0, true);
  std::vector<double> bestD(q.rows, dtype == CV_32S ? double(kNoneInt) : double(kNoneFloat));
  std::vector<int> bestT(q.rows, -1);
  for (int j = 0; j < t.rows; ++j) {
    int nearest = 0;
    for (int i = 1; i < q.rows; ++i)
      if (referenceDistance(q, i, t, j, normType) < referenceDistance(q, nearest, t, j, normType)) nearest = i;
    double d = referenceDistance(q, nearest, t, j, normType);
    if (d < bestD[nearest]) {
      bestD[nearest] = d;
      bestT[nearest] = j;
    }
  }
  ASSERT_EQ(dist.size(), Size(1, q.rows));
  for (int i = 0; i < q.rows; ++i) {
    EXPECT_EQ(distAt(dist, i, 0), bestD[i]) << "query " << i;
    EXPECT_EQ(idx.at<int>(i, 0), bestT[i]) << "query " << i;
  }
}

TEST_F(BatchDistance, CrossCheckMatchesItsDefinition) {
  // Few distinct values, so ties are common.
  Mat q = randomMat(40, 8, CV_8UC1, 31), t = randomMat(60, 8, CV_8UC1, 32);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 8; ++x) q.at<uchar>(y, x) &= 0x11;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 8; ++x) t.at<uchar>(y, x) &= 0x11;
  expectCrossCheck(q, t, CV_32S, NORM_HAMMING);
  expectCrossCheck(q, t, CV_32S, NORM_L1);
  expectCrossCheck(smallIntFloats(40, 20, 33), smallIntFloats(60, 20, 34), CV_32F, NORM_L2SQR);
}

// A train row whose distance to every query overflows to infinity has no nearest query: it
// claims nothing, and nothing before the outputs is touched.
TEST_F(BatchDistance, CrossCheckSkipsTrainRowsWithoutNearestQuery) {
  Mat q = matOf<float>(2, 1, {-3e38f, -2e38f});
  Mat t = matOf<float>(2, 1, {3e38f, -3e38f});
  // Outputs in caller memory with a guard element in front, larger than any distance.
  float distMem[3] = {INFINITY, 0, 0};
  int idxMem[3] = {12345, 0, 0};
  Mat dist(2, 1, CV_32FC1, distMem + 1), idx(2, 1, CV_MAKE_TYPE(CV_32S, 1), idxMem + 1);
  batchDistance(q, t, dist, CV_32F, idx, NORM_L1, 1, noArray(), 0, true);
  ASSERT_EQ(dist.data, reinterpret_cast<uchar*>(distMem + 1));
  EXPECT_TRUE(matEqual(dist, matOf<float>(2, 1, {0.0f, kNoneFloat})));
  EXPECT_TRUE(matEqual(idx, matOf<int>(2, 1, {1, -1})));
  EXPECT_EQ(distMem[0], INFINITY);
  EXPECT_EQ(idxMem[0], 12345);
}

float floatOfBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A NaN distance is never selected, whatever its sign: not in K = 1 or K > 1 lists, not through a
// mask, an update or the cross-check. inf - inf gives a NaN whose sign depends on the processor;
// the quiet NaNs given as input carry each sign.
TEST_F(BatchDistance, NaNDistancesAreNeverSelected) {
  const float inf = INFINITY, nan = floatOfBits(0x7FC00000u), negNan = floatOfBits(0xFFC00000u);
  const Mat none1 = matOf<float>(1, 1, {kNoneFloat}), noIdx1 = matOf<int>(1, 1, {-1});
  for (int normType : {NORM_L1, NORM_L2, NORM_L2SQR}) {
    SCOPED_TRACE("norm " + std::to_string(normType));
    // Distances 1 and 3 (9 squared) to the finite rows below.
    const float one = 1.0f, three = normType == NORM_L2SQR ? 9.0f : 3.0f;
    Mat dist, idx;

    // inf - inf in the first row, an infinite distance in the second.
    batchDistance(matOf<float>(1, 2, {inf, 1}), matOf<float>(2, 2, {inf, 1, 0, 1}), dist, CV_32F, idx, normType, 1,
                  noArray(), 0, false);
    EXPECT_TRUE(matEqual(dist, none1));
    EXPECT_TRUE(matEqual(idx, noIdx1));

    const Mat q = matOf<float>(1, 2, {1, 1});
    const Mat t = matOf<float>(4, 2, {nan, 1, negNan, 1, 4, 1, 2, 1});
    batchDistance(q, t, dist, CV_32F, idx, normType, 1, noArray(), 0, false);
    EXPECT_TRUE(matEqual(dist, matOf<float>(1, 1, {one})));
    EXPECT_TRUE(matEqual(idx, matOf<int>(1, 1, {3})));
    batchDistance(q, t, dist, CV_32F, idx, normType, 4, noArray(), 0, false);
    EXPECT_TRUE(matEqual(dist, matOf<float>(1, 4, {one, three, kNoneFloat, kNoneFloat})));
    EXPECT_TRUE(matEqual(idx, matOf<int>(1, 4, {3, 2, -1, -1})));

    // A NaN in the query reaches every train row.
    batchDistance(matOf<float>(1, 2, {negNan, 1}), matOf<float>(2, 2, {0, 1, 5, 1}), dist, CV_32F, idx, normType, 2,
                  noArray(), 0, false);
    EXPECT_TRUE(matEqual(dist, matOf<float>(1, 2, {kNoneFloat, kNoneFloat})));
    EXPECT_TRUE(matEqual(idx, matOf<int>(1, 2, {-1, -1})));

    // The finite row masked out leaves only NaN rows.
    batchDistance(q, t, dist, CV_32F, idx, normType, 2, matOf<uchar>(1, 4, {1, 1, 1, 0}), 0, false);
    EXPECT_TRUE(matEqual(dist, matOf<float>(1, 2, {three, kNoneFloat})));
    EXPECT_TRUE(matEqual(idx, matOf<int>(1, 2, {2, -1})));

    // An update with NaN rows only keeps the earlier result.
    batchDistance(q, t.rowRange(2, 3), dist, CV_32F, idx, normType, 1, noArray(), 0, false);
    batchDistance(q, t.rowRange(0, 2), dist, CV_32F, idx, normType, 1, noArray(), 10, false);
    EXPECT_TRUE(matEqual(dist, matOf<float>(1, 1, {three})));
    EXPECT_TRUE(matEqual(idx, matOf<int>(1, 1, {0})));

    // Cross-check: the NaN train row has no nearest query, and the NaN query takes no train row.
    batchDistance(matOf<float>(2, 2, {1, 1, negNan, 1}), matOf<float>(2, 2, {nan, 1, 2, 1}), dist, CV_32F, idx,
                  normType, 1, noArray(), 0, true);
    EXPECT_TRUE(matEqual(dist, matOf<float>(2, 1, {one, kNoneFloat})));
    EXPECT_TRUE(matEqual(idx, matOf<int>(2, 1, {1, -1})));
    batchDistance(matOf<float>(1, 2, {inf, 1}), matOf<float>(2, 2, {inf, 1, 0, 1}), dist, CV_32F, idx, normType, 1,
                  noArray(), 0, true);
    EXPECT_TRUE(matEqual(dist, none1));
    EXPECT_TRUE(matEqual(idx, noIdx1));
  }
}

// The nearest row by the plain rule: each distance below the entry so far (NaN patterns never)
// replaces it, so ties keep the first row. Distances as their int patterns, floats included.
void nearestRule(const Mat& all, int i, bool floats, int update, int& D, int& I) {
  for (int j = 0; j < all.cols; ++j) {
    const int v = all.at<int>(i, j);
    if (v >= D || (floats && (v & 0x7FFFFFFF) > 0x7F800000)) continue;
    D = v;
    I = j + update;
  }
}

// K = 1 over train sets of blocks of 64 distances, blocks of 8 and tails: the least at its first
// row, with ties within and across blocks, the least in the last row, an earlier entry equal to it, and NaN
// distances of either sign among the rows.
TEST_F(BatchDistance, NearestOfLongTrainSetsIsTheFirstLeast) {
  const float nan = floatOfBits(0x7FC00000u), negNan = floatOfBits(0xFFC00000u);
  for (int n2 : {1, 7, 8, 9, 16, 63, 64, 65, 71, 72, 79, 128, 129, 200, 1100}) {
    SCOPED_TRACE("train rows " + std::to_string(n2));
    // Byte rows from six patterns, so that distances repeat; query 0 is the last train row.
    Mat q = randomMat(4, 32, CV_8UC1, 61), patterns = randomMat(6, 32, CV_8UC1, 62), t(n2, 32, CV_8UC1);
    Mat fq = smallIntFloats(4, 5, 63), fpatterns = smallIntFloats(6, 5, 64), ft(n2, 5, CV_32FC1);
    for (int j = 0; j < n2; ++j) {
      const int p = (j * 7 + j / 5) % 6;
      patterns.row(p).copyTo(t.row(j));
      fpatterns.row(p).copyTo(ft.row(j));
      if (j % 9 == 4) ft.at<float>(j, j % 5) = j % 2 ? nan : negNan;
    }
    q.row(0).copyTo(t.row(n2 - 1));
    fq.row(0).copyTo(ft.row(n2 - 1));
    const struct {
      const Mat &query, &train;
      int dtype, normType;
    } kinds[] = {{q, t, CV_32S, NORM_HAMMING}, {fq, ft, CV_32F, NORM_L2SQR}, {fq, ft, CV_32F, NORM_L1}};
    for (const auto& k : kinds) {
      const bool floats = k.dtype == CV_32F;
      Mat all, dist, idx;
      batchDistance(k.query, k.train, all, k.dtype, noArray(), k.normType, 0, noArray(), 0, false);
      batchDistance(k.query, k.train, dist, k.dtype, idx, k.normType, 1, noArray(), 0, false);
      for (int i = 0; i < 4; ++i) {
        int D = floats ? int(0x7F7FFFFF) : INT_MAX, I = -1;
        nearestRule(all, i, floats, 0, D, I);
        EXPECT_EQ(dist.at<int>(i, 0), D) << "query " << i << " norm " << k.normType;
        EXPECT_EQ(idx.at<int>(i, 0), I) << "query " << i << " norm " << k.normType;
      }
      // Merged into an earlier result: an entry equal to the least stays.
      const int split = n2 / 2;
      Mat first = k.train.rowRange(0, std::max(split, 1));
      batchDistance(k.query, first, dist, k.dtype, idx, k.normType, 1, noArray(), 0, false);
      batchDistance(k.query, k.train, dist, k.dtype, idx, k.normType, 1, noArray(), 1000, false);
      for (int i = 0; i < 4; ++i) {
        int D = floats ? int(0x7F7FFFFF) : INT_MAX, I = -1;
        nearestRule(all.colRange(0, first.rows), i, floats, 0, D, I);
        nearestRule(all, i, floats, 1000, D, I);
        EXPECT_EQ(dist.at<int>(i, 0), D) << "update, query " << i << " norm " << k.normType;
        EXPECT_EQ(idx.at<int>(i, 0), I) << "update, query " << i << " norm " << k.normType;
      }
    }
  }
}

// Several stripes (one per CPU, up to eight) give what single-row calls, run on one stripe, give.
TEST_F(BatchDistance, StripesMatchSingleRowCalls) {
  // 1100 train rows: beyond the fixed scratch row.
  Mat q = randomMat(100, 32, CV_8UC1, 41), t = randomMat(1100, 32, CV_8UC1, 42);
  Mat fq = smallIntFloats(100, 17, 43), ft = smallIntFloats(300, 17, 44);
  Mat mask = randomMask(100, 300, 45);
  Mat dist, idx, fdist, full;
  batchDistance(q, t, dist, CV_32S, idx, NORM_HAMMING, 2, noArray(), 0, false);
  batchDistance(fq, ft, fdist, CV_32F, noArray(), NORM_L2, 0, mask, 0, false);
  for (int i = 0; i < 100; ++i) {
    Mat d, x, f;
    batchDistance(q.row(i), t, d, CV_32S, x, NORM_HAMMING, 2, noArray(), 0, false);
    batchDistance(fq.row(i), ft, f, CV_32F, noArray(), NORM_L2, 0, mask.row(i), 0, false);
    ASSERT_TRUE(matEqual(dist.row(i), d)) << "row " << i;
    ASSERT_TRUE(matEqual(idx.row(i), x)) << "row " << i;
    ASSERT_TRUE(matEqual(fdist.row(i), f)) << "row " << i;
  }
}

TEST_F(BatchDistance, EmptySetsGiveEmptyResults) {
  Mat q = randomMat(3, 32, CV_8UC1, 51), t = randomMat(4, 32, CV_8UC1, 52);
  Mat noQueries(0, 32, CV_8UC1), noTrain(0, 32, CV_8UC1);
  struct Case {
    const char* what;
    Mat q, t;
    int K;
    bool crosscheck;
    Size size;
  } cases[] = {
      {"no queries", noQueries, t, 2, false, Size(2, 0)},
      {"no queries, full matrix", noQueries, t, 0, false, Size(4, 0)},
      {"no train rows", q, noTrain, 2, false, Size(0, 3)},
      {"no train rows, full matrix", q, noTrain, 0, false, Size(0, 3)},
      {"cross-check without queries", noQueries, t, 1, true, Size(1, 0)},
      {"cross-check without train rows", q, noTrain, 1, true, Size(0, 3)},
      {"nothing at all", Mat(), Mat(), 1, true, Size(0, 0)},
  };
  for (const Case& c : cases) {
    Mat dist, idx;
    if (c.K > 0)
      batchDistance(c.q, c.t, dist, -1, idx, NORM_HAMMING, c.K, noArray(), 0, c.crosscheck);
    else
      batchDistance(c.q, c.t, dist, -1, noArray(), NORM_HAMMING, c.K, noArray(), 0, c.crosscheck);
    EXPECT_EQ(Size(dist.cols, dist.rows), c.size) << c.what;
    EXPECT_EQ(dist.type(), CV_32S) << c.what;
    if (c.K > 0) {
      EXPECT_EQ(Size(idx.cols, idx.rows), c.size) << c.what;
    }
  }
}

TEST_F(BatchDistance, BadArgumentsFailTheirCheck) {
  const std::string types = "type == src2.type() && src1.cols == src2.cols && (type == CV_32F || type == CV_8U)";
  const std::string needed = "_nidx.needed() == (K > 0)";
  const std::string depths = "(type == CV_8U && dtype == CV_32S) || dtype == CV_32F";
  const std::string cross = "K == 1 && update == 0 && mask.empty()";
  const std::string maskShape =
      "mask.empty() || (mask.type() == CV_8U && mask.rows >= src1.rows && mask.cols >= src2.rows)";

  Mat q = randomMat(3, 8, CV_8UC1, 61), t = randomMat(4, 8, CV_8UC1, 62);
  Mat t7 = randomMat(4, 7, CV_8UC1, 63), ft = randomMat(4, 8, CV_32FC1, 64), fq = randomMat(3, 8, CV_32FC1, 65);
  Mat u16 = randomMat(3, 8, CV_MAKE_TYPE(CV_16U, 1), 66), c2 = randomMat(3, 4, CV_MAKE_TYPE(CV_8U, 2), 67);
  Mat mask = randomMat(3, 4, CV_8UC1, 68);
  Mat shortMask = randomMat(2, 4, CV_8UC1, 69), narrowMask = randomMat(3, 3, CV_8UC1, 70);
  Mat mask16 = randomMat(3, 4, CV_MAKE_TYPE(CV_16U, 1), 71);

  // The checks before the outputs are made leave them as they were.
  Mat dist = randomMat(2, 2, CV_64FC1, 72), idx = randomMat(2, 2, CV_64FC1, 73);
  const uchar *distData = dist.data, *idxData = idx.data;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string expression;
  } early[] = {
      {"types differ", [&] { batchDistance(q, ft, dist, -1, idx, NORM_L2, 1, noArray(), 0, false); }, types},
      {"columns differ", [&] { batchDistance(q, t7, dist, -1, idx, NORM_L2, 1, noArray(), 0, false); }, types},
      {"16U data", [&] { batchDistance(u16, u16, dist, -1, idx, NORM_L1, 1, noArray(), 0, false); }, types},
      {"2-channel data", [&] { batchDistance(c2, c2, dist, -1, idx, NORM_L1, 1, noArray(), 0, false); }, types},
      {"indices with K 0", [&] { batchDistance(q, t, dist, -1, idx, NORM_L1, 0, noArray(), 0, false); }, needed},
      {"no indices with K 1",
       [&] { batchDistance(q, t, dist, -1, noArray(), NORM_L1, 1, noArray(), 0, false); }, needed},
      {"int result of floats",
       [&] { batchDistance(fq, ft, dist, CV_32S, idx, NORM_L1, 1, noArray(), 0, false); }, depths},
      {"Hamming of floats", [&] { batchDistance(fq, ft, dist, -1, idx, NORM_HAMMING, 1, noArray(), 0, false); },
       depths},
      {"16U result", [&] { batchDistance(q, t, dist, CV_16U, idx, NORM_L1, 1, noArray(), 0, false); }, depths},
      {"16U mask", [&] { batchDistance(q, t, dist, -1, idx, NORM_L1, 1, mask16, 0, false); }, maskShape},
      {"mask with fewer rows", [&] { batchDistance(q, t, dist, -1, idx, NORM_L1, 1, shortMask, 0, false); },
       maskShape},
      {"mask with fewer columns", [&] { batchDistance(q, t, dist, -1, idx, NORM_L1, 1, narrowMask, 0, false); },
       maskShape},
  };
  for (const Case& c : early) {
    EXPECT_EQ(failedCheck(c.call), c.expression) << c.what;
    EXPECT_EQ(dist.data, distData) << c.what;
    EXPECT_EQ(idx.data, idxData) << c.what;
    EXPECT_EQ(dist.type(), CV_64FC1) << c.what;
  }

  Case late[] = {
      {"cross-check with K 2", [&] { batchDistance(q, t, dist, -1, idx, NORM_HAMMING, 2, noArray(), 0, true); },
       cross},
      {"cross-check, full matrix",
       [&] { batchDistance(q, t, dist, -1, noArray(), NORM_HAMMING, 0, noArray(), 0, true); }, cross},
      {"cross-check with update", [&] { batchDistance(q, t, dist, -1, idx, NORM_HAMMING, 1, noArray(), 4, true); },
       cross},
      {"cross-check with a mask", [&] { batchDistance(q, t, dist, -1, idx, NORM_HAMMING, 1, mask, 0, true); },
       cross},
      {"cross-check without train rows, with update",
       [&] { batchDistance(q, Mat(0, 8, CV_8UC1), dist, -1, idx, NORM_HAMMING, 1, noArray(), 4, true); }, cross},
  };
  for (const Case& c : late) EXPECT_EQ(failedCheck(c.call), c.expression) << c.what;

  struct Unsupported {
    Mat q, t;
    int dtype, normType;
    const char* message;
  } unsupported[] = {
      {q, t, CV_32S, NORM_L2, "The combination of type=0, dtype=4 and normType=4 is not supported"},
      {q, t, -1, NORM_INF, "The combination of type=0, dtype=5 and normType=1 is not supported"},
      {fq, ft, CV_32F, NORM_L1 | NORM_RELATIVE, "The combination of type=5, dtype=5 and normType=10 is not supported"},
      {fq, ft, CV_32F, NORM_HAMMING, "The combination of type=5, dtype=5 and normType=6 is not supported"},
  };
  for (const Unsupported& u : unsupported) {
    for (bool crosscheck : {false, true}) {
      Mat d, x;
      qortest::Outcome o =
          outcomeOf([&] { batchDistance(u.q, u.t, d, u.dtype, x, u.normType, 1, noArray(), 0, crosscheck); });
      EXPECT_EQ(o.code, ERR_UNSUPPORTED_FORMAT) << u.message;
      EXPECT_EQ(o.pending, ERR_UNSUPPORTED_FORMAT) << u.message;
      EXPECT_EQ(o.message, u.message);
      // The failure comes after the outputs were made and filled.
      ASSERT_EQ(d.size(), Size(1, u.q.rows)) << u.message;
      EXPECT_EQ(distAt(d, 0, 0), d.depth() == CV_32S ? double(kNoneInt) : double(kNoneFloat)) << u.message;
      EXPECT_EQ(x.at<int>(0, 0), -1) << u.message;
    }
  }
}

}  // namespace
