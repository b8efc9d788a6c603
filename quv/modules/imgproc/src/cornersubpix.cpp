#include "quv/imgproc/cornersubpix.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/core/mat.hpp"
#include "quv/imgproc/samplers.hpp"

namespace qor {

namespace {

const float* rowAt(const float* p, int step, int y) {
  return reinterpret_cast<const float*>(reinterpret_cast<const uchar*>(p) + ptrdiff_t(y) * step);
}
float* rowAt(float* p, int step, int y) {
  return reinterpret_cast<float*>(reinterpret_cast<uchar*>(p) + ptrdiff_t(y) * step);
}

// The kernel (-1, 0, 1): the third tap minus the first.
struct Difference {
  float operator()(const float* p0, const float*, const float* p2) const { return *p2 - *p0; }
  float32x4_t lanes(const float* p0, const float*, const float* p2) const {
    return neon_exact::subq(vld1q_f32(p2), vld1q_f32(p0));
  }
};

// Any other kernel: the weighted taps summed from the first.
struct Taps {
  explicit Taps(const float* k)
      : k0(k[0]), k1(k[1]), k2(k[2]), v0(vdupq_n_f32(k[0])), v1(vdupq_n_f32(k[1])), v2(vdupq_n_f32(k[2])) {}
  float operator()(const float* p0, const float* p1, const float* p2) const {
    return k0 * *p0 + k1 * *p1 + k2 * *p2;
  }
  float32x4_t lanes(const float* p0, const float* p1, const float* p2) const {
    using namespace neon_exact;
    return addq(addq(mulq(v0, vld1q_f32(p0)), mulq(v1, vld1q_f32(p1))), mulq(v2, vld1q_f32(p2)));
  }
  float k0, k1, k2;
  float32x4_t v0, v1, v2;
};

bool isDifference(const float* k) { return k[1] == 0 && k[0] == -1 && k[0] == -k[2]; }

template <typename F>
void withKernel(const float* k, F f) {
  if (isDifference(k))
    f(Difference());
  else
    f(Taps(k));
}

// d[x] = op at p0 + x, p1 + x, p2 + x for x < n, four lanes at a time; the last four outputs are
// one vector that overlaps the one before it. Rows of fewer than four are done one by one.
template <typename Op>
void tapRow(const float* p0, const float* p1, const float* p2, float* d, int n, const Op& op) {
  if (n < 4) {
    for (int x = 0; x < n; x++) d[x] = op(p0 + x, p1 + x, p2 + x);
    return;
  }
  for (int x = 0; x < n - 4; x += 4) vst1q_f32(d + x, op.lanes(p0 + x, p1 + x, p2 + x));
  const int last = n - 4;
  vst1q_f32(d + last, op.lanes(p0 + last, p1 + last, p2 + last));
}

// The scratch of one call: 1032 floats in the frame, a block of its own beyond.
class Scratch {
 public:
  explicit Scratch(uint64_t floats) {
    if (floats <= kFixed) return;
    // The window's row step is an int, so no part may pass INT_MAX bytes.
    const uint64_t bytes = floats * sizeof(float);
    if (bytes > uint64_t(INT_MAX))
      QOR_Error(ERR_NO_MEMORY, "Failed to allocate %llu bytes", (unsigned long long)bytes);
    heap_ = static_cast<float*>(fastMalloc(size_t(bytes)));
  }
  ~Scratch() { fastFree(heap_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  float* data() { return heap_ ? heap_ : fixed_; }

 private:
  enum { kFixed = 1032 };
  alignas(16) float fixed_[kFixed];
  float* heap_ = nullptr;
};

// Floats rounded up to whole vectors, so that the next array starts 16-byte aligned.
int64_t vectors(int64_t n) { return (n + 3) & ~int64_t(3); }

// float(exp(-(k - r)^2 / r^2)) for k = 0 .. 2r, the reciprocal of r^2 taken in double first.
void gaussian(float* wt, int r) {
  const double scale = 1.0 / double(int64_t(r) * r);
  for (int k = 0; k <= 2 * r; k++) {
    const int64_t d = k - r;
    wt[k] = float(std::exp(double(-(d * d)) * scale));
  }
}

}  // namespace

void filter3Tap_32f(const float* src, int srcStep, float* dst, int dstStep, Size size, const float* kx,
                    const float* ky, float* buffer) {
  const int W = size.width, H = size.height;
  if (kx && ky) {
    withKernel(kx, [&](const auto& h) {
      withKernel(ky, [&](const auto& v) {
        for (int y = 0; y < H - 2; y++) {
          tapRow(rowAt(src, srcStep, y), rowAt(src, srcStep, y + 1), rowAt(src, srcStep, y + 2), buffer, W,
                 v);
          tapRow(buffer, buffer + 1, buffer + 2, rowAt(dst, dstStep, y), W - 2, h);
        }
      });
    });
  } else if (kx) {
    withKernel(kx, [&](const auto& h) {
      for (int y = 0; y < H; y++) {
        const float* s = rowAt(src, srcStep, y);
        tapRow(s, s + 1, s + 2, rowAt(dst, dstStep, y), W - 2, h);
      }
    });
  } else if (ky) {
    withKernel(ky, [&](const auto& v) {
      for (int y = 0; y < H - 2; y++)
        tapRow(rowAt(src, srcStep, y), rowAt(src, srcStep, y + 1), rowAt(src, srcStep, y + 2),
               rowAt(dst, dstStep, y), W - 2, v);
    });
  }
}

void cornerSubPix(InArr _image, InOutArr corners, Size winSize, Size zeroZone, TermCriteria criteria) {
  Mat points = corners.getMat();
  // An empty vector of points comes as a header without a type; its proxy keeps the type.
  const int ncorners = points.empty() ? 0 : points.checkVector(2, -1, true);
  QOR_Assert(ncorners >= 0 && corners.depth() == CV_32F);
  if (ncorners == 0) return;

  const Mat image = _image.getMat();
  // The documented refusal keeps its own text; window sizes are taken in 64 bits.
  const Size size = image.size();
  QOR_AssertText(winSize.width > 0 || winSize.height > 0 || size.width >= 2 * int64_t(winSize.width) + 5 ||
                     size.height >= 2 * int64_t(winSize.height) + 5,
                 "winSize.width > 0 || winSize.height > 0 || size.width >= win_w + 4 || size.height >= win_h + 4");
  // A side of 0 would divide by 0 in the weights, a negative one give negative window sizes.
  QOR_Assert(winSize.width > 0 && winSize.height > 0);
  if (image.type() != CV_8UC1)
    QOR_Error(ERR_UNSUPPORTED_FORMAT, "The source image must be 8-bit single-channel (CV_8UC1)");
  QOR_Assert(!image.empty());
  criteria.check(100, 0.0, INT_MAX, DBL_MAX);
  const double eps2 = criteria.epsilon * criteria.epsilon;

  const int w = winSize.width, h = winSize.height;
  // Weights x, weights y, 2-D weights, window, x differences, y differences, each starting on a
  // vector; the block asked for (5 (2w + 5) (2h + 5) + (2w + 1) + (2h + 1) + 32 floats) leaves
  // room for that rounding.
  const int64_t xs = 2 * int64_t(w) + 5, ys = 2 * int64_t(h) + 5;
  const uint64_t area = xs <= INT_MAX && ys <= INT_MAX && uint64_t(xs) * uint64_t(ys) <= uint64_t(INT_MAX)
                            ? uint64_t(xs) * uint64_t(ys)
                            : uint64_t(INT_MAX);
  Scratch scratch(5 * area + uint64_t(xs - 4) + uint64_t(ys - 4) + 32);
  const int win_w = 2 * w + 1, win_h = 2 * h + 1, sub_w = win_w + 2;
  float* maskX = scratch.data();
  float* maskY = maskX + vectors(xs);
  float* mask = maskY + vectors(ys);
  float* subpix = mask + vectors(int64_t(area));
  float* gx = subpix + vectors(int64_t(area));
  float* gy = gx + vectors(int64_t(area));

  gaussian(maskX, w);
  if (h == w)
    maskY = maskX;
  else
    gaussian(maskY, h);
  for (int i = 0; i < win_h; i++) {
    float* m = mask + int64_t(i) * win_w;
    const float wy = maskY[i];
    const float32x4_t vy = vdupq_n_f32(wy);
    int j = 0;
    for (; j <= win_w - 4; j += 4) vst1q_f32(m + j, neon_exact::mulq(vy, vld1q_f32(maskX + j)));
    for (; j < win_w; j++) m[j] = wy * maskX[j];
  }
  const int zw = zeroZone.width, zh = zeroZone.height;
  if (zw >= 0 && zh >= 0 && 2 * int64_t(zw) + 1 < win_w && 2 * int64_t(zh) + 1 < win_h)
    for (int i = h - zh; i <= h + zh; i++)
      for (int j = w - zw; j <= w + zw; j++) mask[int64_t(i) * win_w + j] = 0;

  float* pts = points.ptr<float>();
  for (int pt = 0; pt < ncorners; pt++) {
    const Point2f cT(pts[2 * pt], pts[2 * pt + 1]);
    Point2f cI = cT;
    int iter = 0;
    float err = 0;
    do {
      getRectSubPix_8u32f_C1R(image, subpix, sub_w * 4, Size(sub_w, win_h + 2), cI);
      // The differences (-1, 0, 1) over the window's inner rows and columns, as filter3Tap_32f
      // forms them: x along row i + 1 of the samples, y down column j + 1.
      for (int i = 0; i < win_h; i++) {
        const float* row = subpix + int64_t(i + 1) * sub_w;
        tapRow(row, row + 1, row + 2, gx + int64_t(i) * win_w, win_w, Difference());
        tapRow(row - sub_w + 1, row + 1, row + sub_w + 1, gy + int64_t(i) * win_w, win_w, Difference());
      }

      double a = 0, b = 0, c = 0, bb1 = 0, bb2 = 0;
      double py = -h;
      for (int i = 0, k = 0; i < win_h; i++, py += 1) {
        double px = -w;
        for (int j = 0; j < win_w; j++, k++, px += 1) {
          const double m = mask[k], tgx = gx[k], tgy = gy[k];
          const double gxx = tgx * m * tgx, gxy = tgy * (tgx * m), gyy = tgy * m * tgy;
          a += gxx;
          b += gxy;
          c += gyy;
          bb1 += gxx * px + gxy * py;
          bb2 += gxy * px + gyy * py;
        }
      }

      const double det = a * c - b * b;
      iter++;
      if (std::fabs(det) <= DBL_EPSILON * DBL_EPSILON) break;
      const double scale = 1.0 / det;
      const Point2f next(float((cI.x + c * bb1 * scale) - (scale * b) * bb2),
                         float((cI.y + a * bb2 * scale) - (scale * b) * bb1));
      const float dx = next.x - cI.x, dy = next.y - cI.y;
      err = dx * dx + dy * dy;
      cI = next;
    } while (iter < criteria.maxCount && err > eps2);

    if (std::fabs(cI.x - cT.x) > w || std::fabs(cI.y - cT.y) > h) cI = cT;
    pts[2 * pt] = cI.x;
    pts[2 * pt + 1] = cI.y;
  }
}

}  // namespace qor
