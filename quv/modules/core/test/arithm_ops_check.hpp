// Expected results of the element-wise operations for driver tests: a position-independent kernel
// applied to one value at a time, and matrices filled with a scalar's channel values.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "quv/base/saturate.hpp"
#include "quv/core/arithm_kernels.hpp"
#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace opcheck {

using qor::Mat;
using qor::Scalar;
using qortest::withDepth;

// f called once per value (per byte when bytes) of a and b, into a new matrix of dtype with a's
// size: what the drivers must give for kernels whose values do not depend on their position.
inline Mat perValue(qor::BinaryFunc f, const Mat& a, const Mat& b, int dtype, bool bytes = false,
                    void* usrdata = nullptr) {
  Mat d(a.rows, a.cols, dtype);
  size_t in = bytes ? 1 : a.elemSize1(), out = bytes ? 1 : d.elemSize1();
  size_t n = bytes ? a.cols * a.elemSize() : size_t(a.cols) * a.channels();
  for (int y = 0; y < a.rows; ++y)
    for (size_t x = 0; x < n; ++x)
      f(a.ptr(y) + x * in, 0, b.ptr(y) + x * in, 0, d.ptr(y) + x * out, 0, qor::Size(1, 1), usrdata);
  return d;
}

// rows x cols of type, every element holding the channel values v[0..cn-1] stored by the library's
// one rule (round half away from zero and saturate; IEEE rounding into floats).
inline Mat filled(int rows, int cols, int type, const Scalar& v) {
  Mat m(rows, cols, type);
  int cn = m.channels();
  withDepth(m.depth(), [&](auto t) {
    typedef decltype(t) T;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols * cn; ++x) m.ptr<T>(y)[x] = qor::saturate_cast<T>(v[x % cn]);
  });
  return m;
}

// Bytes of want where mask is non-zero, of base elsewhere (all three of one size).
inline Mat masked(const Mat& want, const Mat& mask, const Mat& base) {
  Mat r;
  base.copyTo(r);
  size_t esz = want.elemSize();
  for (int y = 0; y < want.rows; ++y)
    for (int x = 0; x < want.cols; ++x)
      if (mask.ptr(y)[x]) std::memcpy(r.ptr(y) + x * esz, want.ptr(y) + x * esz, esz);
  return r;
}

// Random 8-bit mask: about half zeros; set bytes include values that are negative as 8S.
inline Mat randomMask(int rows, int cols, uint64_t seed, int type = CV_8UC1) {
  Mat m = qortest::randomMat(rows, cols, type, seed);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.ptr(y)[x] = m.ptr(y)[x] & 1 ? qor::uchar(m.ptr(y)[x] | 0x80) : 0;
  return m;
}

// A call that must fail with code and text (the assertion expression for ERR_CHECK_FAILED, else
// the error message) before it touches its output d.
struct FailureCase {
  const char* what;
  std::function<void(Mat& d)> run;
  int code;
  std::string text;
};

template <size_t N>
void expectFailuresLeaveOutput(const FailureCase (&cases)[N]) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Mat d = qortest::matOf<qor::uchar>(1, 1, {7});
    const qor::uchar* before = d.data;
    qortest::Outcome o = qortest::outcomeOf([&] { c.run(d); });
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.pending, c.code);
    EXPECT_EQ(c.code == qor::ERR_CHECK_FAILED ? o.expression : o.message, c.text);
    EXPECT_EQ(d.data, before) << "output touched";
    EXPECT_EQ(d.ptr()[0], 7);
  }
}

inline Mat zeros(int rows, int cols, int type) {
  Mat m(rows, cols, type);
  m = Scalar();
  return m;
}

}  // namespace opcheck
