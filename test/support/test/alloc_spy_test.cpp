#include "quv/test/alloc_spy.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kestrune/mempool.h"
#include "quv/base/error.hpp"
#include "quv/test/log_capture.hpp"

namespace {

using qortest::AllocSpy;
using qortest::Threads;

// fastMalloc through the installed hooks: the block, or null when the hook refused it (the
// failure recorded by fastMalloc is cleared).
void* tryAlloc(size_t n) {
  try {
    return qor::fastMalloc(n);
  } catch (const qor::Failure&) {
    EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_NO_MEMORY);
    return nullptr;
  }
}

// Which of count allocations made in turn come back null.
std::vector<int> refusedOf(int count) {
  std::vector<int> refused;
  for (int i = 1; i <= count; ++i) {
    void* p = tryAlloc(size_t(i));
    if (p)
      qor::fastFree(p);
    else
      refused.push_back(i);
  }
  return refused;
}

// Refused allocations log their failure; the tests keep those lines off the output.
struct AllocSpyTest : testing::Test {
  qortest::LogCapture quiet;
};

TEST_F(AllocSpyTest, PlansFailTheChosenAllocations) {
  struct Case {
    int n;
    bool every;
    std::vector<int> refused;
  } cases[] = {
      {1, false, {1}}, {4, false, {4}}, {20, false, {}}, {3, true, {3, 6, 9}}, {1, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    AllocSpy spy;
    void* early = tryAlloc(1);  // before the plan: not counted
    if (c.every)
      spy.failEvery(c.n);
    else
      spy.failNth(c.n);
    EXPECT_EQ(refusedOf(10), c.refused) << c.n << " " << c.every;
    EXPECT_EQ(spy.failures(), int(c.refused.size()));
    EXPECT_EQ(spy.counted(), 10);
    EXPECT_EQ(spy.allocations(), 11 - int(c.refused.size()));
    EXPECT_EQ(spy.releases(), 10 - int(c.refused.size()));
    EXPECT_EQ(spy.liveBlocks(), 1);
    EXPECT_EQ(spy.liveBytes(), 1 + qor::kFastMallocOverhead);
    EXPECT_EQ(spy.lastSize(), 10 + qor::kFastMallocOverhead);
    qor::fastFree(early);
    EXPECT_TRUE(spy.balanced());
  }
}

TEST_F(AllocSpyTest, CountsBlocksAndBytesAndForeignReleases) {
  void* before = qor::fastMalloc(8);
  AllocSpy spy;
  void* a = qor::fastMalloc(100);
  void* b = qor::fastMalloc(28);
  EXPECT_EQ(spy.liveBlocks(), 2);
  EXPECT_EQ(spy.liveBytes(), 128 + 2 * qor::kFastMallocOverhead);
  qor::fastFree(a);
  qor::fastFree(before);
  EXPECT_EQ(spy.foreignReleases(), 1);
  EXPECT_EQ(spy.releases(), 1);
  EXPECT_FALSE(spy.balanced());
  qor::fastFree(b);
  EXPECT_TRUE(spy.balanced());
  EXPECT_EQ(spy.liveBytes(), 0u);
  EXPECT_EQ(spy.allocations(), 2);
  EXPECT_EQ(spy.failures(), 0);
}

// A plan for the caller's thread ignores the others' allocations and the reverse; counting is
// per plan, so the n-th is the n-th on the chosen threads.
TEST_F(AllocSpyTest, PlansCountOnlyTheChosenThreads) {
  for (Threads t : {Threads::Caller, Threads::Others, Threads::Any}) {
    AllocSpy spy;
    spy.failNth(2, t);
    std::vector<int> other;
    std::thread worker([&] { other = refusedOf(3); });
    worker.join();
    const std::vector<int> mine = refusedOf(3);
    const std::vector<int> none, second{2};
    EXPECT_EQ(mine, t == Threads::Others ? none : t == Threads::Caller ? second : none) << int(t);
    EXPECT_EQ(other, t == Threads::Caller ? none : second) << int(t);
    EXPECT_EQ(spy.failures(), 1);
    EXPECT_EQ(spy.counted(), t == Threads::Any ? 6 : 3);
    EXPECT_TRUE(spy.balanced());
  }
}

// Many threads at once: every count adds up.
TEST_F(AllocSpyTest, CountsFromManyThreadsAddUp) {
  AllocSpy spy;
  spy.failEvery(7, Threads::Others);
  std::vector<std::thread> workers;
  std::vector<int> refused(6);
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&refused, w] { refused[size_t(w)] = int(refusedOf(500).size()); });
  for (std::thread& t : workers) t.join();
  int total = 0;
  for (int r : refused) total += r;
  EXPECT_EQ(spy.counted(), 3000);
  EXPECT_EQ(total, 3000 / 7);
  EXPECT_EQ(spy.failures(), total);
  EXPECT_EQ(spy.allocations(), 3000 - total);
  EXPECT_EQ(spy.releases(), spy.allocations());
  EXPECT_TRUE(spy.balanced());
}

// Over a caller's pool: the blocks lie in its buffer, a planned failure leaves the pool as it was,
// and after the releases it is wholly free again. An exhausted pool is not a planned failure.
TEST_F(AllocSpyTest, OverACallersPool) {
  std::vector<unsigned char> buf(4096);
  MHandle pool = MMemMgrCreate(buf.data(), MLong(buf.size()));
  const MLong whole = GetMaxAllocMemSize(pool);
  {
    AllocSpy spy(qortest::Fallback::pool(pool));
    void* a = qor::fastMalloc(200);
    EXPECT_GE(static_cast<unsigned char*>(a), buf.data());
    EXPECT_LT(static_cast<unsigned char*>(a), buf.data() + buf.size());
    const MLong afterOne = GetMaxAllocMemSize(pool);
    spy.failNth(1);
    EXPECT_EQ(tryAlloc(100), nullptr);
    EXPECT_EQ(GetMaxAllocMemSize(pool), afterOne);
    EXPECT_EQ(tryAlloc(8000), nullptr);
    EXPECT_EQ(spy.failures(), 1);
    EXPECT_EQ(spy.allocations(), 1);
    qor::fastFree(a);
    EXPECT_TRUE(spy.balanced());
  }
  EXPECT_EQ(GetMaxAllocMemSize(pool), whole);
}

}  // namespace
