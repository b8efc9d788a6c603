// Masked copy kernels and their table.
#include <cstring>

#include "platform/neon.h"
#include "quv/core/copy.hpp"

namespace qor {

namespace {

// Sixteen bytes: where keep is set the destination bytes are written back unchanged, elsewhere
// they take the source bytes.
inline void blend(const uchar* src, uint8x16_t keep, uchar* dst) {
  vst1q_u8(dst, vbslq_u8(keep, vld1q_u8(dst), vld1q_u8(src)));
}

// Bytes of each 64-bit lane of v where m has them, and whole-byte shifts within the 64-bit lanes.
inline uint8x16_t bytesOf(uint8x16_t v, uint64_t m) { return vandq_u8(v, vreinterpretq_u8_u64(vdupq_n_u64(m))); }
template <int N>
inline uint8x16_t up(uint8x16_t v) {
  return vreinterpretq_u8_u64(vshlq_n_u64(vreinterpretq_u64_u8(v), N));
}
template <int N>
inline uint8x16_t down(uint8x16_t v) {
  return vreinterpretq_u8_u64(vshrq_n_u64(vreinterpretq_u64_u8(v), N));
}

// Sixteen elements of ESZ bytes, keep holding one byte per element (all ones where the mask byte
// is zero): the mask is widened to the element size and blended.
template <int ESZ>
struct MaskVec;

template <>
struct MaskVec<1> {
  static void blend16(const uchar* src, uint8x16_t keep, uchar* dst) { blend(src, keep, dst); }
};

template <>
struct MaskVec<2> {
  static void blend16(const uchar* src, uint8x16_t keep, uchar* dst) {
    uint8x16x2_t k = vzipq_u8(keep, keep);
    blend(src, k.val[0], dst);
    blend(src + 16, k.val[1], dst + 16);
  }
};

// The mask tripled, built from the doubled mask with 64-bit shifts and masks only: byte shuffles
// and vld3/vst3 go lane by lane under SIMDe without SSSE3. Eight elements k0..k7 fill three
// words, a = k0 k0 k0 k1 k1 k1 k2 k2, b = k2 k3 k3 k3 k4 k4 k4 k5 and c = k5 k5 k6 k6 k6 k7 k7 k7,
// each gathered from the doubled elements 0-3, 2-5 and 4-7 shifted by whole bytes.
template <>
struct MaskVec<3> {
  static void blend16(const uchar* src, uint8x16_t keep, uchar* dst) {
    uint8x16x2_t d = vzipq_u8(keep, keep);
    // Doubled elements per 64-bit lane: 0-3 | 8-11, 4-7 | 12-15 and 2-5 | 10-13.
    uint8x16_t lo = vcombine_u8(vget_low_u8(d.val[0]), vget_low_u8(d.val[1]));
    uint8x16_t hi = vcombine_u8(vget_high_u8(d.val[0]), vget_high_u8(d.val[1]));
    uint8x16_t mid = vorrq_u8(down<32>(lo), up<32>(hi));
    uint8x16_t a = vorrq_u8(vorrq_u8(bytesOf(lo, 0x000000000000FFFFull), bytesOf(up<8>(lo), 0x000000FFFFFF0000ull)),
                            bytesOf(up<16>(lo), 0xFFFFFF0000000000ull));
    uint8x16_t b = vorrq_u8(vorrq_u8(bytesOf(mid, 0x0000FFFFFF0000FFull), bytesOf(down<8>(mid), 0x0000000000FFFF00ull)),
                            bytesOf(up<8>(mid), 0xFFFF000000000000ull));
    uint8x16_t c = vorrq_u8(vorrq_u8(bytesOf(down<16>(hi), 0x0000000000FFFFFFull), bytesOf(down<8>(hi), 0x0000FFFFFF000000ull)),
                            bytesOf(hi, 0xFFFF000000000000ull));
    blend(src, vcombine_u8(vget_low_u8(a), vget_low_u8(b)), dst);
    blend(src + 16, vcombine_u8(vget_low_u8(c), vget_high_u8(a)), dst + 16);
    blend(src + 32, vcombine_u8(vget_high_u8(b), vget_high_u8(c)), dst + 32);
  }
};

// esz is a constant for the dedicated kernels, so each element copy is a plain load and store.
inline void copyMaskTail(const uchar* src, const uchar* mask, uchar* dst, int x, int width, size_t esz) {
  for (; x < width; ++x)
    if (mask[x]) std::memcpy(dst + size_t(x) * esz, src + size_t(x) * esz, esz);
}

template <int ESZ>
void copyMaskVec(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst, size_t dstep,
                 Size sz) {
  for (int y = 0; y < sz.height; ++y, src += sstep, mask += mstep, dst += dstep) {
    int x = 0;
    for (; x <= sz.width - 16; x += 16)
      MaskVec<ESZ>::blend16(src + x * ESZ, vceqq_u8(vld1q_u8(mask + x), vdupq_n_u8(0)), dst + x * ESZ);
    copyMaskTail(src, mask, dst, x, sz.width, ESZ);
  }
}

}  // namespace

void copyMask8u(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst, size_t dstep,
                Size sz, void*) {
  copyMaskVec<1>(src, sstep, mask, mstep, dst, dstep, sz);
}

void copyMask16u(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst, size_t dstep,
                 Size sz, void*) {
  copyMaskVec<2>(src, sstep, mask, mstep, dst, dstep, sz);
}

void copyMask8uC3(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst, size_t dstep,
                  Size sz, void*) {
  copyMaskVec<3>(src, sstep, mask, mstep, dst, dstep, sz);
}

void copyMaskGeneric(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst,
                     size_t dstep, Size sz, void* usrdata) {
  size_t esz = *static_cast<const size_t*>(usrdata);
  for (int y = 0; y < sz.height; ++y, src += sstep, mask += mstep, dst += dstep)
    copyMaskTail(src, mask, dst, 0, sz.width, esz);
}

const BinaryFunc copyMaskTab[33] = {0, copyMask8u, copyMask16u, copyMask8uC3};

BinaryFunc getCopyMaskFunc(size_t esz) {
  BinaryFunc f = esz < sizeof(copyMaskTab) / sizeof(copyMaskTab[0]) ? copyMaskTab[esz] : 0;
  return f ? f : copyMaskGeneric;
}

}  // namespace qor
