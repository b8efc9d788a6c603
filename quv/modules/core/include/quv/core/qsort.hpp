// The library's in-place quicksort: an explicit stack of ranges, insertion sort for short ranges,
// median-of-three pivots (ninthers for long ranges). Its order of equivalent items is part of the
// behaviour of its users (the index sort keeps only the first entries), so every step is fixed.
#pragma once

#include <cstddef>
#include <utility>

#include "quv/base/error.hpp"

namespace qor {

namespace detail {

// The median of the items at a, b and c; before(x, y) is !less(y, x).
template <typename T, typename Less>
inline T* median3(T* a, T* b, T* c, Less& less) {
  if (!less(*b, *a)) {
    if (!less(*c, *b)) return b;
    return !less(*c, *a) ? c : a;
  }
  if (!less(*b, *c)) return b;
  return !less(*c, *a) ? a : c;
}

// Moves each item left past every item before it that is not strictly before it, so of two
// equivalent items the later one ends up first.
template <typename T, typename Less>
inline void insertionSort(T* lo, T* hi, Less& less) {
  for (T* p = lo + 1; p <= hi; ++p) {
    T cur = *p;
    T* j = p;
    for (; j > lo && !less(j[-1], cur); --j) *j = j[-1];
    *j = cur;
  }
}

}  // namespace detail

// Sorts v[0 .. n-1] so that less(v[j], v[i]) is false for every i < j. less must be a strict weak
// order (irreflexive and asymmetric at least, as < on floats with NaNs is: the scans rely on that to
// stay inside the range). No recursion and no allocation: the larger part of a split is stacked, so 48 ranges
// suffice for any count.
template <typename T, typename Less>
void quickSort(T* v, size_t n, Less less) {
  if (n < 2) return;
  enum { kStack = 48 };
  struct Span {
    T *lo, *hi;
  } stack[kStack];
  int sp = 0;
  T* lo = v;
  T* hi = v + (n - 1);
  for (;;) {
    for (;;) {
      const size_t m = size_t(hi - lo) + 1;
      if (m <= 7) {
        detail::insertionSort(lo, hi, less);
        break;
      }
      T* mid = lo + m / 2;
      if (m > 40) {
        const size_t d = m / 8;
        T* a = detail::median3(lo, lo + d, lo + 2 * d, less);
        T* b = detail::median3(mid - d, mid, mid + d, less);
        T* c = detail::median3(hi - 2 * d, hi - d, hi, less);
        mid = detail::median3(a, b, c, less);
      } else {
        mid = detail::median3(lo, mid, hi, less);
      }
      std::swap(*lo, *mid);
      // Equal items stop both scans and are exchanged, so they end up on both sides. Each scan
      // stops at l > r; it runs without that test and is cut back to it afterwards, since an item
      // that stops it always lies ahead: the pivot for the right scan, for the left one an item the
      // pivot's median was taken against, or one an earlier exchange put behind r.
      const T pivot = *lo;
      T* l = lo + 1;
      T* r = hi;
      bool swapped = false;
      for (;;) {
        if (l <= r) {
          while (less(*l, pivot)) ++l;
          if (l > r + 1) l = r + 1;
        }
        if (l <= r) {
          while (less(pivot, *r)) --r;
          if (r < l - 1) r = l - 1;
        }
        if (l > r) break;
        std::swap(*l, *r);
        swapped = true;
        ++l;
        --r;
      }
      if (!swapped) {
        detail::insertionSort(lo, hi, less);
        break;
      }
      if (l > lo + 1) std::swap(*lo, l[-1]);
      const ptrdiff_t a = l - lo - 1, b = hi - r;
      if (a > 1 && b > 1) {
        QOR_Invariant(sp < kStack);
        if (a > b) {
          stack[sp++] = Span{lo, lo + (a - 1)};
          lo = hi - (b - 1);
        } else {
          stack[sp++] = Span{hi - (b - 1), hi};
          hi = lo + (a - 1);
        }
      } else if (a > 1) {
        hi = lo + (a - 1);
      } else if (b > 1) {
        lo = hi - (b - 1);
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
