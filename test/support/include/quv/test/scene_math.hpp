// Elementary functions and random numbers for the scene generator that give the same bits in every
// build: plain double arithmetic (no libm calls that a C library may implement differently per
// machine, or pick per CPU), and counter-based noise, so any frame can be rendered on its own.
#pragma once

#include <cmath>
#include <cstdint>

namespace qortest {
namespace scene {

constexpr double kPi = 3.141592653589793;

// sin and cos of x (|x| below 2^20), within a few units in the last place.
inline void sinCos(double x, double& s, double& c) {
  // x = k pi/2 + r, |r| <= pi/4; pi/2 in three parts, the first two exact when multiplied by k.
  const double k = std::floor(x * 0.6366197723675814 + 0.5);
  const double r = ((x - k * 1.5707963267341256) - k * 6.077100506303966e-11) - k * 2.0222662487959506e-21;
  const double r2 = r * r;
  // Taylor series to r^17 and r^18 by Horner: term n is the previous one times -r^2 / (n (n - 1)).
  double sr = 1, cr = 1;
  for (int n = 17; n >= 3; n -= 2) sr = 1 - r2 / (n * (n - 1)) * sr;
  for (int n = 18; n >= 2; n -= 2) cr = 1 - r2 / (n * (n - 1)) * cr;
  sr *= r;
  const int q = int(k - 4 * std::floor(k / 4));
  s = q == 0 ? sr : q == 1 ? cr : q == 2 ? -sr : -cr;
  c = q == 0 ? cr : q == 1 ? -sr : q == 2 ? -cr : sr;
}
inline double dsin(double x) {
  double s, c;
  sinCos(x, s, c);
  return s;
}
inline double dcos(double x) {
  double s, c;
  sinCos(x, s, c);
  return c;
}

// e^x; 0 below -700.
inline double dexp(double x) {
  if (x < -700) return 0;
  const double k = std::floor(x * 1.4426950408889634 + 0.5);
  // ln 2 in two parts, the first exact when multiplied by k.
  const double r = (x - k * 0.6931471803691238) - k * 1.9082149292705877e-10;
  double term = 1, sum = 1;
  for (int i = 1; i <= 13; ++i) sum += term *= r / i;
  return std::ldexp(sum, int(k));
}

// Natural logarithm of x > 0.
inline double dlog(double x) {
  int e;
  double m = std::frexp(x, &e);  // x = m 2^e, m in [0.5, 1)
  if (m < 0.7071067811865476) {
    m *= 2;
    --e;
  }
  const double f = (m - 1) / (m + 1), f2 = f * f;
  double sum = 0, power = f;
  for (int i = 1; i <= 23; i += 2, power *= f2) sum += power / i;
  return 2 * sum + e * 0.6931471805599453;
}

inline double degrees(double d) { return d * (kPi / 180); }

// splitmix64's output function: a well-mixed 64-bit value of any 64-bit input.
inline uint64_t mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Sequential draws (texture generation).
class Draws {
 public:
  explicit Draws(uint64_t seed) : s_(seed) {}
  uint64_t next() { return mix64(s_ += 0x632BE59BD9B4E019ull); }
  // Uniform in [0, 1) and [lo, hi).
  double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int below(int n) { return int(next() % uint64_t(n)); }
  // Standard normal (Box-Muller on the functions above).
  double normal() {
    const double u1 = 1.0 - uniform(), u2 = uniform();
    return std::sqrt(-2.0 * dlog(u1)) * dcos(2 * kPi * u2);
  }

 private:
  uint64_t s_;
};

// Whether texel (x, y) lies in a shape of the given kind centred on (cx, cy) in a w x h box: 0 a
// rectangle, 1 an ellipse, otherwise the triangle of corners tx, ty (either winding, edges inside).
inline bool insideShape(int kind, double x, double y, double cx, double cy, double w, double h, const double* tx,
                        const double* ty) {
  const double dx = x - cx, dy = y - cy;
  if (kind == 0) return std::fabs(dx) <= w / 2 && std::fabs(dy) <= h / 2;
  if (kind == 1) return dx * dx / (w * w / 4) + dy * dy / (h * h / 4) <= 1;
  double e[3];
  for (int k = 0; k < 3; ++k) {
    const int m = (k + 1) % 3;
    e[k] = (tx[m] - tx[k]) * (y - ty[k]) - (ty[m] - ty[k]) * (x - tx[k]);
  }
  return (e[0] >= 0 && e[1] >= 0 && e[2] >= 0) || (e[0] <= 0 && e[1] <= 0 && e[2] <= 0);
}

}  // namespace scene
}  // namespace qortest
