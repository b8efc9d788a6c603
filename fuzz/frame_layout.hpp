// The camera layouts as the fuzz targets see them: each code's planes, the shape of a plane and
// the bytes a plane of that shape and pitch spans, so that a target hands in only frames whose
// every claimed byte exists.
#pragma once

#include <cstdint>

namespace fuzzlayout {

inline int family(uint32_t code) { return int(code >> 8); }
inline int planesOf(uint32_t code) { return family(code) == 6 ? 3 : family(code) == 8 ? 2 : 1; }
inline bool is420(uint32_t code) { return code == 0x601 || code == 0x801 || code == 0x802; }

// Row bytes and rows of plane p of a w x h frame of the code, as the layout table gives them.
inline void planeShape(uint32_t code, int p, int w, int h, int64_t& rowBytes, int64_t& rows) {
  const int f = family(code);
  const int n = f == 2 ? 3 : f == 3 ? 4 : f == 5 ? 2 : 1;
  rowBytes = p == 0 ? int64_t(w) * n : f == 6 ? w / 2 : w;
  rows = p > 0 && is420(code) ? h / 2 : h;
}

// The bytes a plane of that shape and pitch spans: rows - 1 pitches and one row; packed rows for
// pitch 0; one row for a negative pitch or a shape without rows.
inline uint64_t claimedBytes(int64_t rowBytes, int64_t rows, int pitch) {
  if (rowBytes <= 0) return 1;
  if (rows <= 0 || pitch < 0) return uint64_t(rowBytes);
  const int64_t step = pitch == 0 ? rowBytes : pitch;
  return uint64_t(rows - 1) * uint64_t(step) + uint64_t(rowBytes);
}

}  // namespace fuzzlayout
