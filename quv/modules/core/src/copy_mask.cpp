// Masked copy kernels and their table.
#include <cstring>

#include "platform/neon.h"
#include "quv/core/copy.hpp"

namespace qor {

namespace {

// Sixteen elements of ESZ bytes, keep holding one byte per element (all ones where the mask byte
// is zero): where keep is set the destination bytes are written back unchanged, elsewhere they take
// the source bytes. Elements of 2 and 3 bytes are split into byte planes by VLD2/VLD3, so the mask
// serves every plane as it is.
template <int ESZ>
struct MaskVec;

template <>
struct MaskVec<1> {
  static void blend16(const uchar* src, uint8x16_t keep, uchar* dst) {
    vst1q_u8(dst, vbslq_u8(keep, vld1q_u8(dst), vld1q_u8(src)));
  }
};

template <typename Planes>
inline Planes blendPlanes(uint8x16_t keep, Planes d, const Planes& s) {
  for (uint8x16_t& v : d.val) v = vbslq_u8(keep, v, s.val[&v - d.val]);
  return d;
}

template <>
struct MaskVec<2> {
  static void blend16(const uchar* src, uint8x16_t keep, uchar* dst) {
    vst2q_u8(dst, blendPlanes(keep, vld2q_u8(dst), vld2q_u8(src)));
  }
};

template <>
struct MaskVec<3> {
  static void blend16(const uchar* src, uint8x16_t keep, uchar* dst) {
    vst3q_u8(dst, blendPlanes(keep, vld3q_u8(dst), vld3q_u8(src)));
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
    // Advancing pointers and a down-counter, so that the loads and stores step their own addresses.
    const uchar* s = src;
    const uchar* m = mask;
    uchar* d = dst;
    for (int n = sz.width / 16; n > 0; --n, s += 16 * ESZ, m += 16, d += 16 * ESZ)
      MaskVec<ESZ>::blend16(s, vceqq_u8(vld1q_u8(m), vdupq_n_u8(0)), d);
    copyMaskTail(src, mask, dst, sz.width / 16 * 16, sz.width, ESZ);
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
