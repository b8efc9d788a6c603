/*
 * Drives the pool through its C functions and compares the raw headers in the buffer, not just
 * return values, with literal lists of sizes and used words. PoolTest lays out a 1024-byte pool,
 * build brings it to a wanted chain, the test makes its call, and chain reads the result back.
 * Tests that need other lengths, misaligned or nested buffers make their own pools. The pool
 * code's record of starts and lengths is process-wide and outlives the buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "kestrune/mempool.h"

namespace {

uint32_t word(const void* base, size_t off) {
  uint32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + off, 4);
  return v;
}

void setWord(void* base, size_t off, uint32_t v) { std::memcpy(static_cast<unsigned char*>(base) + off, &v, 4); }

enum : uint32_t { F = 0, U = 1 };  // used word of a free / handed-out block

// Stands for an expected header, and in build for a block to allocate, where used tells whether it
// stays handed out. The raw used word is compared, so 2 would match neither F nor U.
struct Block {
  uint32_t size;
  uint32_t used;
  bool operator==(const Block& o) const { return size == o.size && used == o.used; }
};
std::ostream& operator<<(std::ostream& os, const Block& b) { return os << "{" << b.size << (b.used ? ",U}" : ",F}"); }
typedef std::vector<Block> Chain;

// The chain as the buffer holds it, read independently of the pool code (stops at the end marker).
Chain chainOf(MHandle h, size_t length) {
  Chain c;
  // The bound must be tested before the read: it keeps both header words inside the buffer and
  // ends the loop when a corrupt size steps past the end.
  for (size_t off = 0; off + 8 <= length && word(h, off) != 0xFFFFFFFFu; off += 8 + word(h, off))
    c.push_back({word(h, off), word(h, off + 4)});
  return c;
}

// A multiple of 4, so an aligned buffer loses nothing to rounding and the end marker sits at 1016.
// The literal sizes in the tests depend on it.
constexpr MLong kLen = 1024;

// A fresh pool in an exactly sized heap buffer, so that the sanitizer sees any access past it.
struct PoolTest : testing::Test {
  // Must stay declared before h: members are initialised in order of declaration, and h is made
  // from this buffer.
  std::vector<unsigned char> buf = std::vector<unsigned char>(kLen);
  MHandle h = MMemMgrCreate(buf.data(), kLen);

  Chain chain() const { return chainOf(h, kLen); }
  unsigned char* at(size_t headerOffset) { return static_cast<unsigned char*>(h) + headerOffset + 8; }

  // Allocates blocks of the given sizes in order, then frees the ones marked free.
  std::vector<unsigned char*> build(const Chain& blocks) {
    // Frees only after all allocations, since first fit would put a later block into a hole opened
    // early. To read back as listed, a chain needs sizes that are multiples of 4, no adjoining
    // free blocks, and sizes plus headers adding up to 1016.
    std::vector<unsigned char*> ptrs;
    for (const Block& b : blocks) ptrs.push_back(static_cast<unsigned char*>(MMemAllocStatic(h, MLong(b.size))));
    for (size_t i = 0; i < blocks.size(); ++i)
      if (!blocks[i].used) MMemFreeStatic(h, ptrs[i]);
    return ptrs;
  }
};

}  // namespace

TEST_F(PoolTest, FreshPoolLayout) {
  ASSERT_EQ(h, buf.data());
  EXPECT_EQ(chain(), (Chain{{1008, F}}));
  EXPECT_EQ(word(h, 1016), 0xFFFFFFFFu);
  EXPECT_EQ(word(h, 1020), 0u);
  EXPECT_EQ(GetMaxAllocMemSize(h), 1008);
  EXPECT_EQ(MMemAllocStatic(h, GetMaxAllocMemSize(h)), at(0));
  EXPECT_EQ(GetMaxAllocMemSize(h), 0);
}

// With misalign 1 and length 24 the start moves up 3, the remaining 21 bytes round down to 20, and
// header and marker take 16, leaving 4. Length 22 leaves 19, cut to 16, which is under the minimum
// of 20.
TEST(PoolCreate, StartAndLengthRounding) {
  struct Case {
    size_t misalign;
    MLong length;
    bool made;
    size_t startOffset;  // P - buffer
    uint32_t firstSize;  // L - 16
  } cases[] = {
      {1, 24, true, 3, 4}, {1, 22, false, 0, 0}, {1, 26, true, 3, 4}, {1, 27, true, 3, 8},
      {0, 20, true, 0, 4}, {0, 19, false, 0, 0}, {0, 23, true, 0, 4}, {3, 21, true, 1, 4},
      {2, 22, true, 2, 4}, {0, 0, false, 0, 0},  {0, -1, false, 0, 0}, {0, INT32_MIN, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> storage(64, 0xAA);
    unsigned char* mem = storage.data() + 4 + c.misalign;  // storage is at least 4-aligned
    MHandle h = MMemMgrCreate(mem, c.length);
    SCOPED_TRACE(testing::Message() << "misalign " << c.misalign << " length " << c.length);
    if (!c.made) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(storage, std::vector<unsigned char>(64, 0xAA));
      continue;
    }
    ASSERT_EQ(h, mem + c.startOffset);
    EXPECT_EQ(word(h, 0), c.firstSize);
    EXPECT_EQ(word(h, 4), 0u);
    EXPECT_EQ(word(h, 8 + c.firstSize), 0xFFFFFFFFu);
    EXPECT_EQ(word(h, 12 + c.firstSize), 0u);
    EXPECT_EQ(GetMaxAllocMemSize(h), MLong(c.firstSize));
    // Nothing outside [buffer, buffer + length) is written.
    EXPECT_EQ(storage[3 + c.misalign], 0xAA);
    EXPECT_EQ(storage[4 + c.misalign + size_t(c.length)], 0xAA);
  }
}

TEST(PoolCreate, RefusesNullBufferAndAddressOverflow) {
  EXPECT_EQ(MMemMgrCreate(nullptr, 1024), nullptr);
  // Neither address is ever dereferenced: the end of the buffer does not fit the address space.
  EXPECT_EQ(MMemMgrCreate(reinterpret_cast<void*>(UINTPTR_MAX - 15), 100), nullptr);
  // Here the end still fits, at exactly UINTPTR_MAX, but rounding the start up to a multiple of 4
  // wraps it to 0, which the comparison of start with address catches.
  EXPECT_EQ(MMemMgrCreate(reinterpret_cast<void*>(UINTPTR_MAX - 1), 1), nullptr);
}

TEST(PoolCreate, RecreatingAtTheSameStartTakesTheNewLength) {
  std::vector<unsigned char> buf(1024);
  MHandle h = MMemMgrCreate(buf.data(), 1024);
  // Changes the chain, so that the single free block expected below proves the headers were
  // written afresh.
  ASSERT_NE(MMemAllocStatic(h, 100), nullptr);
  ASSERT_EQ(MMemMgrCreate(buf.data(), 512), h);
  EXPECT_EQ(chainOf(h, 512), (Chain{{496, F}}));
  EXPECT_EQ(word(h, 504), 0xFFFFFFFFu);
  EXPECT_EQ(MMemAllocStatic(h, 600), nullptr);
  MMemMgrDestroy(h);  // ends nothing: the pool keeps working
  EXPECT_NE(MMemAllocStatic(h, 496), nullptr);
}

// The inner pool's headers are plain payload to the outer one. An allocation here costs its size
// plus 8, so the outer pool loses 264 and 108, and the inner one starts with 256 - 16 = 240.
TEST(PoolCreate, PoolInsideABlockOfAnother) {
  std::vector<unsigned char> buf(1024);
  MHandle outer = MMemMgrCreate(buf.data(), 1024);
  void* inner = MMemMgrCreate(MMemAllocStatic(outer, 256), 256);
  ASSERT_NE(inner, nullptr);
  void* a = MMemAllocStatic(outer, 100);
  void* b = MMemAllocStatic(inner, 100);
  EXPECT_EQ(GetMaxAllocMemSize(outer), 1008 - 264 - 108);
  EXPECT_EQ(GetMaxAllocMemSize(inner), 240 - 108);
  MMemFreeStatic(inner, b);
  MMemFreeStatic(outer, a);
  EXPECT_EQ(GetMaxAllocMemSize(inner), 240);
  EXPECT_EQ(GetMaxAllocMemSize(outer), 1008 - 264);
}

// A split needs 40 spare bytes: 8 for the new header and 32 of payload. Asking for 968 leaves
// exactly 40; 969 rounds up to 972 and leaves 36, so the whole block is handed out.
TEST_F(PoolTest, AllocationSplitsWhenAtLeast32BytesRemain) {
  struct Case {
    MLong request;
    Chain after;
  } cases[] = {
      {1, {{4, U}, {996, F}}},     {4, {{4, U}, {996, F}}},  {5, {{8, U}, {992, F}}},
      {968, {{968, U}, {32, F}}},  {969, {{1008, U}}},       {972, {{1008, U}}},
      {1008, {{1008, U}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    void* p = MMemAllocStatic(h, c.request);
    EXPECT_EQ(p, at(0));
    EXPECT_EQ(chain(), c.after);
    MMemFreeStatic(h, p);
    EXPECT_EQ(chain(), (Chain{{1008, F}}));
  }
}

// After build 900 bytes are free, and 901 rounds up to 904. The sign has to be tested before
// rounding: -1 taken as unsigned would round to 0, which fits any free block. INT32_MAX rounds to
// 2^31 without wrapping, so it is merely too large.
TEST_F(PoolTest, RefusedRequestsLeaveThePoolUnchanged) {
  build({{100, U}});
  const std::vector<unsigned char> before = buf;
  for (MLong size : {0, -1, -4, INT32_MIN, 901, 904, INT32_MAX - 3, INT32_MAX}) {
    EXPECT_EQ(MMemAllocStatic(h, size), nullptr) << size;
    EXPECT_EQ(MMemAlloc(h, size), nullptr) << size;
    EXPECT_EQ(buf, before) << size;
  }
}

// The 200 bytes come from the last block of 684, leaving 476. The 52 bytes leave 48 in the first
// hole, enough for a header and a free 40.
TEST_F(PoolTest, FirstFit) {
  std::vector<unsigned char*> p = build({{100, F}, {100, U}, {100, U}});
  EXPECT_EQ(MMemAllocStatic(h, 200), at(324));  // the hole at the start is too small
  EXPECT_EQ(MMemAllocStatic(h, 52), p[0]);      // the first hole that fits, split
  EXPECT_EQ(chain(), (Chain{{52, U}, {40, F}, {100, U}, {100, U}, {200, U}, {476, F}}));
}

// A merge also wins back a header: {0, 2, 1} frees the middle block last, between two free ones,
// giving 3 * 100 + 2 * 8 = 316.
TEST_F(PoolTest, FreeMergesWithFreeNeighbours) {
  struct Case {
    std::vector<int> frees;  // indices into a, b, c, d
    Chain after;
  } cases[] = {
      {{1}, {{100, U}, {100, F}, {100, U}, {684, U}}},
      {{0, 2, 1}, {{316, F}, {684, U}}},
      {{1, 0}, {{208, F}, {100, U}, {684, U}}},
      {{1, 2}, {{100, U}, {208, F}, {684, U}}},
      {{2, 1}, {{100, U}, {208, F}, {684, U}}},
      {{3, 2}, {{100, U}, {100, U}, {792, F}}},
      {{3, 1, 0, 2}, {{1008, F}}},
  };
  for (const Case& c : cases) {
    h = MMemMgrCreate(buf.data(), kLen);
    std::vector<unsigned char*> p = build({{100, U}, {100, U}, {100, U}, {684, U}});
    for (int i : c.frees) MMemFreeStatic(h, p[size_t(i)]);
    EXPECT_EQ(chain(), c.after) << testing::PrintToString(c.frees);
  }
}

// Shrinking splits only when more than 40 bytes are spare, whereas allocation splits at 40: 100 to
// 60 changes nothing, 100 to 56 leaves a free 36. Growth in place counts both payloads but not the
// header between them: with 100 and 40, a request of 140 fits and takes all 148, while 144 has to
// move.
TEST_F(PoolTest, Reallocation) {
  enum Outcome { InPlace, Moved, Refused };
  struct Case {
    const char* name;
    Chain before;
    size_t block;
    MLong request;
    // For the move into the hole before, 152 bytes split the 200 and leave a free 40 that now
    // adjoins the old block; freeing that gives 40 + 8 + 100 = 148. This needs the old block's
    // neighbour looked up again after allocating.
    Chain after;
    Outcome outcome;
  } cases[] = {
      {"same size", {{100, U}, {900, U}}, 0, 100, {{100, U}, {900, U}}, InPlace},
      {"shrink leaving 32", {{100, U}, {900, U}}, 0, 60, {{100, U}, {900, U}}, InPlace},
      {"shrink rounded up", {{100, U}, {900, U}}, 0, 57, {{100, U}, {900, U}}, InPlace},
      {"shrink leaving 36", {{100, U}, {900, U}}, 0, 56, {{56, U}, {36, F}, {900, U}}, InPlace},
      {"shrink into a free next", {{100, U}, {40, F}, {852, U}}, 0, 56, {{56, U}, {84, F}, {852, U}}, InPlace},
      {"no shrink despite a free next", {{100, U}, {40, F}, {852, U}}, 0, 60, {{100, U}, {40, F}, {852, U}},
       InPlace},
      {"grow taking the header", {{100, U}, {40, F}, {852, U}}, 0, 140, {{148, U}, {852, U}}, InPlace},
      {"grow splitting 32", {{100, U}, {72, F}, {820, U}}, 0, 140, {{140, U}, {32, F}, {820, U}}, InPlace},
      {"grow leaving 28", {{100, U}, {68, F}, {824, U}}, 0, 140, {{176, U}, {824, U}}, InPlace},
      {"grow splitting 160", {{100, U}, {200, F}, {692, U}}, 0, 140, {{140, U}, {160, F}, {692, U}}, InPlace},
      {"header not counted", {{100, U}, {40, F}, {200, U}, {644, F}}, 0, 144,
       {{148, F}, {200, U}, {144, U}, {492, F}}, Moved},
      {"move into the hole before", {{200, F}, {100, U}, {692, U}}, 1, 152, {{152, U}, {148, F}, {692, U}}, Moved},
      {"no room to move", {{100, U}, {40, F}, {852, U}}, 0, 144, {{100, U}, {40, F}, {852, U}}, Refused},
      {"free block", {{100, U}, {100, F}, {792, U}}, 1, 60, {{100, U}, {100, F}, {792, U}}, Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h = MMemMgrCreate(buf.data(), kLen);
    std::vector<unsigned char*> p = build(c.before);
    ASSERT_EQ(chain(), c.before);
    unsigned char* old = p[c.block];
    const uint32_t n = c.before[c.block].size;
    for (uint32_t i = 0; i < n; ++i) old[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<unsigned char> contents(old, old + n);

    unsigned char* q = static_cast<unsigned char*>(MMemReallocStatic(h, old, c.request));
    EXPECT_EQ(chain(), c.after);
    switch (c.outcome) {
      case InPlace: EXPECT_EQ(q, old); break;
      case Moved: ASSERT_NE(q, nullptr); EXPECT_NE(q, old); break;
      // A refused call leaves the old block as it was, so the comparison below reads that one.
      case Refused: EXPECT_EQ(q, nullptr); q = old; break;
    }
    const size_t kept = c.outcome == Refused ? n : std::min<size_t>(n, size_t(c.request));
    EXPECT_EQ(std::vector<unsigned char>(q, q + kept), std::vector<unsigned char>(contents.begin(), contents.begin() + kept));
  }
}

// A null pointer makes the call an allocation. A size of 0 or less is refused and does not free
// the block.
TEST_F(PoolTest, ReallocationOfNothingOrToNothing) {
  unsigned char* p = static_cast<unsigned char*>(MMemReallocStatic(h, nullptr, 10));
  EXPECT_EQ(p, at(0));
  EXPECT_EQ(chain(), (Chain{{12, U}, {988, F}}));
  for (MLong size : {0, -8, INT32_MIN}) {
    EXPECT_EQ(MMemReallocStatic(h, p, size), nullptr) << size;
    EXPECT_EQ(MMemRealloc(h, p, size), nullptr) << size;
    EXPECT_EQ(chain(), (Chain{{12, U}, {988, F}})) << size;
  }
  EXPECT_EQ(MMemReallocStatic(h, p, INT32_MAX), nullptr);
  EXPECT_EQ(MMemRealloc(h, p, 24), p);
  EXPECT_EQ(chain(), (Chain{{24, U}, {976, F}}));
}

TEST_F(PoolTest, PointersThatAreNoPayloadChangeNothing) {
  std::vector<unsigned char*> p = build({{100, U}, {100, F}, {100, U}, {684, U}});
  unsigned char* pool = static_cast<unsigned char*>(h);
  unsigned char outside[16];
  // Only an address 8 past a used header that the walk reaches is accepted. The end marker's
  // address passes the bounds check, but 1016 - 8 = 1008 is no header; offset 1024 already fails
  // the bounds.
  const unsigned char* cases[] = {
      pool,                      // a header
      pool + 4,                  // the used word of a header
      pool - 8,                  // below the pool
      p[0] + 4,                  // inside a payload
      p[0] + 1,                  // unaligned
      p[2] + 100,                // the next header, not its payload
      pool + 1016 + 8,           // past the end marker
      pool + 1016,               // the end marker's own words
      outside,                   // another object
  };
  const std::vector<unsigned char> before = buf;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    void* q = const_cast<unsigned char*>(cases[i]);
    SCOPED_TRACE(i);
    MMemFreeStatic(h, q);
    MMemFree(h, q);
    EXPECT_EQ(MMemReallocStatic(h, q, 8), nullptr);
    EXPECT_EQ(MMemReallocStatic(h, q, 400), nullptr);
    EXPECT_EQ(buf, before);
  }
  MMemFreeStatic(h, nullptr);
  MMemFree(h, nullptr);
  EXPECT_EQ(buf, before);
}

// The corrupt block comes first, so even p[1], a sound payload, cannot be reached. A size of 1012
// would end at 1020, past 1016. 0xFFFFFFFC needs the 64-bit sum: in 32 bits, adding the header
// would wrap to 4 and pass.
TEST_F(PoolTest, CorruptSizesEndTheWalk) {
  std::vector<unsigned char*> p = build({{100, U}, {100, U}});
  // Sizes that would step past the end marker (at offset 1016).
  for (uint32_t corrupt : {1012u, 0x7FFFFFFCu, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(corrupt);
    setWord(h, 0, corrupt);
    const std::vector<unsigned char> before = buf;
    EXPECT_EQ(GetMaxAllocMemSize(h), 0);
    EXPECT_EQ(MMemAllocStatic(h, 4), nullptr);
    MMemFreeStatic(h, p[1]);
    EXPECT_EQ(MMemReallocStatic(h, p[1], 500), nullptr);
    EXPECT_EQ(buf, before);
  }
  // A corrupt free block behind a sound one: the sound block is freed without merging it.
  setWord(h, 0, 100);
  setWord(h, 108 + 4, 0);
  setWord(h, 108, 1000);
  MMemFreeStatic(h, p[0]);
  EXPECT_EQ(word(h, 0), 100u);
  EXPECT_EQ(word(h, 4), 0u);
  EXPECT_EQ(GetMaxAllocMemSize(h), 100);
}

TEST(PoolNullHandle, PlainFunctionsUseTheSystemAllocator) {
  unsigned char* p = static_cast<unsigned char*>(MMemAlloc(nullptr, 64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) p[i] = static_cast<unsigned char>(i);
  p = static_cast<unsigned char*>(MMemRealloc(nullptr, p, 4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], i);
  // The negative size is turned away before realloc is called, so the block still has to be freed
  // here.
  EXPECT_EQ(MMemRealloc(nullptr, p, -1), nullptr);  // p stays valid
  MMemFree(nullptr, p);
  EXPECT_EQ(MMemAlloc(nullptr, -1), nullptr);
  MMemFree(nullptr, nullptr);
}

// Unlike the plain functions, the Static ones do not fall back to malloc and free when the handle
// is null.
TEST_F(PoolTest, StaticFunctionsRefuseANullHandle) {
  void* p = MMemAllocStatic(h, 100);
  const std::vector<unsigned char> before = buf;
  EXPECT_EQ(MMemAllocStatic(nullptr, 16), nullptr);
  EXPECT_EQ(MMemReallocStatic(nullptr, p, 16), nullptr);
  EXPECT_EQ(MMemReallocStatic(nullptr, nullptr, 16), nullptr);
  MMemFreeStatic(nullptr, p);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(GetMaxAllocMemSize(nullptr), 2);
}

TEST(PoolHandle, BufferNeverMadeAPoolIsNone) {
  // Holds a sound-looking chain, but no MMemMgrCreate returned it (a static buffer, so no earlier
  // pool can have started at its address).
  alignas(4) static unsigned char buf[64];
  // The chain MMemMgrCreate would write for 64 bytes: 48 of payload, marker at 56. The used word
  // is 0 because the array is static, so the allocation below would succeed if the headers alone
  // decided.
  setWord(buf, 0, 48);
  setWord(buf, 56, 0xFFFFFFFFu);
  const std::vector<unsigned char> before(buf, buf + 64);
  EXPECT_EQ(MMemAllocStatic(buf, 8), nullptr);
  EXPECT_EQ(MMemReallocStatic(buf, nullptr, 8), nullptr);
  MMemFreeStatic(buf, buf + 8);
  EXPECT_EQ(GetMaxAllocMemSize(buf), 0);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 64), before);
}

TEST(PoolMemoryFunctions, BehaveLikeTheStandardOnes) {
  unsigned char a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(MMemSet(b, 0x1CC, 16), b);  // the value is taken as a byte
  for (unsigned char x : b) EXPECT_EQ(x, 0xCC);
  EXPECT_EQ(MMemCpy(b, a, 8), b);
  EXPECT_EQ(MMemCmp(a, b, 8), 0);
  // The ninth byte of b is still 0xCC from the fill, against 8 in a.
  EXPECT_LT(MMemCmp(a, b, 9), 0);
  EXPECT_GT(MMemCmp(b, a, 9), 0);
  EXPECT_EQ(MMemMove(a + 2, a, 8), a + 2);  // forward overlap
  const unsigned char fwd[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 10};
  EXPECT_EQ(std::memcmp(a, fwd, sizeof fwd), 0);
  EXPECT_EQ(MMemMove(a, a + 2, 8), a);  // backward overlap
  const unsigned char back[] = {0, 1, 2, 3, 4, 5, 6, 7, 6, 7, 10};
  EXPECT_EQ(std::memcmp(a, back, sizeof back), 0);
}

TEST(PoolMemoryFunctions, CountsOfZeroOrLessTouchNothing) {
  unsigned char a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  for (MLong n : {0, -1, INT32_MIN}) {
    EXPECT_EQ(MMemSet(a, 0, n), a);
    EXPECT_EQ(MMemCpy(a, b, n), a);
    EXPECT_EQ(MMemMove(a, b, n), a);
    EXPECT_EQ(MMemCmp(a, b, n), 0);
    // The count is tested first, so memcpy is not reached with null pointers, which would be
    // undefined even for 0 bytes.
    EXPECT_EQ(MMemCpy(nullptr, nullptr, n), nullptr);
  }
  EXPECT_EQ(a[0] + a[1] + a[2] + a[3], 10);
}
