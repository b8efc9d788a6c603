/*
 * Orders the indices in idx by descending key; key stays unchanged.
 */
#include "quv/core/qsort.hpp"
#include "quv/imgproc/sort.hpp"

namespace qor {

void sortIdxByKey(int* idx, unsigned n, const int* key) {
  quickSort(idx, n, [key](int a, int b) { return key[a] > key[b]; });
}

}  // namespace qor
