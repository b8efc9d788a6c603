/*
 * Exercises the pool hooks on buffers owned by the tests, both by direct calls to poolAlloc and
 * poolFree and through fastMalloc and fastFree once setMemoryManager has installed them. Some
 * tests read the pool's header words or compare the whole buffer with a copy, so they depend on
 * the block layout: an 8-byte header with the size first and the in-use flag after it. The
 * installed manager and the pending error code are shared state, which the fixture clears after
 * each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "kestrune/mempool.h"
#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/mempool/pool_hooks.hpp"
#include "quv/test/log_capture.hpp"

namespace {

// Every test leaves the system allocator installed and no code pending.
struct PoolHooksTest : testing::Test {
  void SetUp() override { qor::getAndResetErrorCode(); }
  void TearDown() override {
    // The pools live in buffers local to the test bodies, so hooks left installed would point the
    // next test at released storage.
    qor::setMemoryManager(nullptr, nullptr, nullptr);
    qor::getAndResetErrorCode();
  }
};

uint32_t word(const void* base, size_t off) {
  uint32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + off, 4);
  return v;
}

}  // namespace

TEST_F(PoolHooksTest, FastMallocBlocksComeFromThePool) {
  std::vector<unsigned char> buf(4096);
  MHandle h = MMemMgrCreate(buf.data(), MLong(buf.size()));
  qor::setMemoryManager(qor::poolAlloc, qor::poolFree, h);
  void* p = qor::fastMalloc(100);
  EXPECT_EQ(static_cast<void**>(p)[-1], buf.data() + 8);  // raw block = first payload
  const uint32_t block = sizeof(void*) == 4 ? 120u : 124u;  // 100 + overhead, rounded up to 4
  EXPECT_EQ(word(h, 0), block);
  EXPECT_EQ(word(h, 4), 1u);
  // The remainder loses the block and one more 8-byte header: 4080 - 124 - 8 = 3948 with 8-byte
  // pointers.
  EXPECT_EQ(GetMaxAllocMemSize(h), MLong(4080 - block - 8));
  qor::fastFree(p);
  // Getting 4080 back, not 3948, shows that the freed block was merged with its free neighbour.
  EXPECT_EQ(GetMaxAllocMemSize(h), 4080);
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST_F(PoolHooksTest, ExhaustedPoolFailsTheAllocation) {
  std::vector<unsigned char> buf(1024);
  MHandle h = MMemMgrCreate(buf.data(), 1024);
  qor::setMemoryManager(qor::poolAlloc, qor::poolFree, h);
  // Copied after creation, so the comparison covers the pool's headers as well as its payload.
  const std::vector<unsigned char> before = buf;
  qortest::LogCapture cap;
  int code = 0;
  try {
    qor::fastMalloc(2048);
  } catch (const qor::Failure& f) {
    code = f.code;
  }
  EXPECT_EQ(code, qor::ERR_NO_MEMORY);
  // Catching the exception does not clear the pending code; this call reads and clears it.
  EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_NO_MEMORY);
  EXPECT_EQ(cap.texts().at(0), "Error: Insufficient memory (Failed to allocate 2048 bytes)");
  EXPECT_EQ(buf, before);
}

TEST_F(PoolHooksTest, SizesBeyondThe32BitRangeAreRefused) {
  std::vector<unsigned char> buf(1024);
  MHandle h = MMemMgrCreate(buf.data(), 1024);
  const std::vector<unsigned char> before = buf;
  std::vector<size_t> sizes = {size_t(INT32_MAX), size_t(INT32_MAX) + 1, SIZE_MAX};
  // Truncated to 32 bits these would be a small request that fits.
  if (sizeof(size_t) > 4) sizes.push_back(size_t(uint64_t(1) << 32 | 16));
  for (size_t n : sizes) {
    EXPECT_EQ(qor::poolAlloc(h, n), nullptr) << n;
    EXPECT_EQ(buf, before) << n;
  }
  void* p = qor::poolAlloc(h, 16);
  EXPECT_EQ(p, buf.data() + 8);
  qor::poolFree(h, p);
  // 1024 - 16 = 1008: the pool is one free block again.
  EXPECT_EQ(word(h, 0), 1008u);
  EXPECT_EQ(word(h, 4), 0u);
}

TEST_F(PoolHooksTest, NullPoolUsesTheSystemAllocator) {
  void* p = qor::poolAlloc(nullptr, 64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 64);
  qor::poolFree(nullptr, p);
}

TEST_F(PoolHooksTest, ThreadsShareOnePool) {
  // At most 8 * 16 * 512 = 65536 requested bytes are live at once, a quarter of the 262144-byte
  // pool, so a failed allocation is unexpected.
  constexpr int kThreads = 8, kOps = 2000;
  constexpr size_t kMaxLive = 16, kMaxSize = 512;
  std::vector<unsigned char> buf(1 << 18);
  MHandle h = MMemMgrCreate(buf.data(), MLong(buf.size()));
  const MLong fresh = GetMaxAllocMemSize(h);
  qor::setMemoryManager(qor::poolAlloc, qor::poolFree, h);

  // Each block is filled with its own tag and checked before it is freed, so a block handed out
  // twice or a chain broken by a race shows up as a changed byte.
  struct Live {
    unsigned char* p;
    size_t n;
    unsigned char tag;
  };
  auto intact = [](const Live& b) { return std::all_of(b.p, b.p + b.n, [&](unsigned char c) { return c == b.tag; }); };
  std::vector<std::vector<Live>> live(kThreads);
  std::atomic<int> damaged{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(unsigned(t) + 1);
      // The outer vector is sized before the threads start and each thread uses only its own
      // element, so no lock is needed.
      std::vector<Live>& mine = live[size_t(t)];
      try {
        for (int op = 0; op < kOps; ++op) {
          if (mine.size() < kMaxLive && (mine.empty() || rng() % 2)) {
            Live b{nullptr, 1 + rng() % kMaxSize, static_cast<unsigned char>(rng())};
            b.p = static_cast<unsigned char*>(qor::fastMalloc(b.n));
            std::memset(b.p, b.tag, b.n);
            mine.push_back(b);
          } else {
            size_t i = rng() % mine.size();
            // Checked before the free, since afterwards another thread may own and overwrite the
            // bytes.
            if (!intact(mine[i])) ++damaged;
            qor::fastFree(mine[i].p);
            mine.erase(mine.begin() + std::ptrdiff_t(i));
          }
        }
      } catch (const qor::Failure&) {
        // An exception leaving a thread function would terminate the process, so it is counted
        // instead.
        ++failed;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(damaged, 0);

  std::vector<Live> all;
  for (const std::vector<Live>& v : live) all.insert(all.end(), v.begin(), v.end());
  // In address order, comparing each block with its successor is enough to find an overlap.
  std::sort(all.begin(), all.end(), [](const Live& a, const Live& b) { return a.p < b.p; });
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].p >= buf.data() && all[i].p + all[i].n <= buf.data() + buf.size());
    if (i + 1 < all.size()) {
      EXPECT_LE(all[i].p + all[i].n, all[i + 1].p) << "blocks overlap";
    }
    EXPECT_TRUE(intact(all[i]));
    qor::fastFree(all[i].p);
  }
  EXPECT_EQ(GetMaxAllocMemSize(h), fresh);
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}
