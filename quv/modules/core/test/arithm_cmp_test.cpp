#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quv/core/arithm_kernels.hpp"
#include "quv/core/cmp_types.hpp"
#include "row_kernel_check.hpp"

namespace {

using namespace rowcheck;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const void* codeArg(intptr_t code) { return reinterpret_cast<const void*>(code); }

// The relation of each code, with LE, GE and NE as the negations of GT, LT and EQ (so NaN makes
// them hold).
template <typename T>
bool holds(int code, T a, T b) {
  switch (code) {
    case qor::CMP_EQ: return a == b;
    case qor::CMP_GT: return a > b;
    case qor::CMP_GE: return !(b > a);
    case qor::CMP_LT: return b > a;
    case qor::CMP_LE: return !(a > b);
    default: return !(a == b);
  }
}

template <typename T>
void checkCompare(int code) {
  // Values drawn often from a small pool, so equal pairs are frequent.
  auto gen = [](std::mt19937& rng) { return rng() % 2 ? T(rng() % 3) : anyValue<T>(rng); };
  checkKernel<T, uchar>(
      qor::cmpTab[depthOf<T>()], codeArg(code), gen, gen,
      [code](const T* a, const T* b, int width, uchar* out) {
        for (int x = 0; x < width; x++) out[x] = holds(code, a[x], b[x]) ? 255 : 0;
      },
      "cmp depth " + std::to_string(depthOf<T>()) + " code " + std::to_string(code));
}

TEST(CmpKernels, EveryDepthAndCodeMatchesReference) {
  for (int code = qor::CMP_EQ; code <= qor::CMP_NE; code++) {
    checkCompare<uchar>(code);
    checkCompare<schar>(code);
    checkCompare<ushort>(code);
    checkCompare<short>(code);
    checkCompare<int>(code);
    checkCompare<float>(code);
    checkCompare<double>(code);
  }
}

// Every ordered pair of float specials, one pair per value of a row, so the pairs meet the vector
// lanes and the scalar rest: the vector tests order floats as integers, where -0 and +0, the
// subnormals, infinities and NaNs of both signs are the places to slip.
TEST(CmpKernels, FloatSpecialPairsMatchReference) {
  typedef std::numeric_limits<float> L;
  const float v[] = {-L::infinity(), -L::max(), -1.0f, -L::min(), -2 * L::denorm_min(), -L::denorm_min(), -0.0f,
                     0.0f, L::denorm_min(), 2 * L::denorm_min(), L::min(), 1.0f, L::max(), L::infinity(),
                     L::quiet_NaN(), -L::quiet_NaN()};
  std::vector<float> a, b;
  for (float x : v)
    for (float y : v) {
      a.push_back(x);
      b.push_back(y);
    }
  const int n = int(a.size());
  for (int code = qor::CMP_EQ; code <= qor::CMP_NE; code++) {
    std::vector<uchar> d(n, 0x5A);
    qor::cmpTab[CV_32F](reinterpret_cast<const uchar*>(a.data()), 0, reinterpret_cast<const uchar*>(b.data()), 0,
                        d.data(), 0, qor::Size(n, 1), const_cast<void*>(codeArg(code)));
    for (int i = 0; i < n; i++)
      ASSERT_EQ(d[i], holds(code, a[i], b[i]) ? 255 : 0) << "code " << code << " (" << a[i] << ", " << b[i] << ")";
  }
}

struct CmpCase {
  int depth, code;
  double a, b;
  int want;
};

TEST(CmpKernels, Examples) {
  std::vector<CmpCase> cases = {
      {CV_8U, qor::CMP_GT, 200, 100, 255},
      {CV_8U, qor::CMP_GT, 100, 200, 0},
      {CV_8S, qor::CMP_GT, -56, 100, 0},  // the bytes 200 and 100 read as signed
      {CV_16U, qor::CMP_LT, 1, 65535, 255},
      {CV_16S, qor::CMP_LT, 1, -1, 0},
      {CV_32S, qor::CMP_LE, -2147483648.0, 2147483647, 255},
      {CV_32S, qor::CMP_GE, -2147483648.0, 2147483647, 0},
  };
  // Equal values hold for GE, LE and EQ only, in every depth.
  for (int depth = CV_8U; depth <= CV_64F; depth++)
    for (int code = qor::CMP_EQ; code <= qor::CMP_NE; code++)
      cases.push_back({depth, code, 7, 7, code == qor::CMP_GE || code == qor::CMP_LE || code == qor::CMP_EQ ? 255 : 0});
  // An unordered pair fails both tests; +0 equals -0.
  for (int depth : {CV_32F, CV_64F}) {
    for (int code = qor::CMP_EQ; code <= qor::CMP_NE; code++) {
      const int negated = code == qor::CMP_GE || code == qor::CMP_LE || code == qor::CMP_NE ? 255 : 0;
      cases.push_back({depth, code, kNaN, 1, negated});
      cases.push_back({depth, code, 1, kNaN, negated});
    }
    cases.push_back({depth, qor::CMP_EQ, kNaN, kNaN, 0});
    cases.push_back({depth, qor::CMP_NE, kNaN, kNaN, 255});
    cases.push_back({depth, qor::CMP_EQ, 0.0, -0.0, 255});
    cases.push_back({depth, qor::CMP_GT, 0.0, -0.0, 0});
  }
  for (const CmpCase& c : cases) {
    std::vector<double> r = runDepth(qor::cmpTab, c.depth, codeArg(c.code), std::vector<double>(37, c.a),
                                     std::vector<double>(37, c.b), true);
    for (int x = 0; x < 37; x++)
      ASSERT_EQ(r[x], c.want) << "depth " << c.depth << " code " << c.code << " (" << c.a << ", " << c.b << ") at "
                              << x;
  }
}

template <typename T>
void checkUnknownCodes() {
  const std::vector<T> a(37, T(1)), b(37, T(2));
  for (intptr_t code : {intptr_t(6), intptr_t(-1), intptr_t(1000), INTPTR_MAX}) {
    std::vector<uchar> d(37, 0x5A);
    qor::cmpTab[depthOf<T>()](reinterpret_cast<const uchar*>(a.data()), 0, reinterpret_cast<const uchar*>(b.data()), 0,
                              d.data(), 0, qor::Size(37, 1), const_cast<void*>(codeArg(code)));
    EXPECT_EQ(d, std::vector<uchar>(37, 0x5A)) << "depth " << depthOf<T>() << " code " << code;
  }
}

TEST(CmpKernels, UnknownCodeWritesNothing) {
  checkUnknownCodes<uchar>();
  checkUnknownCodes<schar>();
  checkUnknownCodes<ushort>();
  checkUnknownCodes<short>();
  checkUnknownCodes<int>();
  checkUnknownCodes<float>();
  checkUnknownCodes<double>();
}

TEST(CmpKernels, EmptySizesTouchNothing) { checkEmptySizes(qor::cmpTab, codeArg(qor::CMP_GT), "cmp"); }

}  // namespace
