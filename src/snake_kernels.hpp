// Inner pieces of the edge snake: the segment walk of its profiles and the summing kernel of its
// side search.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace kst {

// The positions that qor::LineStepper reaches along one axis of a segment, step indexes at a
// time, without its 64-bit division per advance: the minor coordinate is
// start + trunc(delta * index / count), kept as a quotient and a remainder.
struct SegmentWalk {
  // From (major0, minor0) by majorDelta and minorDelta; count = |majorDelta|.
  SegmentWalk(int major0, int minor0, int majorDelta, int minorDelta, int step)
      : count(std::abs(majorDelta)), major(major0), minor(minor0), dir(majorDelta > 0 ? step : -step),
        sign(minorDelta < 0 ? -1 : 1), minor0_(minor0) {
    if (count > 0) {
      const uint64_t inc = uint64_t(std::llabs(int64_t(minorDelta))) * uint64_t(step);
      qStep_ = uint32_t(inc / uint64_t(count));
      rStep_ = uint32_t(inc % uint64_t(count));
    }
  }

  // Moves on by step indexes. While the index stays below count the quotient is at most
  // |minorDelta| and the remainder sum below 2 count, so the unsigned words do not wrap.
  void next() {
    major += dir;
    q_ += qStep_;
    r_ += rStep_;
    if (r_ >= uint32_t(count)) {
      r_ -= uint32_t(count);
      ++q_;
    }
    minor = minor0_ + sign * int(q_);
  }

  int count;
  int major;
  int minor;

 private:
  int dir;
  int sign;
  int minor0_;
  uint32_t q_ = 0, r_ = 0, qStep_ = 0, rStep_ = 0;
};

// off[i] = base[i] + extra + sign(delta) * trunc(|delta| * i * step / count) for i < n
// (count > 0; base[i] read as 0 when base is null): the minor offsets of a walk's profiles, four
// profiles a vector.
void walkOffsets(const int* base, int extra, int n, int delta, int step, int count, int* off);

// sums[j] += rows[i][j] for j < lanes (at most 16) and i < n, rows[i] = base + offsets[i]
// (16-bit values, 16 of them readable at each row; lanes up to the next multiple of 8 are summed
// too). The rows are added in 16 bits in runs of `run` rows, a run whose sums the caller keeps
// within 16 bits, then widened.
void addShiftedRows(const int16_t* base, const int* offsets, int n, int run, int lanes, int32_t sums[16]);

// The snake's line a x + b y = c through p and q, normalised, with b > 0 (or b = 0 and c >= 0).
void sideLine(float px, float py, float qx, float qy, float* line);

}  // namespace kst
