// Camera frames for the tests: planes allocated to exactly the bytes their record claims (so the
// address sanitizer sees any read past a plane), and the conversion to BGR written pixel by pixel
// from its rules.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quv/fourcc/fourcc.hpp"
#include "quv/test/kernel_fixtures.hpp"

namespace fourcctest {

using qor::FourccBuffer;
using qor::uchar;

const uint32_t kAllFormats[] = {0x201, 0x204, 0x302, 0x304, 0x305, 0x501, 0x502, 0x503,
                                0x504, 0x601, 0x603, 0x701, 0x801, 0x802, 0x803};
const uint32_t kConvertible[] = {0x201, 0x204, 0x302, 0x304, 0x305, 0x501, 0x502,
                                 0x503, 0x504, 0x601, 0x603, 0x801, 0x802, 0x803};

inline int bytesPerPixel(uint32_t fmt) {
  switch (fmt >> 8) {
    case 2: return 3;
    case 3: return 4;
    case 5: return 2;
    default: return 1;
  }
}
inline int planesOf(uint32_t fmt) { return fmt >> 8 == 6 ? 3 : fmt >> 8 == 8 ? 2 : 1; }
inline bool isYuv(uint32_t fmt) { return fmt >> 8 == 5 || fmt >> 8 == 6 || fmt >> 8 == 8; }
inline bool is420(uint32_t fmt) { return fmt == 0x601 || fmt == 0x801 || fmt == 0x802; }

// Row bytes and rows of plane p of a w x h frame.
inline int planeRowBytes(uint32_t fmt, int p, int w) {
  if (p == 0) return w * bytesPerPixel(fmt);
  return fmt >> 8 == 6 ? w / 2 : w;
}
inline int planeRows(uint32_t fmt, int p, int h) { return p > 0 && is420(fmt) ? h / 2 : h; }

// A frame whose used planes hold (rows - 1) x pitch + row bytes random bytes, pitch = row bytes +
// pad; the unused planes are null.
class Frame {
 public:
  Frame(uint32_t fmt, int w, int h, int pad = 0, uint64_t seed = 1) : planes_(4) {
    record_ = TLVLOFFSCREEN{};
    record_.format = fmt;
    record_.width = w;
    record_.height = h;
    qortest::Rng rng(seed);
    for (int p = 0; p < planesOf(fmt); ++p) {
      const int rowBytes = planeRowBytes(fmt, p, w), rows = planeRows(fmt, p, h);
      record_.pitches[p] = rowBytes + pad;
      planes_[p].resize(size_t(rows - 1) * (rowBytes + pad) + rowBytes);
      for (uchar& b : planes_[p]) b = uchar(rng.next());
      record_.planes[p] = planes_[p].data();
    }
  }
  const TLVLOFFSCREEN& record() const { return record_; }
  FourccBuffer buffer() const { return FourccBuffer(record_); }
  uchar& at(int p, int row, int byte) { return planes_[p][size_t(row) * record_.pitches[p] + byte]; }
  std::vector<uchar>& plane(int p) { return planes_[p]; }

 private:
  TLVLOFFSCREEN record_;
  std::vector<std::vector<uchar>> planes_;
};

inline int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The conversion's rules, one destination pixel at a time.
inline qor::Mat referenceBGR(const FourccBuffer& b, qor::Size ds) {
  const int W = b.width, H = b.height;
  // Both quotients are positive: half away from zero is half up.
  const int sx = int(std::floor(65536.0 * (double(W) / ds.width) + 0.5));
  const int sy = int(std::floor(65536.0 * (double(H) / ds.height) + 0.5));
  auto X = [&](int dx) { return int((int64_t(dx) * sx + 32768) >> 16); };
  auto Y = [&](int dy) { return int((int64_t(dy) * sy + 32768) >> 16); };
  auto byteAt = [&](int p, int row, int col) { return int(b.data[p][ptrdiff_t(row) * b.step[p] + col]); };
  qor::Mat out(ds, CV_8UC3);
  const uint32_t f = b.fmt;
  for (int dy = 0; dy < ds.height; ++dy)
    for (int dx = 0; dx < ds.width; ++dx) {
      uchar* o = out.ptr(dy) + 3 * dx;
      if (!isYuv(f)) {
        static const int picks[][3] = {{0, 1, 2}, {2, 1, 0}, {0, 1, 2}, {3, 2, 1}, {2, 1, 0}};
        const int* pk = picks[f == 0x201 ? 0 : f == 0x204 ? 1 : f == 0x302 ? 2 : f == 0x304 ? 3 : 4];
        const int x = std::min(X(dx), W - 1), y = std::min(Y(dy), H - 1);
        for (int k = 0; k < 3; ++k) o[k] = uchar(byteAt(0, y, x * bytesPerPixel(f) + pk[k]));
        continue;
      }
      // Column pair c and the pixel of it; the odd last column samples on its own.
      int c, i;
      if (dx < ds.width / 2 * 2) {
        c = std::min(X(dx & ~1) & ~1, (W - 2) & ~1);
        i = dx & 1;
      } else {
        c = std::min(X(dx) & ~1, (W - 1) & ~1);
        i = 0;
      }
      int lumaRow, chromaRow;
      if (is420(f)) {
        int r, j;
        if (dy < ds.height / 2 * 2) {
          r = std::min(Y(dy & ~1) & ~1, (H - 2) & ~1);
          j = dy & 1;
        } else {
          r = std::min(Y(dy) & ~1, (H - 1) & ~1);
          j = 0;
        }
        lumaRow = r + j;
        chromaRow = r / 2;
      } else {
        lumaRow = chromaRow = std::min(Y(dy), H - 1);
      }
      int y, U, V;
      switch (f) {
        case 0x501: case 0x502: case 0x503: case 0x504: {
          // Bytes of Y0, U, Y1, V in a pair.
          static const int offs[4][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}, {1, 0, 3, 2}, {1, 2, 3, 0}};
          const int* of = offs[f - 0x501];
          y = byteAt(0, lumaRow, 2 * c + of[i ? 2 : 0]);
          U = byteAt(0, lumaRow, 2 * c + of[1]);
          V = byteAt(0, lumaRow, 2 * c + of[3]);
          break;
        }
        case 0x601: case 0x603:
          y = byteAt(0, lumaRow, c + i);
          U = byteAt(1, chromaRow, c / 2);
          V = byteAt(2, chromaRow, c / 2);
          break;
        default:  // 0x801, 0x803: U, V; 0x802: V, U
          y = byteAt(0, lumaRow, c + i);
          U = byteAt(1, chromaRow, f == 0x802 ? c + 1 : c);
          V = byteAt(1, chromaRow, f == 0x802 ? c : c + 1);
          break;
      }
      const int u = U - 128, v = V - 128, t = y * 262144 + 131072;
      o[0] = uchar(clampByte((t + 464781 * u) >> 18));
      o[1] = uchar(clampByte((t - 90178 * u - 187171 * v) >> 18));
      o[2] = uchar(clampByte((t + 367788 * v) >> 18));
    }
  return out;
}

}  // namespace fourcctest
