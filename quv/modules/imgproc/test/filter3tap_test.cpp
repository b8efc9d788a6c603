// The separable 3-tap filter against its scalar rule, on widths where the four-lane stretch and
// the tail meet at every offset, for the plain difference and for general kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quv/base/bits.hpp"
#include "quv/imgproc/cornersubpix.hpp"
#include "quv/test/kernel_fixtures.hpp"

namespace {

using qor::bitsOf;

float tap(const float* k, float a, float b, float c) {
  if (k[0] == -1 && k[1] == 0 && k[2] == 1) return c - a;
  return k[0] * a + k[1] * b + k[2] * c;
}

// The rule, with strides in floats; outputs of size.width - 2 per row.
void filterRef(const float* s, int ss, float* d, int ds, int W, int H, const float* kx, const float* ky) {
  std::vector<float> buf(size_t(W > 0 ? W : 0));
  if (kx && ky) {
    for (int y = 0; y < H - 2; y++) {
      for (int x = 0; x < W; x++) buf[x] = tap(ky, s[y * ss + x], s[(y + 1) * ss + x], s[(y + 2) * ss + x]);
      for (int x = 0; x < W - 2; x++) d[y * ds + x] = tap(kx, buf[x], buf[x + 1], buf[x + 2]);
    }
  } else if (kx) {
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W - 2; x++)
        d[y * ds + x] = tap(kx, s[y * ss + x], s[y * ss + x + 1], s[y * ss + x + 2]);
  } else if (ky) {
    for (int y = 0; y < H - 2; y++)
      for (int x = 0; x < W - 2; x++)
        d[y * ds + x] = tap(ky, s[y * ss + x], s[(y + 1) * ss + x], s[(y + 2) * ss + x]);
  }
}

TEST(Filter3Tap, MatchesTheRuleOnEveryModeAndWidth) {
  const float diff[3] = {-1, 0, 1}, smooth[3] = {1, 2, 1}, odd[3] = {0.25f, -0.5f, 0.125f},
              reversed[3] = {1, 0, -1};
  const float* kernels[] = {nullptr, diff, smooth, odd, reversed};
  const float nan = std::numeric_limits<float>::quiet_NaN(), sentinel = -777.f;
  qortest::Rng rng(21);
  for (const float* kx : kernels)
    for (const float* ky : kernels)
      for (int W : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 18, 37})
        for (int H : {1, 2, 3, 4, 7}) {
          // Source rows padded with NaN and followed by a NaN row: reading past the patch shows.
          const int ss = W + 3, ds = W + 1;
          std::vector<float> src(size_t(ss) * (H + 1), nan);
          for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) src[y * ss + x] = float(int(rng.below(200001)) - 100000) / 64.f;
          std::vector<float> got(size_t(ds) * H, sentinel), want(got);
          std::vector<float> buffer(W, 0.f);
          qor::filter3Tap_32f(src.data(), ss * 4, got.data(), ds * 4, qor::Size(W, H), kx, ky, buffer.data());
          filterRef(src.data(), ss, want.data(), ds, W, H, kx, ky);
          for (size_t k = 0; k < got.size(); k++) {
            if (bitsOf(got[k]) != bitsOf(want[k])) {
              ADD_FAILURE() << "kx " << (kx ? kx[0] : 0) << " ky " << (ky ? ky[0] : 0) << " " << W << "x" << H
                            << ": at " << k << " " << got[k] << ", not " << want[k];
              break;
            }
          }
        }
}

}  // namespace
