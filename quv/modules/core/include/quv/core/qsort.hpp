// The library's in-place quicksort: an explicit stack of ranges, insertion sort for short ranges,
// median-of-three pivots (ninthers for long ranges). Its order of equivalent items is part of the
// behaviour of its users (the index sort keeps only the first entries), so every step is fixed.
#pragma once

#include <cstddef>
#include <utility>

#include "quv/base/error.hpp"

namespace qor {

namespace detail {

// Position of the median of the items at positions a, b and c; before(x, y) is !less(y, x).
template <typename T, typename Less>
inline size_t median3(const T* v, size_t a, size_t b, size_t c, Less& less) {
  if (!less(v[b], v[a])) {
    if (!less(v[c], v[b])) return b;
    return !less(v[c], v[a]) ? c : a;
  }
  if (!less(v[b], v[c])) return b;
  return !less(v[c], v[a]) ? a : c;
}

// Moves each item left while the one before it is not strictly before it, so of two equivalent
// items the later one ends up first.
template <typename T, typename Less>
inline void insertionSort(T* v, size_t lo, size_t hi, Less& less) {
  for (size_t p = lo + 1; p <= hi; ++p)
    for (size_t j = p; j > lo && !less(v[j - 1], v[j]); --j) std::swap(v[j], v[j - 1]);
}

}  // namespace detail

// Sorts v[0 .. n-1] so that less(v[j], v[i]) is false for every i < j. less must be a strict weak
// order. No recursion and no allocation: the larger part of a split is stacked, so 48 ranges
// suffice for any count.
template <typename T, typename Less>
void quickSort(T* v, size_t n, Less less) {
  if (n < 2) return;
  enum { kStack = 48 };
  struct Span {
    size_t lo, hi;
  } stack[kStack];
  int sp = 0;
  size_t lo = 0, hi = n - 1;
  for (;;) {
    for (;;) {
      const size_t m = hi - lo + 1;
      if (m <= 7) {
        detail::insertionSort(v, lo, hi, less);
        break;
      }
      size_t mid = lo + m / 2;
      if (m > 40) {
        const size_t d = m / 8;
        const size_t a = detail::median3(v, lo, lo + d, lo + 2 * d, less);
        const size_t b = detail::median3(v, mid - d, mid, mid + d, less);
        const size_t c = detail::median3(v, hi - 2 * d, hi - d, hi, less);
        mid = detail::median3(v, a, b, c, less);
      } else {
        mid = detail::median3(v, lo, mid, hi, less);
      }
      std::swap(v[lo], v[mid]);
      const T& pivot = v[lo];
      size_t l = lo + 1, r = hi;
      bool swapped = false;
      for (;;) {
        while (l <= r && less(v[l], pivot)) ++l;
        while (l <= r && less(pivot, v[r])) --r;
        if (l > r) break;
        std::swap(v[l], v[r]);
        swapped = true;
        ++l;
        --r;
      }
      if (!swapped) {
        detail::insertionSort(v, lo, hi, less);
        break;
      }
      if (l > lo + 1) std::swap(v[lo], v[l - 1]);
      const size_t a = l - lo - 1, b = hi - r;
      if (a > 1 && b > 1) {
        QOR_Invariant(sp < kStack);
        if (a > b) {
          stack[sp++] = Span{lo, lo + a - 1};
          lo = hi - b + 1;
        } else {
          stack[sp++] = Span{hi - b + 1, hi};
          hi = lo + a - 1;
        }
      } else if (a > 1) {
        hi = lo + a - 1;
      } else if (b > 1) {
        lo = hi - b + 1;
      } else {
        break;
      }
    }
    if (sp == 0) return;
    --sp;
    lo = stack[sp].lo;
    hi = stack[sp].hi;
  }
}

}  // namespace qor
