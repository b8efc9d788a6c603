// Matrices for tests: from literals, deterministic random contents, packed copies, exact
// comparison, dispatch on a depth's value type, and the outcome of an operation that is expected
// to fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "quv/base/error.hpp"
#include "quv/core/core.hpp"
#include "quv/test/log_capture.hpp"

namespace qortest {

// rows x cols matrix of cn-channel elements of T's depth, values in row-major channel order:
// matOf<float>(2, 2, {1, 2, 3, 4}).
template <typename T>
qor::Mat matOf(int rows, int cols, std::initializer_list<T> values, int cn = 1) {
  qor::Mat m(rows, cols, CV_MAKE_TYPE(CV_GET_DEPTH(qor::DataType<T>::type), cn));
  size_t rowValues = size_t(cols) * cn;
  EXPECT_EQ(values.size(), size_t(rows) * rowValues) << "literal does not fill the matrix";
  if (values.size() != size_t(rows) * rowValues) return m;
  const T* v = values.begin();
  for (int r = 0; r < rows; ++r) std::memcpy(m.ptr(r), v + r * rowValues, rowValues * sizeof(T));
  return m;
}

// Fills m (continuous or not) from seed: integer depths over their whole range, 32F and 64F
// uniformly in [-1000, 1000) with fractional parts. The same seed gives the same values everywhere.
inline void fillRandom(qor::Mat& m, uint64_t seed) {
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  auto next = [&s]() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  size_t n = size_t(m.cols) * m.channels();
  for (int r = 0; r < m.rows; ++r) {
    qor::uchar* p = m.ptr(r);
    for (size_t j = 0; j < n; ++j) {
      uint64_t x = next();
      double u = double(x >> 11) * (1.0 / 9007199254740992.0);
      switch (m.depth()) {
        case CV_8U: p[j] = qor::uchar(x); break;
        case CV_8S: reinterpret_cast<qor::schar*>(p)[j] = qor::schar(x); break;
        case CV_16U: reinterpret_cast<qor::ushort*>(p)[j] = qor::ushort(x); break;
        case CV_16S: reinterpret_cast<short*>(p)[j] = short(x); break;
        case CV_32S: reinterpret_cast<int32_t*>(p)[j] = int32_t(uint32_t(x)); break;
        case CV_32F: reinterpret_cast<float*>(p)[j] = float(u * 2000.0 - 1000.0); break;
        default: reinterpret_cast<double*>(p)[j] = u * 2000.0 - 1000.0; break;
      }
    }
  }
}

inline qor::Mat randomMat(int rows, int cols, int type, uint64_t seed) {
  qor::Mat m(rows, cols, type);
  fillRandom(m, seed);
  return m;
}

// A continuous matrix with the values of m, made without the code under test.
inline qor::Mat packedCopy(const qor::Mat& m) {
  qor::Mat p(m.rows, m.cols, m.type());
  for (int y = 0; y < m.rows; ++y) std::memcpy(p.ptr(y), m.ptr(y), m.cols * m.elemSize());
  return p;
}

// Calls f(T()) with the value type T of depth.
template <typename F>
void withDepth(int depth, F f) {
  switch (depth) {
    case CV_8U: f(qor::uchar()); break;
    case CV_8S: f(qor::schar()); break;
    case CV_16U: f(qor::ushort()); break;
    case CV_16S: f(short()); break;
    case CV_32S: f(int()); break;
    case CV_32F: f(float()); break;
    default: f(double()); break;
  }
}

// Same size, same type and the same bytes in every element (floats compared bit for bit).
inline testing::AssertionResult matEqual(const qor::Mat& a, const qor::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type())
    return testing::AssertionFailure() << "shapes differ: " << a.rows << "x" << a.cols << " type " << a.type()
                                       << " vs " << b.rows << "x" << b.cols << " type " << b.type();
  size_t esz = a.elemSize(), rowBytes = size_t(a.cols) * esz;
  for (int r = 0; r < a.rows; ++r) {
    const qor::uchar* pa = a.ptr(r);
    const qor::uchar* pb = b.ptr(r);
    for (size_t k = 0; k < rowBytes; ++k) {
      if (pa[k] != pb[k])
        return testing::AssertionFailure() << "first difference at row " << r << ", column " << k / esz
                                           << ", byte " << k % esz;
    }
  }
  return testing::AssertionSuccess();
}

// What a failing call left behind: the thrown code (0 if it returned), the code that was pending
// (now cleared), the assertion's expression text and the error message, as logged.
struct Outcome {
  int code = 0;
  int pending = 0;
  std::string expression;
  std::string message;
};

template <typename F>
Outcome outcomeOf(F&& fn) {
  Outcome out;
  {
    LogCapture log;
    try {
      fn();
    } catch (const qor::Failure& f) {
      out.code = f.code;
    }
    const std::string expr = "Expression: '";
    const std::string error = std::string("Error: ") + qor::errorStr(out.code) + " (";
    for (const std::string& t : log.texts()) {
      if (t.compare(0, expr.size(), expr) == 0 && t.size() > expr.size())
        out.expression = t.substr(expr.size(), t.size() - expr.size() - 1);
      if (t.compare(0, error.size(), error) == 0 && t.size() > error.size())
        out.message = t.substr(error.size(), t.size() - error.size() - 1);
    }
  }
  out.pending = qor::getAndResetErrorCode();
  return out;
}

// The assertion text a call failed with ("" when it did not fail a check).
template <typename F>
std::string failedCheck(F&& fn) {
  Outcome o = outcomeOf(fn);
  if (o.code != qor::ERR_CHECK_FAILED || o.pending != qor::ERR_CHECK_FAILED) return "";
  return o.expression;
}

}  // namespace qortest
