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

// out[j] = centre[offsets[j]] for j < n, n a multiple of 16.
inline void gather(const uchar* centre, const int* offsets, int n, uchar* out) {
  for (const int* end = offsets + n; offsets < end; offsets += 8, out += 8) {
    out[0] = centre[offsets[0]];
    out[1] = centre[offsets[1]];
    out[2] = centre[offsets[2]];
    out[3] = centre[offsets[3]];
    out[4] = centre[offsets[4]];
    out[5] = centre[offsets[5]];
    out[6] = centre[offsets[6]];
    out[7] = centre[offsets[7]];
  }
}

// The 32 bytes from sampleCount(wtaK) samples in pattern order; wtaK is 2, 3 or 4.
void combine(const uchar* samples, int wtaK, uchar* desc);

}  // namespace orb
}  // namespace qor
