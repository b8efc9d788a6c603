// Checks a row kernel against a plain reference of its rule over many row layouts, and runs kernels
// on small literal rows.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "quv/core/arithm_kernels.hpp"

namespace rowcheck {

using qor::schar;
using qor::uchar;
using qor::ushort;

// Depth code of a value type.
template <typename T>
constexpr int depthOf() {
  return std::is_same<T, uchar>::value    ? CV_8U
         : std::is_same<T, schar>::value  ? CV_8S
         : std::is_same<T, ushort>::value ? CV_16U
         : std::is_same<T, short>::value  ? CV_16S
         : std::is_same<T, int>::value    ? CV_32S
         : std::is_same<T, float>::value  ? CV_32F
                                          : CV_64F;
}

// Row widths that end the 16-, 8- and 4-value stretches at every offset that matters.
const int kWidths[] = {0, 1, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 37, 67};

// Equal values; any two NaNs count as equal (their payload is not part of a result), zeros by sign.
template <typename T>
bool same(T a, T b) {
  if constexpr (std::is_floating_point<T>::value) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
  } else {
    return a == b;
  }
}

template <typename T>
std::string show(T v) {
  std::ostringstream s;
  if constexpr (std::is_floating_point<T>::value)
    s.precision(17), s << v;
  else
    s << int64_t(v);
  return s.str();
}

// Any value of an integer type, with the extremes, zero and small values often.
template <typename T>
T intValue(std::mt19937& rng) {
  typedef std::numeric_limits<T> L;
  switch (rng() % 8) {
    case 0: return L::min();
    case 1: return L::max();
    case 2: return T(0);
    case 3: return T(L::is_signed ? int(rng() % 11) - 5 : int(rng() % 6));
    case 4:
    case 5: return T(L::is_signed ? int(rng() % 128) - 64 : int(rng() % 128));
    default: return T(rng());
  }
}

// Any float or double: normal values over a wide range, small integers, values near 2^-64 whose
// products underflow single precision, and the specials (zeros, infinities, NaN, subnormals, limits).
template <typename F>
F floatValue(std::mt19937& rng) {
  typedef std::numeric_limits<F> L;
  const F sign = rng() % 2 ? F(-1) : F(1);
  switch (rng() % 16) {
    case 0: {
      const F specials[] = {F(0),         -F(0),    L::infinity(), -L::infinity(), L::quiet_NaN(), L::denorm_min(),
                            L::min() / 4, L::min(), L::max(),      -L::max()};
      return specials[rng() % 10];
    }
    case 1:
    case 2: return F(int(rng() % 17) - 8);
    case 3: return sign * std::ldexp(F(1) + F(rng() % 1024) / 1024, -60 - int(rng() % 8));
    default: return sign * std::ldexp(F(1) + F(rng() % 0x7FFFFF) / F(0x800000), int(rng() % 41) - 20);
  }
}

template <typename T>
T anyValue(std::mt19937& rng) {
  if constexpr (std::is_floating_point<T>::value)
    return floatValue<T>(rng);
  else
    return intValue<T>(rng);
}

// A divisor: zero (of either sign) one time in six, else any value.
template <typename T>
T divisor(std::mt19937& rng) {
  if (rng() % 6 == 0) return rng() % 2 ? T(0) : T(-T(0));
  return anyValue<T>(rng);
}

// Runs f over rows of every width in kWidths and compares each row with ref(a, b, width, expected):
// three rows with padded steps (the padding must stay untouched), in place over src1 and over src2
// when source and destination types agree, and one row with all steps 0.
template <typename T, typename D, typename GenA, typename GenB, typename Ref>
void checkKernel(qor::BinaryFunc f, const void* usrdata, GenA genA, GenB genB, Ref ref, const std::string& what) {
  void* ud = const_cast<void*>(usrdata);
  std::mt19937 rng(20240601);
  int failures = 0;
  auto compare = [&](const D* got, const D* want, int width, const char* layout, int row) {
    for (int x = 0; x < width; x++)
      if (!same(got[x], want[x]) && ++failures <= 8)
        ADD_FAILURE() << what << " " << layout << ": width " << width << " row " << row << " x " << x << ": got "
                      << show(got[x]) << ", want " << show(want[x]);
  };
  for (int width : kWidths) {
    const int rows = 3;
    const size_t s1 = width + 3, s2 = width + 5, sd = width + 2;  // in values
    std::vector<T> a(s1 * rows), b(s2 * rows);
    for (T& v : a) v = genA(rng);
    for (T& v : b) v = genB(rng);
    std::vector<D> want(size_t(width) * rows + 1);
    for (int y = 0; y < rows; y++) ref(&a[y * s1], &b[y * s2], width, &want[y * width]);

    std::vector<D> d(sd * rows);
    std::memset(d.data(), 0xA5, d.size() * sizeof(D));
    const std::vector<D> fresh = d;
    f(reinterpret_cast<const uchar*>(a.data()), s1 * sizeof(T), reinterpret_cast<const uchar*>(b.data()),
      s2 * sizeof(T), reinterpret_cast<uchar*>(d.data()), sd * sizeof(D), qor::Size(width, rows), ud);
    for (int y = 0; y < rows; y++) {
      compare(&d[y * sd], &want[y * width], width, "rows", y);
      EXPECT_EQ(std::memcmp(&d[y * sd + width], &fresh[y * sd + width], (sd - width) * sizeof(D)), 0)
          << what << ": padding written, width " << width << " row " << y;
    }

    if constexpr (std::is_same<T, D>::value) {
      std::vector<T> in1 = a;
      f(reinterpret_cast<const uchar*>(in1.data()), s1 * sizeof(T), reinterpret_cast<const uchar*>(b.data()),
        s2 * sizeof(T), reinterpret_cast<uchar*>(in1.data()), s1 * sizeof(T), qor::Size(width, rows), ud);
      std::vector<T> in2 = b;
      f(reinterpret_cast<const uchar*>(a.data()), s1 * sizeof(T), reinterpret_cast<const uchar*>(in2.data()),
        s2 * sizeof(T), reinterpret_cast<uchar*>(in2.data()), s2 * sizeof(T), qor::Size(width, rows), ud);
      for (int y = 0; y < rows; y++) {
        compare(&in1[y * s1], &want[y * width], width, "dst == src1", y);
        compare(&in2[y * s2], &want[y * width], width, "dst == src2", y);
      }
    }

    std::vector<D> one(width + 1);
    f(reinterpret_cast<const uchar*>(a.data()), 0, reinterpret_cast<const uchar*>(b.data()), 0,
      reinterpret_cast<uchar*>(one.data()), 0, qor::Size(width, 1), ud);
    compare(one.data(), want.data(), width, "steps 0", 0);
  }
}

// Convenience: both operands from anyValue.
template <typename T, typename D, typename Ref>
void checkKernel(qor::BinaryFunc f, const void* usrdata, Ref ref, const std::string& what) {
  auto gen = [](std::mt19937& rng) { return anyValue<T>(rng); };
  checkKernel<T, D>(f, usrdata, gen, gen, ref, what);
}

// One row of literal operands through f.
template <typename T, typename D = T>
std::vector<D> run(qor::BinaryFunc f, const void* usrdata, const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<D> d(a.size());
  f(reinterpret_cast<const uchar*>(a.data()), 0, reinterpret_cast<const uchar*>(b.data()), 0,
    reinterpret_cast<uchar*>(d.data()), 0, qor::Size(int(a.size()), 1), const_cast<void*>(usrdata));
  return d;
}

// The same through the table entry of a depth, with values given as doubles; byteOut for kernels
// that write one byte per value.
template <typename T>
std::vector<double> runAs(qor::BinaryFunc f, const void* usrdata, const std::vector<double>& a,
                          const std::vector<double>& b, bool byteOut) {
  std::vector<T> ta(a.begin(), a.end()), tb(b.begin(), b.end());
  if (byteOut) {
    std::vector<uchar> r = run<T, uchar>(f, usrdata, ta, tb);
    return std::vector<double>(r.begin(), r.end());
  }
  std::vector<T> r = run<T>(f, usrdata, ta, tb);
  return std::vector<double>(r.begin(), r.end());
}

inline std::vector<double> runDepth(const qor::BinaryFunc* tab, int depth, const void* usrdata,
                                    const std::vector<double>& a, const std::vector<double>& b, bool byteOut = false) {
  switch (depth) {
    case CV_8U: return runAs<uchar>(tab[depth], usrdata, a, b, byteOut);
    case CV_8S: return runAs<schar>(tab[depth], usrdata, a, b, byteOut);
    case CV_16U: return runAs<ushort>(tab[depth], usrdata, a, b, byteOut);
    case CV_16S: return runAs<short>(tab[depth], usrdata, a, b, byteOut);
    case CV_32S: return runAs<int>(tab[depth], usrdata, a, b, byteOut);
    case CV_32F: return runAs<float>(tab[depth], usrdata, a, b, byteOut);
    default: return runAs<double>(tab[depth], usrdata, a, b, byteOut);
  }
}

// Width 0 or height 0 must not touch memory: null pointers would fault if read or written.
inline void checkEmptySizes(const qor::BinaryFunc* tab, const void* usrdata, const char* what) {
  for (int depth = 0; depth < 7; depth++) {
    SCOPED_TRACE(std::string(what) + " depth " + std::to_string(depth));
    tab[depth](nullptr, 0, nullptr, 0, nullptr, 0, qor::Size(0, 3), const_cast<void*>(usrdata));
    tab[depth](nullptr, 0, nullptr, 0, nullptr, 0, qor::Size(5, 0), const_cast<void*>(usrdata));
  }
  EXPECT_EQ(tab[7], nullptr) << what;
}

}  // namespace rowcheck
