/*
 * Checks the Hamming norm functions and their three 256-entry count tables against a slow count
 * built one byte at a time, plus totals worked out by hand. A distance is the number of non-zero
 * cells of 1, 2 or 4 bits in the XOR of two strings, and the one-string form counts the cells of
 * the string itself. The tables are checked first against the cellsOf rule. Later cases cover
 * known totals, mixed lengths and alignments, long runs, empty input and a rejected cell size. The
 * last case also relies on the library's stored error code, which it has to clear before use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quv/base/error.hpp"
#include "quv/core/stat_kernels.hpp"
#include "quv/test/log_capture.hpp"
#include "stat_test_data.hpp"

using qor::uchar;
using stattest::cellsOf;

namespace {

// A null b selects the one-string form: the bytes of a are counted as they are, which equals a
// distance to all zeros. For a = 0x0F, b = 0x05 and cell 2, the XOR is 0x0A, or 00 00 10 10 in
// pairs, so the byte adds 2.
int referenceDistance(const uchar* a, const uchar* b, int n, int cell) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += cellsOf(b ? a[i] ^ b[i] : a[i], cell);
  return s;
}

}  // namespace

TEST(Hamming, TablesFollowTheirRules) {
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(qor::popCountTable[v], cellsOf(v, 1)) << v;
    EXPECT_EQ(qor::popCountTable2[v], cellsOf(v, 2)) << v;
    EXPECT_EQ(qor::popCountTable4[v], cellsOf(v, 4)) << v;
  }
  // These counts are written by hand, so an error shared by cellsOf and the tables would still
  // show. 0x05 is 00 00 01 01: two set bits, two non-zero pairs, one non-zero nibble. 0x03 has as
  // many set bits, but they share one pair.
  struct Entry {
    int v, bits, pairs, nibbles;
  } entries[] = {{0x00, 0, 0, 0}, {0x03, 2, 1, 1}, {0x05, 2, 2, 1}, {0x0F, 4, 2, 1}, {0x10, 1, 1, 1},
                 {0x11, 2, 2, 2}, {0x55, 4, 4, 2}, {0xF0, 4, 2, 1}, {0xFF, 8, 4, 2}};
  for (const Entry& e : entries) {
    EXPECT_EQ(qor::popCountTable[e.v], e.bits) << e.v;
    EXPECT_EQ(qor::popCountTable2[e.v], e.pairs) << e.v;
    EXPECT_EQ(qor::popCountTable4[e.v], e.nibbles) << e.v;
  }
}

TEST(Hamming, OneByteAgainstZeroAtEveryCellSize) {
  struct Case {
    uchar v;
    int cells[3];  // cell sizes 1, 2, 4
  } cases[] = {{0xFF, {8, 4, 2}}, {0x01, {1, 1, 1}}, {0x05, {2, 2, 1}}, {0x11, {2, 2, 2}}, {0x0F, {4, 2, 1}}};
  const uchar zero = 0;
  for (const Case& c : cases) {
    const int sizes[] = {1, 2, 4};
    for (int k = 0; k < 3; ++k) {
      // XOR with zero leaves the byte unchanged, so both argument orders and the one-string form
      // must agree on the same count.
      EXPECT_EQ(qor::normHamming(&c.v, &zero, 1, sizes[k]), c.cells[k]) << int(c.v) << " cell " << sizes[k];
      EXPECT_EQ(qor::normHamming(&zero, &c.v, 1, sizes[k]), c.cells[k]) << int(c.v) << " cell " << sizes[k];
      EXPECT_EQ(qor::normHamming(&c.v, 1, sizes[k]), c.cells[k]) << int(c.v) << " cell " << sizes[k];
    }
    // The forms without a cell argument count single bits, hence the comparison with the first
    // entry.
    EXPECT_EQ(qor::normHamming(&c.v, &zero, 1), c.cells[0]);
    EXPECT_EQ(qor::normHamming(&c.v, 1), c.cells[0]);
    EXPECT_EQ(qor::normHammingCell2(&c.v, &zero, 1), c.cells[1]);
  }
}

TEST(Hamming, DescriptorAgainstItselfAndItsComplement) {
  stattest::Random rnd(7);
  std::vector<uchar> a = rnd.values<uchar>(32), c(32);
  // The cast is needed because ~ promotes to int. Every bit now differs whatever the random bytes
  // are, so the totals are fixed: 32 * 8 = 256 bits, 128 pairs and 64 nibbles.
  for (int i = 0; i < 32; ++i) c[i] = uchar(~a[i]);
  EXPECT_EQ(qor::normHamming(a.data(), c.data(), 32), 256);
  EXPECT_EQ(qor::normHamming(a.data(), c.data(), 32, 1), 256);
  EXPECT_EQ(qor::normHamming(a.data(), c.data(), 32, 2), 128);
  EXPECT_EQ(qor::normHamming(a.data(), c.data(), 32, 4), 64);
  EXPECT_EQ(qor::normHammingCell2(a.data(), c.data(), 32), 128);
  for (int cell : {1, 2, 4}) EXPECT_EQ(qor::normHamming(a.data(), a.data(), 32, cell), 0);
}

// Every form against a per-byte count, over lengths that put the 16-byte vector part, the four-byte
// part and the tail together in every combination, from aligned and unaligned starts.
TEST(Hamming, EveryFormMatchesPerByteCount) {
  stattest::Random rnd(11);
  std::vector<int> lengths = stattest::widths();
  // For example, 19 is one 16-byte block and three tail bytes, 20 is a block and one four-byte
  // step, and 16 * 62 + 21 = 1013 is 63 blocks, one four-byte step and one last byte.
  lengths.insert(lengths.end(), {19, 20, 48, 500, 16 * 31, 16 * 31 + 16, 16 * 62 + 21});
  for (int n : lengths) {
    for (int offset : {0, 1, 3}) {
      // Three spare bytes keep the largest offset inside the buffer, since offset 3 plus n bytes
      // ends exactly at n + 3.
      std::vector<uchar> a = rnd.values<uchar>(size_t(n) + 3), b = rnd.values<uchar>(size_t(n) + 3);
      const uchar* pa = a.data() + offset;
      const uchar* pb = b.data() + offset;
      SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset);
      EXPECT_EQ(qor::normHamming(pa, pb, n), referenceDistance(pa, pb, n, 1));
      EXPECT_EQ(qor::normHamming(pa, n), referenceDistance(pa, nullptr, n, 1));
      EXPECT_EQ(qor::normHammingCell2(pa, pb, n), referenceDistance(pa, pb, n, 2));
      for (int cell : {1, 2, 4}) {
        EXPECT_EQ(qor::normHamming(pa, pb, n, cell), referenceDistance(pa, pb, n, cell)) << "cell " << cell;
        EXPECT_EQ(qor::normHamming(pa, n, cell), referenceDistance(pa, nullptr, n, cell)) << "cell " << cell;
      }
    }
  }
}

// All bits differing over many vector blocks: per-byte vector counts must not wrap.
TEST(Hamming, LongStringsOfAllDifferingBits) {
  // Each block can add 8 to a byte-wide count. After 31 blocks that is 248, which still fits;
  // after 32 it is 256, which would wrap to zero. The first two lengths sit on either side of that
  // limit.
  for (int n : {16 * 31, 16 * 32, 16 * 64 + 5, 4099}) {
    std::vector<uchar> ones(size_t(n), 0xFF), zeros(size_t(n), 0);
    EXPECT_EQ(qor::normHamming(ones.data(), zeros.data(), n), 8 * n) << n;
    EXPECT_EQ(qor::normHamming(ones.data(), n), 8 * n) << n;
  }
}

TEST(Hamming, EmptyAndNegativeLengthsGiveZero) {
  const uchar a[4] = {0xFF, 0xFF, 0xFF, 0xFF}, b[4] = {0, 0, 0, 0};
  // The length is signed, and -16 is included because it is a whole multiple of the block size.
  // The bytes of a are all ones, so counting even one of them would give a non-zero result.
  for (int n : {0, -1, -16}) {
    EXPECT_EQ(qor::normHamming(a, b, n), 0) << n;
    EXPECT_EQ(qor::normHamming(a, n), 0) << n;
    EXPECT_EQ(qor::normHammingCell2(a, b, n), 0) << n;
    for (int cell : {1, 2, 4}) {
      EXPECT_EQ(qor::normHamming(a, b, n, cell), 0) << n;
      EXPECT_EQ(qor::normHamming(a, n, cell), 0) << n;
    }
  }
}

TEST(Hamming, BadCellSizeFailsBeforeReadingAnyByte) {
  // Clears any code left by an earlier test. The read inside the loop resets it again, so each
  // cell size is judged on its own error.
  qor::getAndResetErrorCode();
  for (int cell : {3, 0, 8, -1}) {
    // A new capture for each cell size keeps the expected count at two texts per failure.
    qortest::LogCapture cap;
    // Null strings: the check comes before any byte is read.
    EXPECT_THROW(qor::normHamming(nullptr, nullptr, 0, cell), qor::Failure) << cell;
    EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_BAD_SIZE);
    std::vector<std::string> texts = cap.texts();
    // This has to be an ASSERT, because the lines below index both texts.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              "Error: Incorrect size of input array (bad cell size (not 1, 2 or 4) in normHamming)");
    // Only the start of the path is matched, so the rest of the file name and the line number may
    // change freely.
    EXPECT_NE(texts[1].find("quv/modules/core/src/stat"), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find("int qor::normHamming(const uchar*, const uchar*, int, int)"), std::string::npos)
        << texts[1];
  }
  const uchar a[16] = {};
  // The one-string form must reject the cell size too, here with readable data and a non-zero
  // length.
  EXPECT_THROW(qor::normHamming(a, 16, 3), qor::Failure);
  EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_BAD_SIZE);
}
