// Camera frame to BGR: nearest-neighbour sampling in Q16 and YUV to BGR in Q18, in one pass.
//
// The YUV layouts are sampled on their chroma grid: each destination pair (4:2:0: 2 x 2 block)
// copies the source pair (block) at its sampled position. Rows of pairs are converted by one NEON
// kernel over per-layout loaders; a destination that is not the source's width first copies its
// sampled pairs, in their own layout, into scratch rows.
#include <algorithm>
#include <cstring>

#include "platform/neon.h"
#include "quv/base/alloc.hpp"
#include "quv/base/saturate.hpp"
#include "quv/fourcc/fourcc.hpp"

namespace qor {

namespace {

constexpr int kMaxSide = 32767;
// Destinations up to this width keep their scratch on the stack.
constexpr int kFixedColumns = 1032;

// ---- Colour ----
// With t = y * 2^18 + 2^17, (t + X) >> 18 = y + ((2^17 + X) >> 18): the chroma part of each
// channel is one term per pair, added to every luma of the pair.

struct Terms {
  int b, g, r;
};

inline Terms chromaTerms(int U, int V) {
  const int u = U - 128, v = V - 128;
  return {(131072 + 464781 * u) >> 18, (131072 - 90178 * u - 187171 * v) >> 18, (131072 + 367788 * v) >> 18};
}

inline uchar clampByte(int v) { return uchar(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void putBGR(uchar* d, int y, const Terms& t) {
  d[0] = clampByte(y + t.b);
  d[1] = clampByte(y + t.g);
  d[2] = clampByte(y + t.r);
}

// The terms of 8 pairs.
struct TermsVec {
  int16x8_t b, g, r;
};

// The constants of the terms, made once before a loop.
struct TermsConst {
  uint8x8_t half;
  // Multipliers as lanes, so that one register holds them all.
  int16x4_t m;
  TermsConst() : half(vdup_n_u8(128)) {
    const int16_t k[4] = {29048, 22986, -24642, 9437};
    m = vld1_s16(k);
  }
};

inline TermsVec chromaTermsVec(uint8x8_t U, uint8x8_t V, const TermsConst& c) {
  const uint8x8_t half = c.half;
  const int16x4_t m = c.m;
  const int16x8_t u = vreinterpretq_s16_u16(vsubl_u8(U, half));
  const int16x8_t v = vreinterpretq_s16_u16(vsubl_u8(V, half));
  const int16x8_t v2 = vaddq_s16(v, v);
  // floor(1/2 + 464781 u / 2^18) and floor(1/2 + 367788 v / 2^18) are, for every 8-bit u and v,
  // the rounded doubling high halves of 2u by 29048 and 2v by 22986 (29045..29051 and
  // 22986..22987 all are). By lane, as by vector: SIMDe's by-scalar form shifts negative
  // products left, which is undefined.
  TermsVec t;
  t.b = vqrdmulhq_lane_s16(vaddq_s16(u, u), m, 0);
  t.r = vqrdmulhq_lane_s16(v2, m, 1);
  // 2^17 - 90178 u - 187171 v = 2^16 (2 - u - 3v) + (9437 v - 24642 u), and floors nest:
  // g = (2 - u - 3v + floor((9437 v - 24642 u) / 2^16)) >> 2, the 2 being the rounding of the shift.
  const int32x4_t plo = vmlal_lane_s16(vmull_lane_s16(vget_low_s16(u), m, 2), vget_low_s16(v), m, 3);
  const int32x4_t phi = vmlal_lane_s16(vmull_lane_s16(vget_high_s16(u), m, 2), vget_high_s16(v), m, 3);
  const int16x8_t p = vcombine_s16(vshrn_n_s32(plo, 16), vshrn_n_s32(phi, 16));
  t.g = vrshrq_n_s16(vsubq_s16(p, vaddq_s16(vaddq_s16(u, v2), v)), 2);
  return t;
}

// Luma plus term, clamped to 0..255 (the sum fits 16 bits either way).
inline uint8x8_t addClamp(int16x8_t t, uint8x8_t y) {
  return vqmovun_s16(vreinterpretq_s16_u16(vaddw_u8(vreinterpretq_u16_s16(t), y)));
}

// 8 pairs of one row as 16 BGR pixels: each term is doubled for the pair's two pixels.
inline void storeBGR16(uchar* d, uint8x16_t y, const TermsVec& t) {
  const int16x8x2_t b = vzipq_s16(t.b, t.b), g = vzipq_s16(t.g, t.g), r = vzipq_s16(t.r, t.r);
  const uint8x8_t lo = vget_low_u8(y), hi = vget_high_u8(y);
  uint8x8x3_t o;
  o.val[0] = addClamp(b.val[0], lo);
  o.val[1] = addClamp(g.val[0], lo);
  o.val[2] = addClamp(r.val[0], lo);
  vst3_u8(d, o);
  o.val[0] = addClamp(b.val[1], hi);
  o.val[1] = addClamp(g.val[1], hi);
  o.val[2] = addClamp(r.val[1], hi);
  vst3_u8(d + 24, o);
}

// ---- Pair loaders: R rows (1 or 2) of pairs k = 0, 1, ... sharing one chroma row ----
// Each gives the luma of pixel i of pair k in row r, the pair's U and V, and 8 pairs at once
// (16 luma per row in pixel order).

// Unit k of dst (B bytes) is unit t of src.
template <int B>
inline void copyUnit(uchar* dst, const uchar* src, int k, int t) {
  std::memcpy(dst + B * k, src + ptrdiff_t(B) * t, B);
}

// Loaders also gather: the pairs tab[0..n) copied in their own layout into buf (at most 6n
// bytes), and a loader of the same kind over the copy.

template <int R>
struct PlanarPairs {
  const uchar* y[R];
  const uchar* u;
  const uchar* v;
  PlanarPairs gathered(const int* tab, int n, uchar* buf) const {
    PlanarPairs g;
    uchar* gy[R];
    for (int r = 0; r < R; ++r) g.y[r] = gy[r] = buf + 2 * n * r;
    uchar* gu = buf + 2 * n * R;
    uchar* gv = gu + n;
    for (int k = 0; k < n; ++k) {
      const int t = tab[k];
      for (int r = 0; r < R; ++r) copyUnit<2>(gy[r], y[r], k, t);
      gu[k] = u[t];
      gv[k] = v[t];
    }
    g.u = gu;
    g.v = gv;
    return g;
  }
  int luma(int r, int k, int i) const { return y[r][2 * k + i]; }
  void chroma(int k, int& U, int& V) const {
    U = u[k];
    V = v[k];
  }
  void load8(int k, uint8x8_t& U, uint8x8_t& V, uint8x16_t* Y) const {
    U = vld1_u8(u + k);
    V = vld1_u8(v + k);
    for (int r = 0; r < R; ++r) Y[r] = vld1q_u8(y[r] + 2 * k);
  }
};

// Chroma pairs interleaved in one plane, U at byte UO of each pair and V at the other.
template <int R, int UO>
struct SemiPairs {
  const uchar* y[R];
  const uchar* uv;
  SemiPairs gathered(const int* tab, int n, uchar* buf) const {
    SemiPairs g;
    uchar* gy[R];
    for (int r = 0; r < R; ++r) g.y[r] = gy[r] = buf + 2 * n * r;
    uchar* guv = buf + 2 * n * R;
    for (int k = 0; k < n; ++k) {
      const int t = tab[k];
      for (int r = 0; r < R; ++r) copyUnit<2>(gy[r], y[r], k, t);
      copyUnit<2>(guv, uv, k, t);
    }
    g.uv = guv;
    return g;
  }
  int luma(int r, int k, int i) const { return y[r][2 * k + i]; }
  void chroma(int k, int& U, int& V) const {
    U = uv[2 * k + UO];
    V = uv[2 * k + 1 - UO];
  }
  void load8(int k, uint8x8_t& U, uint8x8_t& V, uint8x16_t* Y) const {
    const uint8x8x2_t c = vld2_u8(uv + 2 * k);
    U = c.val[UO];
    V = c.val[1 - UO];
    for (int r = 0; r < R; ++r) Y[r] = vld1q_u8(y[r] + 2 * k);
  }
};

// Four bytes per pair in one row: luma at Y0 and Y1, chroma at UO and VO.
template <int Y0, int UO, int Y1, int VO>
struct PackedPairs {
  const uchar* p;
  PackedPairs gathered(const int* tab, int n, uchar* buf) const {
    for (int k = 0; k < n; ++k) copyUnit<4>(buf, p, k, tab[k]);
    return {buf};
  }
  int luma(int, int k, int i) const { return p[4 * k + (i ? Y1 : Y0)]; }
  void chroma(int k, int& U, int& V) const {
    U = p[4 * k + UO];
    V = p[4 * k + VO];
  }
  void load8(int k, uint8x8_t& U, uint8x8_t& V, uint8x16_t* Y) const {
    const uint8x8x4_t q = vld4_u8(p + 4 * k);
    U = q.val[UO];
    V = q.val[VO];
    const uint8x8x2_t z = vzip_u8(q.val[Y0], q.val[Y1]);
    Y[0] = vcombine_u8(z.val[0], z.val[1]);
  }
};

// Pairs [0, n) of the loader into R destination rows, pair k at pixels 2k and 2k + 1. The loader
// and the row pointers are copies, so that stores through the rows cannot make them reload.
template <int R, class S>
void convertPairs(const S s, uchar* const* rows, int n) {
  uchar* d[R];
  for (int r = 0; r < R; ++r) d[r] = rows[r];
  const TermsConst c;
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    uint8x8_t U, V;
    uint8x16_t Y[R];
    s.load8(k, U, V, Y);
    const TermsVec t = chromaTermsVec(U, V, c);
    for (int r = 0; r < R; ++r) storeBGR16(d[r] + 6 * k, Y[r], t);
  }
  for (; k < n; ++k) {
    int U, V;
    s.chroma(k, U, V);
    const Terms t = chromaTerms(U, V);
    for (int r = 0; r < R; ++r) {
      putBGR(d[r] + 6 * k, s.luma(r, k, 0), t);
      putBGR(d[r] + 6 * k + 3, s.luma(r, k, 1), t);
    }
  }
}

// ---- Layouts: the loader of R rows at source row r (4:2:0: r even, its block's chroma row) ----

template <int Y0, int UO, int Y1, int VO>
struct Packed {
  static constexpr bool k420 = false;
  typedef PackedPairs<Y0, UO, Y1, VO> Rows1;
  static Rows1 rows1(const FourccBuffer& b, int r) { return {b.data[0] + ptrdiff_t(r) * b.step[0]}; }
};

struct Planar422 {
  static constexpr bool k420 = false;
  typedef PlanarPairs<1> Rows1;
  static Rows1 rows1(const FourccBuffer& b, int r) {
    return {{b.data[0] + ptrdiff_t(r) * b.step[0]}, b.data[1] + ptrdiff_t(r) * b.step[1],
            b.data[2] + ptrdiff_t(r) * b.step[2]};
  }
};

struct Planar420 {
  static constexpr bool k420 = true;
  typedef PlanarPairs<1> Rows1;
  typedef PlanarPairs<2> Rows2;
  static Rows1 rows1(const FourccBuffer& b, int r) {
    return {{b.data[0] + ptrdiff_t(r) * b.step[0]}, b.data[1] + ptrdiff_t(r / 2) * b.step[1],
            b.data[2] + ptrdiff_t(r / 2) * b.step[2]};
  }
  static Rows2 rows2(const FourccBuffer& b, int r) {
    return {{b.data[0] + ptrdiff_t(r) * b.step[0], b.data[0] + ptrdiff_t(r + 1) * b.step[0]},
            b.data[1] + ptrdiff_t(r / 2) * b.step[1],
            b.data[2] + ptrdiff_t(r / 2) * b.step[2]};
  }
};

template <int UO>
struct Semi422 {
  static constexpr bool k420 = false;
  typedef SemiPairs<1, UO> Rows1;
  static Rows1 rows1(const FourccBuffer& b, int r) {
    return {{b.data[0] + ptrdiff_t(r) * b.step[0]}, b.data[1] + ptrdiff_t(r) * b.step[1]};
  }
};

template <int UO>
struct Semi420 {
  static constexpr bool k420 = true;
  typedef SemiPairs<1, UO> Rows1;
  typedef SemiPairs<2, UO> Rows2;
  static Rows1 rows1(const FourccBuffer& b, int r) {
    return {{b.data[0] + ptrdiff_t(r) * b.step[0]}, b.data[1] + ptrdiff_t(r / 2) * b.step[1]};
  }
  static Rows2 rows2(const FourccBuffer& b, int r) {
    return {{b.data[0] + ptrdiff_t(r) * b.step[0], b.data[0] + ptrdiff_t(r + 1) * b.step[0]},
            b.data[1] + ptrdiff_t(r / 2) * b.step[1]};
  }
};

// ---- Sampling ----

struct Sampling {
  int sx, sy;
  // Source pixel nearest to d * src / dst, ties upwards.
  static int at(int d, int s) { return int((int64_t(d) * s + 32768) >> 16); }
};

// tab[i] = min((i * stride + 2^15) >> shift, maxv) * mult for i in [0, n), four at a time; the table
// holds n rounded up to 4 entries. Positions stay below 2^31 for the entries kept; lanes past n may
// wrap, which unsigned lanes allow.
void fillColumns(int* tab, int n, uint32_t stride, int shift, int maxv, int mult) {
  const uint32_t first[4] = {0, 1, 2, 3};
  uint32x4_t pos = vmlaq_n_u32(vdupq_n_u32(32768), vld1q_u32(first), stride);
  const uint32x4_t step4 = vdupq_n_u32(4 * stride);
  const int32x4_t shr = vdupq_n_s32(-shift);
  const uint32x4_t top = vdupq_n_u32(uint32_t(maxv));
  for (int i = 0; i < n; i += 4) {
    const uint32x4_t c = vminq_u32(vshlq_u32(pos, shr), top);
    vst1q_s32(tab + i, vreinterpretq_s32_u32(vmulq_n_u32(c, uint32_t(mult))));
    pos = vaddq_u32(pos, step4);
  }
}

// Scratch of one call: the column table (n rounded up to 4 ints) and the gathered rows.
class Scratch {
 public:
  explicit Scratch(int dw) {
    const size_t bytes = tableBytes(dw) + 3 * size_t(dw) + 16;
    base_ = dw <= kFixedColumns ? local_ : static_cast<uchar*>(heap_ = fastMalloc(bytes));
  }
  ~Scratch() { fastFree(heap_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  int* table() { return reinterpret_cast<int*>(base_); }
  // Two luma rows of 2n bytes, then U and V rows of n bytes, for n = dw / 2 pairs.
  uchar* rows(int dw) { return base_ + tableBytes(dw); }

 private:
  static size_t tableBytes(int dw) { return (size_t(dw) + 3) / 4 * 16; }

  alignas(16) uchar local_[kFixedColumns * 4 + kFixedColumns * 3 + 16];
  void* heap_ = nullptr;
  uchar* base_;
};

// ---- YUV ----

// R destination rows from the loader s: pairs through the table unless the widths agree, then
// the odd last column from pair p1.
template <int R, class S>
void emitRows(const S& s, const FourccBuffer& src, uchar* const* d, int dw, const int* tab, int p1,
              uchar* rows) {
  const int n = dw / 2;
  if (src.width == dw)
    convertPairs<R>(s, d, n);
  else
    convertPairs<R>(s.gathered(tab, n, rows), d, n);
  if (dw % 2 != 0) {
    // The odd last column: the first luma of its own sample.
    int U, V;
    s.chroma(p1, U, V);
    const Terms t = chromaTerms(U, V);
    for (int r = 0; r < R; ++r) putBGR(d[r] + 3 * (dw - 1), s.luma(r, p1, 0), t);
  }
}

template <class L>
void convertYUV(const FourccBuffer& src, Mat& dst, const Sampling& smp, Scratch& scratch) {
  const int W = src.width, H = src.height, dw = dst.cols, dh = dst.rows;
  int* tab = scratch.table();
  // Pairs of the destination sample the pair of column X(2k), the last whole pair at most; at the
  // source's own width that is pair k.
  if (W != dw) fillColumns(tab, dw / 2, 2 * uint32_t(smp.sx), 17, W / 2 - 1, 1);
  // The odd last column samples its own pair, the last pair that has its first pixel at most.
  const int p1 = std::min(Sampling::at(dw - 1, smp.sx) >> 1, (W - 1) >> 1);
  uchar* rows = scratch.rows(dw);
  if constexpr (L::k420) {
    const int rmax = (H - 2) & ~1;
    int dy = 0;
    for (; dy + 1 < dh; dy += 2) {
      const int r = std::min(Sampling::at(dy, smp.sy) & ~1, rmax);
      uchar* d[2] = {dst.ptr(dy), dst.ptr(dy + 1)};
      emitRows<2>(L::rows2(src, r), src, d, dw, tab, p1, rows);
    }
    if (dy < dh) {
      // The odd last row: luma row r of its own sample only.
      const int r = std::min(Sampling::at(dy, smp.sy) & ~1, (H - 1) & ~1);
      uchar* d[1] = {dst.ptr(dy)};
      emitRows<1>(L::rows1(src, r), src, d, dw, tab, p1, rows);
    }
  } else {
    for (int dy = 0; dy < dh; ++dy) {
      const int r = std::min(Sampling::at(dy, smp.sy), H - 1);
      uchar* d[1] = {dst.ptr(dy)};
      emitRows<1>(L::rows1(src, r), src, d, dw, tab, p1, rows);
    }
  }
}

// ---- RGB ----

// n pixels in source order into B, G, R.
template <int BPP, int B, int G, int R>
void rgbRowSame(const uchar* s, uchar* d, int n) {
  int x = 0;
  if constexpr (BPP == 3) {
    for (; x + 16 <= n; x += 16) {
      const uint8x16x3_t p = vld3q_u8(s + 3 * x);
      uint8x16x3_t o;
      o.val[0] = p.val[B];
      o.val[1] = p.val[G];
      o.val[2] = p.val[R];
      vst3q_u8(d + 3 * x, o);
    }
  } else {
    for (; x + 16 <= n; x += 16) {
      const uint8x16x4_t p = vld4q_u8(s + 4 * x);
      uint8x16x3_t o;
      o.val[0] = p.val[B];
      o.val[1] = p.val[G];
      o.val[2] = p.val[R];
      vst3q_u8(d + 3 * x, o);
    }
  }
  for (; x < n; ++x) {
    d[3 * x] = s[BPP * x + B];
    d[3 * x + 1] = s[BPP * x + G];
    d[3 * x + 2] = s[BPP * x + R];
  }
}

template <int BPP, int B, int G, int R>
void convertRGB(const FourccBuffer& src, Mat& dst, const Sampling& smp, Scratch& scratch) {
  const int dw = dst.cols, dh = dst.rows;
  int* tab = scratch.table();
  if (src.width != dw) fillColumns(tab, dw, uint32_t(smp.sx), 16, src.width - 1, BPP);
  for (int dy = 0; dy < dh; ++dy) {
    const int r = std::min(Sampling::at(dy, smp.sy), src.height - 1);
    const uchar* s = src.data[0] + ptrdiff_t(r) * src.step[0];
    uchar* d = dst.ptr(dy);
    if (src.width == dw) {
      if (BPP == 3 && B == 0 && G == 1 && R == 2)
        std::memcpy(d, s, size_t(dw) * 3);
      else
        rgbRowSame<BPP, B, G, R>(s, d, dw);
      continue;
    }
    for (int dx = 0; dx < dw; ++dx) {
      const uchar* p = s + tab[dx];
      d[3 * dx] = p[B];
      d[3 * dx + 1] = p[G];
      d[3 * dx + 2] = p[R];
    }
  }
}

typedef void (*ConvertFunc)(const FourccBuffer&, Mat&, const Sampling&, Scratch&);

ConvertFunc convertFunc(uint32_t fmt) {
  switch (fmt) {
    case FourccUtils::RGB24_BGR: return convertRGB<3, 0, 1, 2>;
    case FourccUtils::RGB24_RGB: return convertRGB<3, 2, 1, 0>;
    case FourccUtils::RGB32_BGRA: return convertRGB<4, 0, 1, 2>;
    case FourccUtils::RGB32_ARGB: return convertRGB<4, 3, 2, 1>;
    case FourccUtils::RGB32_RGBA: return convertRGB<4, 2, 1, 0>;
    case FourccUtils::YUYV: return convertYUV<Packed<0, 1, 2, 3>>;
    case FourccUtils::YVYU: return convertYUV<Packed<0, 3, 2, 1>>;
    case FourccUtils::UYVY: return convertYUV<Packed<1, 0, 3, 2>>;
    case FourccUtils::VYUY: return convertYUV<Packed<1, 2, 3, 0>>;
    case FourccUtils::I420: return convertYUV<Planar420>;
    case FourccUtils::I422H: return convertYUV<Planar422>;
    case FourccUtils::NV12: return convertYUV<Semi420<0>>;
    case FourccUtils::NV21: return convertYUV<Semi420<1>>;
    case FourccUtils::LPI422H: return convertYUV<Semi422<0>>;
    default: return nullptr;
  }
}

}  // namespace

void cvtToBGR(const FourccBuffer& src, OutArr dst, Size dsize) {
  const ConvertFunc func = convertFunc(src.fmt);
  if (!func) QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  QOR_Assert(dsize.width > 0 && dsize.height >0);
  if (dsize.width > kMaxSide || dsize.height > kMaxSide)
    QOR_Error(ERR_BAD_SIZE, "Destination of %d x %d pixels is above %d", dsize.width, dsize.height, kMaxSide);
  const int minW = FourccUtils::isYUV(src.fmt) ? 2 : 1, minH = FourccUtils::is420(src.fmt) ? 2 : 1;
  if (src.width < minW || src.width > kMaxSide || src.height < minH || src.height > kMaxSide)
    QOR_Error(ERR_BAD_SIZE, "Source of %d x %d pixels in format 0x%x is outside %d..%d x %d..%d", src.width,
              src.height, unsigned(src.fmt), minW, kMaxSide, minH, kMaxSide);

  dst.create(dsize, CV_8UC3);
  Mat d = dst.getMat();
  Sampling smp;
  smp.sx = roundHalfAway(65536.0 * (double(src.width) / double(dsize.width)));
  smp.sy = roundHalfAway(65536.0 * (double(src.height) / double(dsize.height)));
  Scratch scratch(dsize.width);
  func(src, d, smp, scratch);
}

}  // namespace qor
