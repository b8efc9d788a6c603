// Ordering of candidate indices by their scores.
#pragma once

namespace qor {

// Sorts idx[0 .. n-1] in place so that key[idx[i]] does not increase with i; the keys stay where
// they are. Equal keys come out in the order of the library's quicksort (quv/core/qsort.hpp), which
// callers that keep the first entries rely on. The indices are trusted: every idx[i] must be a
// valid position in key (internal callers only).
void sortIdxByKey(int* idx, unsigned n, const int* key);

}  // namespace qor
