/*
 * Runs the kernels that convert rows between number depths, plain or as value * alpha + beta, and
 * compares them with slow scalar references defined here. The kernel tables name the function
 * expected for each pair of depths. For each pair checkKernel fills padded rows from valuePool,
 * works out the wanted bytes with the reference, runs the kernel and compares values and padding.
 * refInteger holds the rounding rule, refStore applies it to a target depth, and refScaled adds
 * the precision in which a kernel calculates. Further tests pin single results and sweep float to
 * 8-bit around every half.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "quv/core/convert.hpp"
#include "quv/core/convert_private.hpp"

using namespace qor;

namespace {

// Widths where the vector stretches (8 or 16 values) and the scalar tail meet at several places.
const int kWidths[] = {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 67};
// Indexed by the depth code, so the order has to follow CV_8U to CV_64F.
const char* const kDepthNames[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F"};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A double holds every value of each depth exactly, 32-bit integers and floats included, so
// reading through it loses nothing. The pointer must be aligned for the depth.
double loadValue(int depth, const uchar* p) {
  switch (depth) {
    case CV_8U: return *p;
    case CV_8S: return *reinterpret_cast<const schar*>(p);
    case CV_16U: return *reinterpret_cast<const ushort*>(p);
    case CV_16S: return *reinterpret_cast<const short*>(p);
    case CV_32S: return *reinterpret_cast<const int*>(p);
    case CV_32F: return *reinterpret_cast<const float*>(p);
    default: return *reinterpret_cast<const double*>(p);
  }
}

// v must be representable in the depth.
void storeValue(int depth, uchar* p, double v) {
  switch (depth) {
    case CV_8U: *p = uchar(v); break;
    case CV_8S: *reinterpret_cast<schar*>(p) = schar(v); break;
    case CV_16U: *reinterpret_cast<ushort*>(p) = ushort(v); break;
    case CV_16S: *reinterpret_cast<short*>(p) = short(v); break;
    case CV_32S: *reinterpret_cast<int*>(p) = int(v); break;
    case CV_32F: *reinterpret_cast<float*>(p) = float(v); break;
    default: *reinterpret_cast<double*>(p) = v; break;
  }
}

// Same bits, or NaN in both (NaN payloads are not portable between processors).
bool sameValue(int depth, const uchar* got, const uchar* want) {
  size_t n = CV_ELEM_SIZE1(depth);
  // The byte comparison comes first and is strict: 0.0 and -0.0 differ here although they compare
  // equal as numbers. Just the floating depths, which have the highest codes, get the second
  // chance for NaN.
  if (std::memcmp(got, want, n) == 0) return true;
  return depth >= CV_32F && std::isnan(loadValue(depth, got)) && std::isnan(loadValue(depth, want));
}

// Source values of each depth: the boundaries, halves and special values, then random ones.
std::vector<double> valuePool(int depth) {
  std::vector<double> v;
  switch (depth) {
    case CV_8U: v = {0, 1, 2, 127, 128, 254, 255}; break;
    case CV_8S: v = {-128, -127, -1, 0, 1, 126, 127}; break;
    case CV_16U: v = {0, 1, 255, 256, 32767, 32768, 65534, 65535}; break;
    case CV_16S: v = {-32768, -32767, -256, -1, 0, 1, 255, 256, 32767}; break;
    case CV_32S:
      // 16777217 is 2 to the power 24 plus 1, the first integer a float cannot hold, so it shows
      // whether a kernel goes through float.
      v = {INT_MIN, INT_MIN + 1, -16777217, -256, -1, 0, 1, 255, 256, 16777217, 16777219, INT_MAX - 1, INT_MAX};
      break;
    default:
      // 0.49999997f tells two ways of rounding apart: adding 0.5 in float gives 1, while in double
      // the sum stays below 1 and is cut to 0. The tiny values are there for kernels that might
      // flush them to zero, the large ones for saturation.
      v = {0.0, -0.0, 0.5, -0.5, 2.5, -2.5, 0.49999997f, 254.5, 255.5, 255.4, -0.4, -0.6, 127.5, -128.5,
           65535.5, -32768.5, 1.99999999f, 16777216.0, 1e-40f, -1e-45f, FLT_MIN, 1.5 * FLT_MIN,
           FLT_MAX, -FLT_MAX, kInf, -kInf, kNaN, -kNaN, 3e9, -3e9, 2147483520.0, 2147483648.0, -2147483648.0};
      if (depth == CV_64F) {
        // These need the range or precision of a double. 0.49999999999999994 + 0.5 rounds to
        // exactly 1 even in double, so the rule gives 1 here and not the nearest integer, 0. The
        // value 1e39 overflows to infinity as a float.
        double more[] = {1e39, -1e39, 2147483647.5, 2147483646.5, -2147483648.5, -2147483649.0,
                         0.49999999999999994, 1e-310, 3e10, 16777217.0, 1.99999999, 2.0000000001, 1 + 0x1p-30};
        v.insert(v.end(), std::begin(more), std::end(more));
      }
      break;
  }
  // A fixed seed per depth makes the pool the same on each run, so a failure can be repeated.
  std::mt19937 rng(1234 + depth);
  for (int i = 0; i < 40; ++i) {
    double r;
    switch (depth) {
      case CV_8U: r = rng() % 256; break;
      case CV_8S: r = int(rng() % 256) - 128; break;
      case CV_16U: r = rng() % 65536; break;
      case CV_16S: r = int(rng() % 65536) - 32768; break;
      case CV_32S: r = double(int32_t(rng())); break;
      case CV_32F: r = float((int(rng() % 2400) - 1200) / 4.0 + (rng() % 1000) / 1000.0f); break;
      default: r = (int(rng() % 240000) - 120000) / 400.0 + (rng() % 7) * 1e-9; break;
    }
    v.push_back(r);
  }
  return v;
}

// The integer rounding rule: half away from zero in double, truncated and saturated to 32 bits,
// NaN 0; then clamped to the depth.
double refInteger(double u, int depth) {
  // NaN has to be handled first, since comparisons with it are false and the clamps below would
  // give no meaningful limit.
  if (std::isnan(u)) return 0;
  // 2.5 becomes 3.0 and gives 3, -2.5 becomes -3.0 and gives -3, and -0.4 becomes -0.9 and gives
  // 0.
  double t = std::trunc(u > 0 ? u + 0.5 : u - 0.5);
  t = std::min(std::max(t, -2147483648.0), 2147483647.0);
  // The limits are indexed by depth and have five entries, so this function must not be called
  // with a floating depth.
  static const double lo[] = {0, -128, 0, -32768, -2147483648.0};
  static const double hi[] = {255, 127, 65535, 32767, 2147483647.0};
  return std::min(std::max(t, lo[depth]), hi[depth]);
}

// A double result stored into depth dd.
double refStore(double t, int dd) {
  if (dd == CV_64F) return t;
  // The cast rounds to the nearest float, and a value beyond the float range, such as 1e39, ends
  // as infinity.
  if (dd == CV_32F) return float(t);
  return refInteger(t, dd);
}

// One signature for both kinds of kernel: the scaled ones have alpha and beta bound in by the
// caller's lambda.
typedef std::function<void(const uchar*, size_t, uchar*, size_t, Size)> RunFunc;

// Runs a kernel over three rows of each width, with padded steps and in place where the value sizes
// agree, and checks every value against ref and that nothing outside the rows was written.
void checkKernel(int sd, int dd, const RunFunc& run, const std::function<double(double)>& ref) {
  const std::vector<double> pool = valuePool(sd);
  const size_t ssz = CV_ELEM_SIZE1(sd), dsz = CV_ELEM_SIZE1(dd);
  const int rows = 3;
  for (int w : kWidths) {
    SCOPED_TRACE(testing::Message() << kDepthNames[sd] << " -> " << kDepthNames[dd] << ", width " << w);
    // The padding of 16 and 24 bytes makes the two steps differ, so mixing them up is noticed, and
    // since both are multiples of 8 each row still starts aligned for its value size.
    const size_t sstep = w * ssz + 16, dstep = w * dsz + 24;
    // Storage made of doubles gives the alignment the widest depth needs. The byte count is
    // rounded up to whole doubles: three rows of 17 bytes are 51 bytes and take 7 doubles.
    std::vector<double> srcBuf((rows * sstep + 7) / 8), dstBuf((rows * dstep + 7) / 8);
    uchar* src = reinterpret_cast<uchar*>(srcBuf.data());
    uchar* dst = reinterpret_cast<uchar*>(dstBuf.data());
    std::memset(src, 0, rows * sstep);
    // Target and wanted buffer start with the same filler, so a byte the kernel should not touch
    // can be recognised afterwards.
    std::memset(dst, 0xCD, rows * dstep);
    std::vector<uchar> want(rows * dstep, 0xCD);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x) {
        // The offset by row and width moves the pool along, so a given value falls into different
        // columns, in the vector stretch or in the scalar tail.
        double v = pool[(x + 5 * y + w) % pool.size()];
        storeValue(sd, src + y * sstep + x * ssz, v);
        // The source is read back after storing, because a 32F source may have rounded the pool
        // value and the reference must start from what the kernel sees.
        storeValue(dd, want.data() + y * dstep + x * dsz, ref(loadValue(sd, src + y * sstep + x * ssz)));
      }
    run(src, sstep, dst, dstep, Size(w, rows));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < w; ++x) {
        const uchar* g = dst + y * dstep + x * dsz;
        const uchar* e = want.data() + y * dstep + x * dsz;
        ASSERT_TRUE(sameValue(dd, g, e)) << "at (" << x << ", " << y << "): source "
                                         << loadValue(sd, src + y * sstep + x * ssz) << ", got "
                                         << loadValue(dd, g) << ", want " << loadValue(dd, e);
      }
      for (size_t b = w * dsz; b < dstep; ++b) ASSERT_EQ(dst[y * dstep + b], 0xCD) << "row " << y << " byte " << b;
    }

    // In place works just for equal value sizes, where a result covers exactly its own source
    // value. The source step serves both sides, while the wanted values are still found with the
    // destination step.
    if (ssz == dsz) {
      SCOPED_TRACE("in place");
      std::vector<uchar> inplace(src, src + rows * sstep);
      run(inplace.data(), sstep, inplace.data(), sstep, Size(w, rows));
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_TRUE(sameValue(dd, inplace.data() + y * sstep + x * dsz, want.data() + y * dstep + x * dsz))
              << "at (" << x << ", " << y << ")";
    }
  }
  // No rows: nothing is written.
  std::vector<uchar> src(64, 1), dst(64, 0xCD);
  run(src.data(), 0, dst.data(), 0, Size(4, 0));
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xCD), 64);
}

struct PlainEntry {
  int sd, dd;
  ConvertFunc f;
};
// Seven source depths for each of the three destinations 8U, 32F and 64F. Note that cvt32s stands
// at 32F to 32F and not at 32S.
const PlainEntry kPlain[] = {
    {CV_8U, CV_8U, cvt8u},        {CV_8S, CV_8U, cvt8s8u},     {CV_16U, CV_8U, cvt16u8u},
    {CV_16S, CV_8U, cvt16s8u},    {CV_32S, CV_8U, cvt32s8u},   {CV_32F, CV_8U, cvt32f8u},
    {CV_64F, CV_8U, cvt64f8u},    {CV_8U, CV_32F, cvt8u32f},   {CV_8S, CV_32F, cvt8s32f},
    {CV_16U, CV_32F, cvt16u32f},  {CV_16S, CV_32F, cvt16s32f}, {CV_32S, CV_32F, cvt32s32f},
    {CV_32F, CV_32F, cvt32s},     {CV_64F, CV_32F, cvt64f32f}, {CV_8U, CV_64F, cvt8u64f},
    {CV_8S, CV_64F, cvt8s64f},    {CV_16U, CV_64F, cvt16u64f}, {CV_16S, CV_64F, cvt16s64f},
    {CV_32S, CV_64F, cvt32s64f},  {CV_32F, CV_64F, cvt32f64f}, {CV_64F, CV_64F, cvt64s},
};

// Precision of value * alpha + beta by destination row and source column.
struct ScaleEntry {
  int dd;
  ConvertScaleFunc f[7];
  // S calculates in float throughout and D in double. DS rounds alpha and beta to float first but
  // then multiplies and adds in double.
  const char* precision[7];
};
const ScaleEntry kScaled[] = {
    {CV_8U,
     {cvtScale8u, cvtScale8s8u, cvtScale16u8u, cvtScale16s8u, cvtScale32s8u, cvtScale32f8u, cvtScale64f8u},
     {"S", "S", "S", "S", "S", "S", "DS"}},
    {CV_32S,
     {cvtScale8u32s, cvtScale8s32s, cvtScale16u32s, cvtScale16s32s, cvtScale32s, cvtScale32f32s, cvtScale64f32s},
     {"S", "S", "S", "S", "D", "S", "D"}},
    {CV_32F,
     {cvtScale8u32f, cvtScale8s32f, cvtScale16u32f, cvtScale16s32f, cvtScale32s32f, cvtScale32f, cvtScale64f32f},
     {"S", "S", "S", "S", "D", "S", "D"}},
    {CV_64F,
     {cvtScale8u64f, cvtScale8s64f, cvtScale16u64f, cvtScale16s64f, cvtScale32s64f, cvtScale32f64f, cvtScale64f},
     {"D", "D", "D", "D", "D", "D", "D"}},
};

double refScaled(double v, int dd, const std::string& precision, double alpha, double beta) {
  if (precision == "S") {
    float a = float(alpha), b = float(beta);
    float t = float(v) * a;
    // Product and sum are separate steps, each rounded to float. A fused multiply-add would round
    // once and could differ in the last bit.
    t = t + b;
    return refStore(t, dd);
  }
  // For DS an alpha of 1 - 2^-30 becomes exactly 1 here, which the plain double calculation would
  // keep apart.
  double a = precision == "DS" ? double(float(alpha)) : alpha;
  double b = precision == "DS" ? double(float(beta)) : beta;
  double t = v * a;
  t = t + b;
  return refStore(t, dd);
}

}  // namespace

TEST(ConvertKernels, TablesHoldExactlyTheirPairs) {
  // Code 7 is included because a table row has eight slots, indexed dd * 8 + sd, and the slot
  // without a depth must stay empty.
  for (int dd = 0; dd < 8; ++dd)
    for (int sd = 0; sd < 8; ++sd) {
      bool plain = sd < 7 && (dd == CV_8U || dd == CV_32F || dd == CV_64F);
      bool scaled = sd < 7 && (dd == CV_8U || dd == CV_32S || dd == CV_32F || dd == CV_64F);
      EXPECT_EQ(cvtTab[dd * 8 + sd] != 0, plain) << sd << " -> " << dd;
      EXPECT_EQ(cvtScaleTab[dd * 8 + sd] != 0, scaled) << sd << " -> " << dd;
      EXPECT_EQ(getConvertFuncAll(sd, dd) != 0, sd < 7 && dd < 7) << sd << " -> " << dd;
    }
  for (const PlainEntry& e : kPlain) {
    EXPECT_EQ(cvtTab[e.dd * 8 + e.sd], e.f) << e.sd << " -> " << e.dd;
    // Where the plain table has a kernel, the lookup over all pairs must return that same
    // function, not a second implementation.
    EXPECT_EQ(getConvertFuncAll(e.sd, e.dd), e.f) << e.sd << " -> " << e.dd;
  }
  for (const ScaleEntry& r : kScaled)
    for (int sd = 0; sd < 7; ++sd) EXPECT_EQ(cvtScaleTab[r.dd * 8 + sd], r.f[sd]) << sd << " -> " << r.dd;
}

TEST(ConvertKernels, LookupUsesOnlyTheDepthBits) {
  // The channel counts are ignored, even when they differ, so the caller has to make them agree
  // and widen the row by them.
  EXPECT_EQ(getConvertFunc(CV_MAKE_TYPE(CV_8U, 3), CV_MAKE_TYPE(CV_32F, 4)), cvt8u32f);
  EXPECT_EQ(getConvertFunc(CV_MAKE_TYPE(CV_64F, 2), CV_8U), cvt64f8u);
  // A pair without a plain kernel gives null, so the result must be tested before it is called.
  EXPECT_EQ(getConvertFunc(CV_8U, CV_16S), nullptr);
  EXPECT_EQ(getConvertFunc(CV_8U, CV_32S), nullptr);
  EXPECT_EQ(getConvertFunc(7, CV_8U), nullptr);
  EXPECT_EQ(getConvertFuncAll(CV_MAKE_TYPE(CV_8U, 2), CV_MAKE_TYPE(CV_16S, 3)), getConvertFuncAll(CV_8U, CV_16S));
}

TEST(ConvertKernels, PlainKernelsFollowTheRoundingRule) {
  for (const PlainEntry& e : kPlain) {
    RunFunc run = [&](const uchar* s, size_t ss, uchar* d, size_t ds, Size sz) { e.f(s, ss, d, ds, sz); };
    checkKernel(e.sd, e.dd, run, [&](double v) { return refStore(v, e.dd); });
  }
}

TEST(ConvertKernels, PrivateTableSaturatesIntoEveryDepth) {
  for (int sd = 0; sd < 7; ++sd)
    for (int dd = 0; dd < 7; ++dd) {
      ConvertFunc f = getConvertFuncAll(sd, dd);
      RunFunc run = [&](const uchar* s, size_t ss, uchar* d, size_t ds, Size sz) { f(s, ss, d, ds, sz); };
      checkKernel(sd, dd, run, [&](double v) { return refStore(v, dd); });
    }
}

TEST(ConvertKernels, ScaledKernelsComputeInTheirPrecision) {
  // The weights separate the precisions: 2.5 * (1 - 2^-30) stays just under 2.5 in double and
  // rounds to 2, but in float alpha is 1 and the result is 3. Others give values too small for a
  // normal float, NaN, infinity or results far beyond the integer ranges.
  const struct {
    double alpha, beta;
  } weights[] = {
      {0.5, 0},        {300, 1},         {-1.5, 0.25}, {1 / 255.0, 0},          {2, 0.5},
      {1, 0.5},        {1 - 0x1p-30, 0}, {0.1, -3.7},  {1e-30, 0},              {1, -FLT_MIN},
      {1e-40, 0},      {0, 3.5},         {kNaN, 0},    {kInf, 0},               {1.0000001, -1e38},
  };
  for (const ScaleEntry& r : kScaled)
    for (int sd = 0; sd < 7; ++sd)
      for (const auto& wt : weights) {
        SCOPED_TRACE(testing::Message() << "alpha " << wt.alpha << ", beta " << wt.beta);
        ConvertScaleFunc f = r.f[sd];
        RunFunc run = [&](const uchar* s, size_t ss, uchar* d, size_t ds, Size sz) {
          f(s, ss, d, ds, sz, wt.alpha, wt.beta);
        };
        checkKernel(sd, r.dd, run, [&](double v) { return refScaled(v, r.dd, r.precision[sd], wt.alpha, wt.beta); });
      }
}

// Single values whose results tell the rules apart (rounding, clamping, precision).
TEST(ConvertKernels, KnownResults) {
  // Some rows traced: 255.5 rounds to 256 and is clamped to 255; 255 * 0.5 = 127.5 gives 128;
  // 65535 * 300 + 1 = 19660501 is not a float and falls back to 19660500; 1.99999999 + 0.5 stays
  // under 2.5 in double and gives 2, where float would have made it 3.
  struct Case {
    int sd, dd;
    bool scaled;
    double alpha, beta, v, want;
  } cases[] = {
      {CV_32F, CV_8U, false, 1, 0, 254.5, 255},
      {CV_32F, CV_8U, false, 1, 0, 255.5, 255},
      {CV_32F, CV_8U, false, 1, 0, -0.4, 0},
      {CV_32F, CV_8U, false, 1, 0, -0.6, 0},
      {CV_32F, CV_8U, false, 1, 0, kNaN, 0},
      {CV_32F, CV_8U, false, 1, 0, kInf, 255},
      {CV_32F, CV_8U, false, 1, 0, 2.5, 3},
      {CV_64F, CV_8U, false, 1, 0, 0.49, 0},
      {CV_8U, CV_8U, true, 0.5, 0, 1, 1},
      {CV_8U, CV_8U, true, 0.5, 0, 3, 2},
      {CV_8U, CV_8U, true, 0.5, 0, 5, 3},
      {CV_8U, CV_8U, true, 0.5, 0, 255, 128},
      {CV_64F, CV_32S, true, 1, 0.5, -3.0, -3},
      {CV_64F, CV_32S, true, 1, 0.5, 3e10, 2147483647},
      {CV_64F, CV_32S, true, 1, 0, -2.5, -3},
      {CV_16U, CV_32S, true, 300, 1, 65535, 19660500},
      {CV_32S, CV_32F, false, 1, 0, 16777217, 16777216},
      {CV_32S, CV_32S, true, 1, 0.5, 16777217, 16777218},
      {CV_64F, CV_8U, true, 1 - 0x1p-30, 0, 2.5, 3},
      {CV_64F, CV_8U, true, 1, 0.5, 1.99999999, 2},
      {CV_64F, CV_32F, false, 1, 0, 1e39, kInf},
  };
  for (const Case& c : cases) {
    // Doubles serve as raw storage so that the address is aligned for any depth. The steps passed
    // below may be 0, as there is no second row to reach.
    double src[1], dst[1] = {0};
    storeValue(c.sd, reinterpret_cast<uchar*>(src), c.v);
    const uchar* s = reinterpret_cast<const uchar*>(src);
    uchar* d = reinterpret_cast<uchar*>(dst);
    if (c.scaled)
      cvtScaleTab[c.dd * 8 + c.sd](s, 0, d, 0, Size(1, 1), c.alpha, c.beta);
    else
      cvtTab[c.dd * 8 + c.sd](s, 0, d, 0, Size(1, 1));
    EXPECT_EQ(loadValue(c.dd, d), c.want) << kDepthNames[c.sd] << " -> " << kDepthNames[c.dd] << " of " << c.v;
  }
}

// Float into 8-bit around every place where the rounding or the clamp could slip: each half
// k + 0.5 and integer k with their neighbouring floats, the ends of the exact integer range,
// and the largest and special values. The row is run at every shift within a vector stretch,
// so each value meets every lane.
TEST(ConvertKernels, FloatTo8uAtEveryHalfAndBoundary) {
  std::vector<float> v;
  // 304 integers with three centres each, and every centre with the float just below and just
  // above it, make 2736 values. The range runs past both ends of 0 to 255 so that the clamp is
  // crossed too.
  for (int k = -3; k <= 300; ++k)
    for (float c : {float(k), k + 0.5f, k + 0.25f})
      for (float d : {c, std::nextafter(c, -INFINITY), std::nextafter(c, INFINITY)}) v.push_back(d);
  for (float big : {0x1p22f, 0x1p23f - 1, 0x1p23f - 0.5f, 0x1p23f, 0x1p23f + 2, 0x1p24f, 0x1p31f, FLT_MAX, float(kInf),
                    0.49999997f, 1e-45f, FLT_MIN})
    for (float s : {big, -big}) v.push_back(s);
  v.push_back(float(kNaN));
  v.push_back(-float(kNaN));
  const int n = int(v.size());
  for (int shift = 0; shift < 16; ++shift) {
    // The list is rotated, not cut: the values skipped at the front are appended at the end, so
    // the length n and the set of values are the same for each shift.
    std::vector<float> row(v.begin() + shift, v.end());
    row.insert(row.end(), v.begin(), v.begin() + shift);
    std::vector<uchar> out(n, 0xCD);
    cvt32f8u(reinterpret_cast<const uchar*>(row.data()), 0, out.data(), 0, Size(n, 1));
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(out[i], refInteger(row[i], CV_8U)) << "value " << row[i] << " at " << i << ", shift " << shift;
  }
}
