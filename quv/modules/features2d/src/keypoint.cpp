/*
 * Thins a keypoint list in place by position, mask or response, and sorts keypoints by falling
 * response. The border and mask filters share one compacting helper, so survivors stay in their
 * original order. Cutting to the best n goes through the sort, which is an iterative three-way
 * quicksort with insertion sort for short ranges and does not keep the order of equal responses in
 * general.
 */
#include "quv/features2d/keypoint.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "quv/base/saturate.hpp"

namespace qor {

namespace {

// Moves the points that pass keep() down over the others, in order.
template <typename Keep>
void removeUnless(KeyPointList& keypoints, Keep keep) {
  size_t w = 0;
  for (size_t r = 0; r < keypoints.size(); ++r)
    if (keep(keypoints[r])) keypoints[w++] = keypoints[r];
  keypoints.resize(w);
}

// Strict, so two equal responses are before each other neither way; the partition below recognises
// keys equal to the pivot by that.
inline bool before(const KeyPoint& a, const KeyPoint& b) { return a.response > b.response; }

// The element of a, b, c (indices into k) that sorts between the other two.
ptrdiff_t median3(const KeyPoint* k, ptrdiff_t a, ptrdiff_t b, ptrdiff_t c) {
  if (before(k[a], k[b])) return before(k[b], k[c]) ? b : before(k[a], k[c]) ? c : a;
  return before(k[c], k[b]) ? b : before(k[a], k[c]) ? a : c;
}

// Equal responses keep their relative order.
void insertionSort(KeyPoint* k, ptrdiff_t lo, ptrdiff_t hi) {
  for (ptrdiff_t i = lo + 1; i <= hi; ++i)
    for (ptrdiff_t j = i; j > lo && before(k[j], k[j - 1]); --j) std::swap(k[j], k[j - 1]);
}

}  // namespace

void KeyPointsFilter::runByImageBorder(KeyPointList& keypoints, Size imageSize, int border) {
  // With nothing left between the borders the list is emptied at once: width 100 and border 50
  // would need 50 <= x < 50.
  if (2 * int64_t(border) >= imageSize.width || 2 * int64_t(border) >= imageSize.height) {
    keypoints.clear();
    return;
  }
  // In 64 bits: a border far below 0 takes width - border past the int range.
  const float lo = float(border), right = float(int64_t(imageSize.width) - border),
              bottom = float(int64_t(imageSize.height) - border);
  // The range is half open: width 100 and border 31 keep x from 31 up to but not including 69. A
  // NaN coordinate fails the comparisons and is dropped.
  removeUnless(keypoints, [&](const KeyPoint& k) {
    return lo <= k.pt.x && lo <= k.pt.y && k.pt.x < right && k.pt.y < bottom;
  });
}

void KeyPointsFilter::runByPixelsMask(KeyPointList& keypoints, const Mat& mask) {
  if (mask.empty()) return;
  const size_t esz = mask.elemSize();
  removeUnless(keypoints, [&](const KeyPoint& k) {
    // Tested before rounding, since NaN and infinity have no pixel to look up.
    if (!std::isfinite(k.pt.x) || !std::isfinite(k.pt.y)) return false;
    int x = roundHalfAway(double(k.pt.x)), y = roundHalfAway(double(k.pt.y));
    if (x < 0 || y < 0 || x >= mask.cols || y >= mask.rows) return false;
    // Looks at the first byte of the mask element only, whatever the element size.
    return mask.ptr(y)[size_t(x) * esz] != 0;
  });
}

// A list that already has n or fewer keypoints keeps its order unless sortAll is set. When the cut
// falls among equal responses, the sort's order decides which of them stay.
void KeyPointsFilter::retainBest(KeyPointList& keypoints, unsigned n, bool sortAll) {
  if (n == 0) {
    keypoints.clear();
    return;
  }
  if (keypoints.size() > n) {
    sortKeyPointsByResponse(keypoints.data(), unsigned(keypoints.size()));
    keypoints.resize(n);
  } else if (sortAll) {
    sortKeyPointsByResponse(keypoints.data(), unsigned(keypoints.size()));
  }
}

void sortKeyPointsByResponse(KeyPoint* k, unsigned count) {
  if (count < 2) return;
  // Each pushed range is the larger part of its parent, so at most one per halving of the count.
  struct Pending {
    // A 32-bit count allows fewer halvings than the 48 entries here.
    ptrdiff_t lo, hi;
  } stack[48];
  int sp = 0;
  ptrdiff_t lo = 0, hi = ptrdiff_t(count) - 1;
  for (;;) {
    const ptrdiff_t n = hi - lo + 1;
    bool next = true;
    if (n <= 7) {
      insertionSort(k, lo, hi);
    } else {
      ptrdiff_t p = lo + n / 2, l = lo, r = hi;
      // Long ranges take a median of three medians. For lo = 0 and n = 80, d is 10 and the samples
      // are 0, 10, 20, then 30, 40, 50, then 59, 69, 79.
      if (n > 40) {
        const ptrdiff_t d = n / 8;
        l = median3(k, lo, lo + d, lo + 2 * d);
        p = median3(k, p - d, p, p + d);
        r = median3(k, hi - 2 * d, hi - d, hi);
      }
      p = median3(k, l, p, r);
      // The pivot must sit at lo0: it is held by reference, and the partition leaves that slot
      // alone until its comparisons are done.
      if (p != lo) std::swap(k[p], k[lo]);
      const ptrdiff_t lo0 = lo;
      const KeyPoint& pivot = k[lo0];

      // Invariant: [lo0, left1) equals the pivot, [left1, left) sorts before it, (right, right1]
      // sorts after it and (right1, hi] equals it.
      ptrdiff_t left = lo0 + 1, left1 = left, right = hi, right1 = hi;
      bool swapped = false;
      for (;;) {
        while (left <= right && !before(pivot, k[left])) {
          if (!before(k[left], pivot)) {
            if (left != left1) std::swap(k[left], k[left1]);
            swapped = true;
            ++left1;
          }
          ++left;
        }
        while (left <= right && !before(k[right], pivot)) {
          if (!before(pivot, k[right])) {
            if (right != right1) std::swap(k[right], k[right1]);
            swapped = true;
            --right1;
          }
          --right;
        }
        if (left > right) break;
        // Both scans stopped on a keypoint of the wrong side, so one exchange settles the two.
        std::swap(k[left], k[right]);
        swapped = true;
        ++left;
        --right;
      }

      // Nothing moved and no key equalled the pivot, so the range was already split around it;
      // insertion sort finishes it whole, pivot included.
      if (!swapped) {
        insertionSort(k, lo0, hi);
      } else {
        // Brings the equal keys from both ends to the middle, swapping only the shorter of two
        // neighbouring blocks: 2 equal keys beside 5 smaller-sorting ones take 2 swaps.
        ptrdiff_t m = std::min(left1 - lo0, left - left1);
        for (ptrdiff_t i = 0; i < m; ++i) std::swap(k[lo0 + i], k[left - m + i]);
        m = std::min(hi - right1, right1 - right);
        for (ptrdiff_t i = 0; i < m; ++i) std::swap(k[left + i], k[hi - m + 1 + i]);

        const ptrdiff_t na = left - left1, nb = right1 - right;
        // Parts of 0 or 1 keypoints are done. Of two longer parts the smaller is sorted first,
        // which bounds the stack.
        if (na > 1 && nb > 1) {
          if (na > nb) {
            stack[sp++] = {lo0, lo0 + na - 1};
            lo = hi - nb + 1;
          } else {
            stack[sp++] = {hi - nb + 1, hi};
            hi = lo0 + na - 1;
          }
          next = false;
        } else if (na > 1) {
          hi = lo0 + na - 1;
          next = false;
        } else if (nb > 1) {
          lo = hi - nb + 1;
          next = false;
        }
      }
    }
    if (next) {
      if (sp == 0) return;
      --sp;
      lo = stack[sp].lo;
      hi = stack[sp].hi;
    }
  }
}

}  // namespace qor
