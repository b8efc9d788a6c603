// Fixtures for testing row kernels (qor::BinaryFunc): deterministic random values that include the
// extremes of each depth, padded rows, value comparison that tells NaN and signed zeros apart, and
// checks of a kernel against a plain scalar rule over the widths where a kernel's vector stretch,
// by-4 stretch and single values meet.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "quv/core/arithm_kernels.hpp"

namespace qortest {

// The value types of depth codes 0 to 6, for typed tests.
typedef ::testing::Types<qor::uchar, qor::schar, qor::ushort, short, int, float, double> DepthTypes;

template <typename T>
constexpr int depthOf() {
  return std::is_same<T, qor::uchar>::value    ? CV_8U
         : std::is_same<T, qor::schar>::value  ? CV_8S
         : std::is_same<T, qor::ushort>::value ? CV_16U
         : std::is_same<T, short>::value       ? CV_16S
         : std::is_same<T, int>::value         ? CV_32S
         : std::is_same<T, float>::value       ? CV_32F
                                               : CV_64F;
}

// Row widths that put the end of a row at every kind of boundary between the stretches.
inline const std::vector<int>& kernelWidths() {
  static const std::vector<int> w = {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 67};
  return w;
}

// xorshift64*: the same sequence in every build.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t next64() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 0x2545F4914F6CDD1Dull;
  }
  uint32_t next() { return uint32_t(next64() >> 32); }
  // Uniform in [0, n).
  uint32_t below(uint32_t n) { return uint32_t((uint64_t(next()) * n) >> 32); }

 private:
  uint64_t s_;
};

template <typename F, typename U>
F fromBits(U u) {
  static_assert(sizeof(F) == sizeof(U), "size");
  F f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

template <typename T>
struct FloatBits;
template <>
struct FloatBits<float> {
  typedef uint32_t type;
  static constexpr int mantBits = 23, expMax = 255;
};
template <>
struct FloatBits<double> {
  typedef uint64_t type;
  static constexpr int mantBits = 52, expMax = 2047;
};

// Extremes of T with -1, 0 and 1; for floats also -0, the infinities, quiet and signalling NaNs of
// both signs, the smallest normal and subnormals.
template <typename T>
std::vector<T> specialValues() {
  typedef std::numeric_limits<T> L;
  if constexpr (std::is_integral<T>::value) {
    return {L::min(), T(L::min() + 1), L::max(), T(L::max() - 1), T(-1), T(0), T(1)};
  } else {
    typedef typename FloatBits<T>::type U;
    const U quiet = U(1) << (FloatBits<T>::mantBits - 1);
    const U expAll = U(FloatBits<T>::expMax) << FloatBits<T>::mantBits;
    const U sign = U(1) << (sizeof(U) * 8 - 1);
    return {L::lowest(),     L::max(),         T(-1),
            T(0),            T(-0.0),          T(1),
            L::infinity(),   -L::infinity(),   L::min(),
            -L::min(),       L::denorm_min(),  -L::denorm_min(),
            T(L::min() / 3), fromBits<T>(U(expAll | quiet)),
            fromBits<T>(U(sign | expAll | quiet | 0x12345)), fromBits<T>(U(expAll | 1))};
  }
}

// A special value in a quarter of draws; otherwise uniform bits (integers) or a value with random
// sign, exponent and mantissa that is biased toward tiny magnitudes a quarter of the time.
template <typename T>
T randomValue(Rng& rng) {
  static const std::vector<T> specials = specialValues<T>();
  if (rng.below(4) == 0) return specials[rng.below(uint32_t(specials.size()))];
  if constexpr (std::is_integral<T>::value) {
    return T(rng.next());
  } else {
    typedef typename FloatBits<T>::type U;
    const int maxExp = FloatBits<T>::expMax - 1;
    const int e = int(rng.below(4) == 0 ? rng.below(32) : rng.below(uint32_t(maxExp) + 1));
    const U mant = U(rng.next64()) & ((U(1) << FloatBits<T>::mantBits) - 1);
    const U sign = U(rng.below(2)) << (sizeof(U) * 8 - 1);
    return fromBits<T>(U(sign | (U(e) << FloatBits<T>::mantBits) | mant));
  }
}

// Integers by value; floats by bits, so +0 and -0 differ. NaNs match any NaN unless
// exactNan, which asks for the same bits.
template <typename T>
bool sameValue(T got, T want, bool exactNan = false) {
  if constexpr (std::is_integral<T>::value) {
    return got == want;
  } else {
    if (!exactNan && std::isnan(got) && std::isnan(want)) return true;
    return std::memcmp(&got, &want, sizeof(T)) == 0;
  }
}

// height rows of width values of T, each followed by pad values; everything starts as a guard
// pattern, so pad bytes a kernel wrote to are found.
template <typename T>
class Rows {
 public:
  Rows(int width, int height, int pad)
      : width_(width), height_(height), stride_(width + pad), data_(size_t(stride_) * height) {
    std::memset(data_.data(), kGuard, data_.size() * sizeof(T));
  }
  void fillRandom(Rng& rng) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) at(y, x) = randomValue<T>(rng);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  size_t step() const { return size_t(stride_) * sizeof(T); }
  T& at(int y, int x) { return data_[size_t(y) * stride_ + x]; }
  T at(int y, int x) const { return data_[size_t(y) * stride_ + x]; }
  qor::uchar* bytes() { return reinterpret_cast<qor::uchar*>(data_.data()); }
  bool padIntact() const {
    const qor::uchar* p = reinterpret_cast<const qor::uchar*>(data_.data());
    for (int y = 0; y < height_; ++y)
      for (size_t i = size_t(width_) * sizeof(T); i < step(); ++i)
        if (p[y * step() + i] != kGuard) return false;
    return true;
  }

 private:
  static constexpr qor::uchar kGuard = 0xA5;
  int width_, height_, stride_;
  std::vector<T> data_;
};

template <typename T>
auto printable(T v) -> decltype(+v) {
  return +v;
}

enum class Operands { binary, unary };

// -v, wrapping for the most negative integer.
template <typename T>
T negated(T v) {
  if constexpr (std::is_integral<T>::value)
    return T(-int64_t(v));
  else
    return -v;
}

template <typename T, typename Ref>
void expectRowsMatch(const char* what, const Rows<T>& a, const Rows<T>& b, const Rows<T>& d, Ref ref,
                     bool exactNan) {
  int reported = 0;
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x) {
      const T want = ref(a.at(y, x), b.at(y, x));
      if (!sameValue(d.at(y, x), want, exactNan) && reported++ < 5)
        ADD_FAILURE() << what << ": width " << d.width() << " row " << y << " x " << x << ": a "
                      << printable(a.at(y, x)) << " b " << printable(b.at(y, x)) << " gave "
                      << printable(d.at(y, x)) << ", want " << printable(want);
    }
  EXPECT_TRUE(d.padIntact()) << what << ": wrote past the row end, width " << d.width();
}

// Checks that f gives ref(a, b) for every value, over three padded rows of each of kernelWidths()
// with different steps per array: into a separate destination, in place over src1 and over src2,
// and over one row with all steps 0. A unary kernel gets a null src2 and ref gets b = 0.
template <typename T, typename Ref>
void expectMatchesRule(qor::BinaryFunc f, Ref ref, uint64_t seed, Operands ops = Operands::binary,
                       bool exactNan = false) {
  const bool unary = ops == Operands::unary;
  Rng rng(seed);
  for (int w : kernelWidths()) {
    Rows<T> a(w, 3, 5), b(w, 3, 2), d(w, 3, 7);
    a.fillRandom(rng);
    if (unary) {
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) b.at(y, x) = T(0);
    } else {
      b.fillRandom(rng);
      // Equal and opposite operands, where ties and cancellations happen.
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t r = rng.below(8);
          if (r == 0) b.at(y, x) = a.at(y, x);
          if (r == 1) b.at(y, x) = negated(a.at(y, x));
        }
    }
    const qor::uchar* src2 = unary ? nullptr : b.bytes();
    const size_t step2 = unary ? 0 : b.step();

    f(a.bytes(), a.step(), src2, step2, d.bytes(), d.step(), qor::Size(w, 3), nullptr);
    expectRowsMatch("separate dst", a, b, d, ref, exactNan);

    Rows<T> in1 = a;
    f(in1.bytes(), in1.step(), src2, step2, in1.bytes(), in1.step(), qor::Size(w, 3), nullptr);
    expectRowsMatch("dst == src1", a, b, in1, ref, exactNan);

    if (!unary) {
      Rows<T> in2 = b;
      f(a.bytes(), a.step(), in2.bytes(), in2.step(), in2.bytes(), in2.step(), qor::Size(w, 3), nullptr);
      expectRowsMatch("dst == src2", a, b, in2, ref, exactNan);
    }

    Rows<T> one(w, 1, 3);
    f(a.bytes(), 0, src2, 0, one.bytes(), 0, qor::Size(w, 1), nullptr);
    expectRowsMatch("steps 0", a, b, one, ref, exactNan);
  }
}

// Checks that cutting one row into two calls at every position gives the values of one call.
template <typename T>
void expectSplitInvariant(qor::BinaryFunc f, uint64_t seed, Operands ops = Operands::binary) {
  const int w = 67;
  Rng rng(seed);
  Rows<T> a(w, 1, 0), b(w, 1, 0), whole(w, 1, 0);
  a.fillRandom(rng);
  b.fillRandom(rng);
  T* pa = &a.at(0, 0);
  T* pb = ops == Operands::unary ? nullptr : &b.at(0, 0);
  f(a.bytes(), 0, reinterpret_cast<qor::uchar*>(pb), 0, whole.bytes(), 0, qor::Size(w, 1), nullptr);
  for (int s = 0; s <= w; ++s) {
    Rows<T> cut(w, 1, 0);
    T* pd = &cut.at(0, 0);
    f(reinterpret_cast<qor::uchar*>(pa), 0, reinterpret_cast<qor::uchar*>(pb), 0,
      reinterpret_cast<qor::uchar*>(pd), 0, qor::Size(s, 1), nullptr);
    f(reinterpret_cast<qor::uchar*>(pa + s), 0, pb ? reinterpret_cast<qor::uchar*>(pb + s) : nullptr, 0,
      reinterpret_cast<qor::uchar*>(pd + s), 0, qor::Size(w - s, 1), nullptr);
    for (int x = 0; x < w; ++x)
      if (!sameValue(cut.at(0, x), whole.at(0, x))) {
        ADD_FAILURE() << "cut at " << s << ": x " << x << " gave " << printable(cut.at(0, x)) << ", one call "
                      << printable(whole.at(0, x));
        break;
      }
  }
}

// Width 0 or height 0 reads and writes nothing: the sources point just past their block (a read
// shows under the address sanitizer) and the destination keeps its guard bytes.
inline void expectEmptyTouchesNothing(qor::BinaryFunc f) {
  std::vector<qor::uchar> src(64);
  const qor::uchar* end = src.data() + src.size();
  Rows<double> d(0, 2, 16);
  f(end, 0, end, 0, d.bytes(), 0, qor::Size(0, 3), nullptr);
  f(end, 64, end, 64, d.bytes(), d.step(), qor::Size(16, 0), nullptr);
  EXPECT_TRUE(d.padIntact());
}

template <typename T>
std::vector<double> runFilledAs(qor::BinaryFunc f, double a, double b, int width) {
  std::vector<T> va(width, T(a)), vb(width, T(b)), vd(width);
  f(reinterpret_cast<const qor::uchar*>(va.data()), 0, reinterpret_cast<const qor::uchar*>(vb.data()), 0,
    reinterpret_cast<qor::uchar*>(vd.data()), 0, qor::Size(width, 1), nullptr);
  return std::vector<double>(vd.begin(), vd.end());
}

// One row of width values, every src1 value a and every src2 value b in the depth's type, through
// every stretch of the kernel; the results as doubles.
inline std::vector<double> runFilled(qor::BinaryFunc f, int depth, double a, double b, int width) {
  switch (depth) {
    case CV_8U: return runFilledAs<qor::uchar>(f, a, b, width);
    case CV_8S: return runFilledAs<qor::schar>(f, a, b, width);
    case CV_16U: return runFilledAs<qor::ushort>(f, a, b, width);
    case CV_16S: return runFilledAs<short>(f, a, b, width);
    case CV_32S: return runFilledAs<int>(f, a, b, width);
    case CV_32F: return runFilledAs<float>(f, a, b, width);
    default: return runFilledAs<double>(f, a, b, width);
  }
}

// A known result for one pair of operands, checked at every position of a 47-value row: the
// vector stretch, the by-4 stretch and the single values of every depth.
struct KnownCase {
  const char* what;
  qor::BinaryFunc f;
  int depth;
  double a, b, want;
};

inline void expectKnownCase(const KnownCase& c) {
  const std::vector<double> r = runFilled(c.f, c.depth, c.a, c.b, 47);
  for (size_t x = 0; x < r.size(); ++x)
    if (!sameValue(r[x], c.want)) {
      ADD_FAILURE() << c.what << ": position " << x << " gave " << r[x] << ", want " << c.want;
      return;
    }
}

}  // namespace qortest
