// Internal to the ORB sources: a patch sampled at byte offsets from its centre, and the samples
// combined into the 32 descriptor bytes by the element codes of WTA_K.
#pragma once

#include "quv/base/types.hpp"

namespace qor {
namespace orb {

enum { kDescBytes = 32, kMaxSamples = 512 };

inline bool validWtaK(int wtaK) { return wtaK >= 2 && wtaK <= 4; }

// Pattern points the 32 bytes consume: 16 a byte for WTA_K 2 and 4, 12 for WTA_K 3.
inline int sampleCount(int wtaK) { return wtaK == 3 ? 384 : 512; }

// out[j] = centre[offsets[j]] for j < n, n a multiple of 4.
inline void gather(const uchar* centre, const int* offsets, int n, uchar* out) {
  for (int j = 0; j < n; j += 4) {
    const int o0 = offsets[j], o1 = offsets[j + 1], o2 = offsets[j + 2], o3 = offsets[j + 3];
    out[j] = centre[o0];
    out[j + 1] = centre[o1];
    out[j + 2] = centre[o2];
    out[j + 3] = centre[o3];
  }
}

// The 32 bytes from sampleCount(wtaK) samples in pattern order; wtaK is 2, 3 or 4.
void combine(const uchar* samples, int wtaK, uchar* desc);

}  // namespace orb
}  // namespace qor
