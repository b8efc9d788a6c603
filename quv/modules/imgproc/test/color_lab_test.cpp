/*
 * Compares the library's 8-bit and float Lab conversions with scalar per-pixel rules written here,
 * over both channel orders and 3- or 4-channel sources. The rules read the same tables as
 * labTabs() hands out, so a wrong table entry could pass those comparisons; checksums and single
 * values therefore pin the tables apart from them. Worked colours and a channel-swap test add
 * expectations that do not come from the rules. The threaded test computes its references only
 * after all conversions have finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "color_fixtures.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/imgproc/color_tables.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using colortest::expectConversion;
using colortest::perPixel;

namespace {

struct Lab : qortest::NoPendingError {};

// Rows X, Y, Z of red, green, blue weights, as the coefficient table gives them (the float ones
// with the digits that tell single-precision neighbours apart).
const int kCoeffs8u[3][3] = {{1777, 1541, 778}, {871, 2929, 296}, {73, 448, 3575}};
const float kCoeffs32f[3][3] = {{0.43395275f, 0.37621942f, 0.18982783f},
                                {0.212671f, 0.71516f, 0.072169f},
                                {0.017757913f, 0.109476514f, 0.87276554f}};

int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The 8-bit rule: gamma table, rows with a 12-bit rounding shift, cube-root table, L/a/b shifts.
void lab8uPixel(const uchar* s, uchar* d, int blueIdx) {
  const LabTabs& t = labTabs();
  // blueIdx is 0 or 2, and blueIdx ^ 2 gives the other end, so red is found without a branch. A
  // fourth channel would be s[3], which is not read.
  const int r = t.gammaTab_b[s[blueIdx ^ 2]], g = t.gammaTab_b[s[1]], b = t.gammaTab_b[s[blueIdx]];
  int f[3];
  // Each integer row sums to 4096, so equal r, g and b pass through unchanged: 2040 in all three
  // gives (4096 * 2040 + 2048) >> 12 = 2040. Greys thus get three equal table indices.
  for (int k = 0; k < 3; ++k)
    f[k] = t.cbrtTab_b[(kCoeffs8u[k][0] * r + kCoeffs8u[k][1] * g + kCoeffs8u[k][2] * b + 2048) >> 12];
  d[0] = uchar(clamp8((296 * f[1] - 1320550) >> 15));
  // 4210688 is 128 * 32768 + 16384: the neutral level 128 plus half a unit for rounding. Equal f
  // values therefore give exactly 128.
  d[1] = uchar(clamp8((500 * (f[0] - f[1]) + 4210688) >> 15));
  d[2] = uchar(clamp8((200 * (f[1] - f[2]) + 4210688) >> 15));
}

// NaN becomes 0 and infinities go to the nearer end, so the spline position made from the result
// stays within 0 to 1024.
float clip01(float v) { return std::isnan(v) ? 0.f : std::fmin(std::fmax(v, 0.f), 1.f); }

float labF(float v) {
  // The exponent is the single-precision value of 1/3 written as a double. Rounding it differently
  // could change the last bits of the result.
  return v > 0.008856f ? float(std::pow(double(v), 0.3333333432674408)) : v * 7.787f + 0.13793103f;
}

// The float rule: clamp, spline at v·1024, rows (products rounded before the sums), f, L/a/b.
void lab32fPixel(const float* s, float* d, int blueIdx) {
  const LabTabs& t = labTabs();
  float lin[3];
  // Clamping comes before scaling: an input of 1 or more lands on 1024, the end of the last spline
  // piece.
  for (int c = 0; c < 3; ++c) lin[c] = splineInterpolate(clip01(s[c]) * 1024.f, t.gammaSpline, 1024);
  const float r = lin[blueIdx ^ 2], g = lin[1], b = lin[blueIdx];
  float xyz[3];
  for (int k = 0; k < 3; ++k) {
    const float pr = kCoeffs32f[k][0] * r, pg = kCoeffs32f[k][1] * g, pb = kCoeffs32f[k][2] * b;
    // The library sums in channel order: channel 0 is blue for blueIdx 0.
    const float p0 = blueIdx == 0 ? pb : pr, p2 = blueIdx == 0 ? pr : pb;
    xyz[k] = p0 + pg + p2;
  }
  const float FX = labF(xyz[0]), FY = labF(xyz[1]), FZ = labF(xyz[2]);
  // The branch is chosen on Y itself, not on FY. For black the linear side gives exactly 0,
  // without relying on 116 * 0.13793103 - 16 cancelling.
  d[0] = xyz[1] > 0.008856f ? 116.f * FY - 16.f : 903.3f * xyz[1];
  d[1] = 500.f * (FX - FY);
  d[2] = 200.f * (FY - FZ);
}

TEST_F(Lab, EightBitMatchesTheRule) {
  // The seed grows before each use, so the four combinations get 140, 240, 340 and 440.
  uint64_t seed = 40;
  for (int scn : {3, 4})
    for (int code : {COLOR_BGR2Lab, COLOR_RGB2Lab})
      expectConversion(
          code, 0, CV_8UC(scn), CV_8UC3,
          [&](const Mat& src) {
            return perPixel<uchar, uchar>(src, CV_8UC3, [&](const uchar* s, uchar* d) {
              lab8uPixel(s, d, code == COLOR_BGR2Lab ? 0 : 2);
            });
          },
          seed += 100);
}

TEST_F(Lab, FloatMatchesTheRule) {
  uint64_t seed = 50;
  for (int scn : {3, 4})
    for (int code : {COLOR_BGR2Lab, COLOR_RGB2Lab})
      expectConversion(
          code, 0, CV_32FC(scn), CV_32FC3,
          [&](const Mat& src) {
            return perPixel<float, float>(src, CV_32FC3, [&](const float* s, float* d) {
              lab32fPixel(s, d, code == COLOR_BGR2Lab ? 0 : 2);
            });
          },
          seed += 100);
}

// Fills a row with one colour and converts it, so a caller can require the same answer at each
// position.
Mat lab8u(uchar c0, uchar c1, uchar c2, int code = COLOR_BGR2Lab) {
  Mat src(1, 19, CV_8UC3), dst;
  for (int x = 0; x < 19; ++x) src.ptr(0)[3 * x] = c0, src.ptr(0)[3 * x + 1] = c1, src.ptr(0)[3 * x + 2] = c2;
  cvtColor(src, dst, code);
  return dst;
}

TEST_F(Lab, EightBitWorkedValues) {
  struct Case {
    uchar in[3];
    int L, a, b;
  };
  // White: gamma gives 2040, the rows keep it, the cube-root table gives 32768, and (296 * 32768 -
  // 1320550) >> 15 = 255. Black: index 0 gives 4520, and 17370 >> 15 = 0.
  const Case cases[] = {{{255, 255, 255}, 255, 128, 128}, {{0, 0, 0}, 0, 128, 128}};
  for (const Case& c : cases) {
    const Mat d = lab8u(c.in[0], c.in[1], c.in[2]);
    for (int x = 0; x < d.cols; ++x) {
      const uchar* p = d.ptr(0) + 3 * x;
      ASSERT_EQ(int(p[0]), c.L) << x;
      ASSERT_EQ(int(p[1]), c.a) << x;
      ASSERT_EQ(int(p[2]), c.b) << x;
    }
  }
  // Steps of 5 reach both 0 and 255. Only a and b are checked, since L varies with the grey level.
  for (int v = 0; v < 256; v += 5) {
    const Mat d = lab8u(uchar(v), uchar(v), uchar(v));
    EXPECT_EQ(int(d.ptr(0)[1]), 128) << v;
    EXPECT_EQ(int(d.ptr(0)[2]), 128) << v;
  }
}

TEST_F(Lab, RedAndBlueExchangedWithTheCode) {
  const uchar px[][3] = {{10, 200, 30}, {255, 0, 0}, {0, 0, 255}, {90, 17, 250}};
  for (const auto& p : px) {
    const Mat bgr = lab8u(p[0], p[1], p[2], COLOR_BGR2Lab);
    const Mat rgb = lab8u(p[2], p[1], p[0], COLOR_RGB2Lab);
    EXPECT_TRUE(qortest::matEqual(bgr, rgb));
  }
  Mat fb(1, 1, CV_32FC3), fr(1, 1, CV_32FC3), db, dr;
  const float v[3] = {0.1f, 0.7f, 0.35f};
  for (int c = 0; c < 3; ++c) fb.ptr<float>(0)[c] = v[c], fr.ptr<float>(0)[c] = v[2 - c];
  cvtColor(fb, db, COLOR_BGR2Lab);
  cvtColor(fr, dr, COLOR_RGB2Lab);
  // A tolerance is needed here, unlike for 8 bits: the float rows are summed in channel order, so
  // swapping red and blue can change the rounding.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(db.ptr<float>(0)[c], dr.ptr<float>(0)[c], 1e-4f) << c;
}

TEST_F(Lab, FloatWorkedValues) {
  struct Case {
    float in[3];
    float L, a, b, tol;
  };
  // A tolerance of 0 demands exact zeros for black and for negative inputs. Near white, small
  // errors in f are multiplied by 500 and 200, hence 2e-3.
  const Case cases[] = {
      {{1.f, 1.f, 1.f}, 100.f, 0.f, 0.f, 2e-3f},
      {{0.f, 0.f, 0.f}, 0.f, 0.f, 0.f, 0.f},
      // Outside [0, 1] converts like the ends.
      {{3.f, 1.5f, 100.f}, 100.f, 0.f, 0.f, 2e-3f},
      {{-1.f, -0.f, -1e30f}, 0.f, 0.f, 0.f, 0.f},
  };
  for (const Case& c : cases) {
    Mat src(1, 1, CV_32FC3), dst;
    std::memcpy(src.data, c.in, sizeof c.in);
    cvtColor(src, dst, COLOR_BGR2Lab);
    const float* p = dst.ptr<float>(0);
    EXPECT_NEAR(p[0], c.L, c.tol);
    EXPECT_NEAR(p[1], c.a, c.tol);
    EXPECT_NEAR(p[2], c.b, c.tol);
  }
}

TEST_F(Lab, SplineThroughItsSamples) {
  const float f[5] = {0.f, 1.f, 4.f, 9.f, 16.f};
  float tab[16];
  // n counts pieces, not samples: 4 pieces read 5 samples and fill 4 coefficients each, 16 in all.
  splineBuild(f, 4, tab);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(splineInterpolate(float(i), tab, 4), f[i]) << i;
  // Natural ends: no curvature in the first and the last piece.
  EXPECT_EQ(tab[2], 0.f);
  // Index 14 is 3 * 4 + 2, the quadratic coefficient of the fourth piece.
  EXPECT_EQ(tab[14], 0.f);
  // Below 0 and above n the end pieces are extended.
  EXPECT_EQ(splineInterpolate(-1.f, tab, 4), tab[0] - tab[1] - tab[3]);
  const float line[4] = {2.f, 3.f, 4.f, 5.f};
  float ltab[12];
  splineBuild(line, 3, ltab);
  // A natural spline through points on a line is that line, so each of the three pieces must
  // return 2 + x between its samples too.
  for (float x : {0.25f, 1.5f, 2.75f}) EXPECT_FLOAT_EQ(splineInterpolate(x, ltab, 3), 2.f + x);
}

// FNV-1a of a table's bytes: a change of any entry, from the maths library or from the code, shows.
uint64_t checksum(const void* p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  // The product wraps modulo 2^64, as the hash requires. Bytes are taken in memory order, so the
  // sums for multi-byte entries depend on the machine's byte order.
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uchar*>(p)[i]) * 1099511628211ull;
  return h;
}

TEST_F(Lab, TablesArePinned) {
  const LabTabs& lab = labTabs();
  const GrayCoeffTab& gray = grayCoeffTab();
  const HsvDivTabs& hsv = hsvDivTabs();
  struct Pin {
    const char* name;
    const void* p;
    size_t n;
    uint64_t sum;
  };
  const Pin pins[] = {
      {"gammaSpline", lab.gammaSpline, sizeof lab.gammaSpline, 14362537856062743076ull},
      {"gammaTab_b", lab.gammaTab_b, sizeof lab.gammaTab_b, 7293597511432615590ull},
      {"cbrtTab_b", lab.cbrtTab_b, sizeof lab.cbrtTab_b, 14286719868276776026ull},
      {"grayCoeffTab", &gray, sizeof gray, 8226377968468031299ull},
      {"hsvDivTabs", &hsv, sizeof hsv, 839525269518474847ull},
  };
  for (const Pin& p : pins) EXPECT_EQ(checksum(p.p, p.n), p.sum) << p.name;
  // A few entries by value, so a failure above can be read.
  EXPECT_EQ(lab.gammaTab_b[0], 0);
  // 255 maps to 255 * 8 = 2040, which is also the highest cube-root index a pixel can reach; that
  // entry is 2^15.
  EXPECT_EQ(lab.gammaTab_b[255], 2040);
  EXPECT_EQ(lab.cbrtTab_b[0], 4520);
  EXPECT_EQ(lab.cbrtTab_b[2040], 32768);
}

// The first Lab conversions of the process, from 8 threads released at once: every thread sees
// complete tables (built once), so all results agree with the rule.
TEST(LabFirstUse, EightThreadsAtOnce) {
  const Mat src8 = colortest::randomView(4, 40, CV_8UC3, 7).view;
  const Mat src32 = colortest::randomView(4, 40, CV_32FC3, 8).view;
  const int nthreads = 8;
  // Sized before the threads start, so each one writes its own slots without a lock and nothing is
  // reallocated under them.
  std::vector<Mat> out8(nthreads), out32(nthreads);
  std::atomic<int> waiting(nthreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < nthreads; ++i)
    threads.emplace_back([&, i] {
      // Each thread counts itself in, then spins until the count is 0. It needs exactly nthreads
      // arrivals; with one fewer the loop would not end.
      for (--waiting; waiting.load() > 0;) {
      }
      cvtColor(src8, out8[i], i % 2 ? COLOR_BGR2Lab : COLOR_RGB2Lab);
      cvtColor(src32, out32[i], i % 2 ? COLOR_BGR2Lab : COLOR_RGB2Lab);
    });
  for (std::thread& t : threads) t.join();
  // The references must wait until after the join: they call labTabs() themselves, and an earlier
  // call could build the tables before the threads compete for them.
  for (int i = 0; i < nthreads; ++i) {
    const int blueIdx = i % 2 ? 0 : 2;
    EXPECT_TRUE(qortest::matEqual(out8[i], perPixel<uchar, uchar>(src8, CV_8UC3, [&](const uchar* s, uchar* d) {
      lab8uPixel(s, d, blueIdx);
    }))) << i;
    EXPECT_TRUE(qortest::matEqual(out32[i], perPixel<float, float>(src32, CV_32FC3, [&](const float* s, float* d) {
      lab32fPixel(s, d, blueIdx);
    }))) << i;
  }
}

}  // namespace
