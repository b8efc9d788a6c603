// Hamming distances and weights of byte strings, counted in cells of 1, 2 or 4 bits.
#include "quv/base/error.hpp"
#include "quv/core/stat_kernels.hpp"
#include "stat_simd.hpp"

namespace qor {

namespace {

// Entry v: the number of non-zero cells of `cell` bits in the byte v.
constexpr std::array<uchar, 256> cellCountTable(int cell) {
  std::array<uchar, 256> t{};
  // With cell = 2 the mask is 3 and the shifts are 0, 2, 4 and 6: the byte 0x1C gives the cells 0,
  // 3, 1, 0, so its entry is 2. With cell = 1 the entry is the plain bit count.
  const int cellMask = (1 << cell) - 1;
  for (int v = 0; v < 256; ++v) {
    int n = 0;
    for (int shift = 0; shift < 8; shift += cell) n += ((v >> shift) & cellMask) != 0;
    t[v] = uchar(n);
  }
  return t;
}

const std::array<uchar, 256>& cellTable(int cellSize) {
  // Each size other than 2 gets the 4-bit table, so callers must reject bad sizes and handle size
  // 1 first.
  return cellSize == 2 ? popCountTable2 : popCountTable4;
}

}  // namespace

const std::array<uchar, 256> popCountTable = cellCountTable(1);
const std::array<uchar, 256> popCountTable2 = cellCountTable(2);
const std::array<uchar, 256> popCountTable4 = cellCountTable(4);

int normHamming(const uchar* a, const uchar* b, int n) { return stat::hamming(a, b, n); }

int normHamming(const uchar* a, const uchar* b, int n, int cellSize) {
  if (cellSize != 1 && cellSize != 2 && cellSize != 4)
    QOR_Error(ERR_BAD_SIZE, "bad cell size (not 1, 2 or 4) in normHamming");
  if (cellSize == 1) return stat::hamming(a, b, n);
  return stat::tableCount<true>(cellTable(cellSize), a, b, n);
}

int normHammingCell2(const uchar* a, const uchar* b, int n) {
  return stat::tableCount<true>(popCountTable2, a, b, n);
}

int normHamming(const uchar* a, int n) {
  // Without this a negative length would reach the tail loop: for n = -5, n & ~15 is -16 and the
  // loop would read before a.
  if (n <= 0) return 0;
  int s = int(stat::popCountBlocks<false>(a, nullptr, n));
  // Bytes after the last whole block of 16: for n = 37 the table counts bytes 32 to 36.
  for (int i = n & ~15; i < n; ++i) s += popCountTable[a[i]];
  return s;
}

int normHamming(const uchar* a, int n, int cellSize) {
  if (cellSize != 1 && cellSize != 2 && cellSize != 4)
    QOR_Error(ERR_BAD_SIZE, "bad cell size (not 1, 2 or 4) in normHamming");
  if (cellSize == 1) return normHamming(a, n);
  return stat::tableCount<false>(cellTable(cellSize), a, nullptr, n);
}

}  // namespace qor
