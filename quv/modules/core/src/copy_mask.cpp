// Masked copy kernels and their table.
#include <cstring>

#include "quv/core/copy.hpp"

namespace qor {

namespace {

// esz is a constant for the dedicated kernels, so each element copy is a plain load and store.
inline void copyMaskRows(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst,
                         size_t dstep, Size sz, size_t esz) {
  for (int y = 0; y < sz.height; ++y, src += sstep, mask += mstep, dst += dstep)
    for (int x = 0; x < sz.width; ++x)
      if (mask[x]) std::memcpy(dst + size_t(x) * esz, src + size_t(x) * esz, esz);
}

}  // namespace

void copyMask8u(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst, size_t dstep,
                Size sz, void*) {
  copyMaskRows(src, sstep, mask, mstep, dst, dstep, sz, 1);
}

void copyMask16u(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst, size_t dstep,
                 Size sz, void*) {
  copyMaskRows(src, sstep, mask, mstep, dst, dstep, sz, 2);
}

void copyMask8uC3(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst, size_t dstep,
                  Size sz, void*) {
  copyMaskRows(src, sstep, mask, mstep, dst, dstep, sz, 3);
}

void copyMaskGeneric(const uchar* src, size_t sstep, const uchar* mask, size_t mstep, uchar* dst,
                     size_t dstep, Size sz, void* usrdata) {
  copyMaskRows(src, sstep, mask, mstep, dst, dstep, sz, *static_cast<const size_t*>(usrdata));
}

const BinaryFunc copyMaskTab[33] = {0, copyMask8u, copyMask16u, copyMask8uC3};

BinaryFunc getCopyMaskFunc(size_t esz) {
  BinaryFunc f = esz < sizeof(copyMaskTab) / sizeof(copyMaskTab[0]) ? copyMaskTab[esz] : 0;
  return f ? f : copyMaskGeneric;
}

}  // namespace qor
