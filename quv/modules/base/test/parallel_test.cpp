/*
 * Exercises the range-splitting parallel loops, the stripe arithmetic beneath them and the CPU
 * counting that limits it. Loop bodies report through a void pointer or captured references, and
 * the tests read that state after the loop call has returned. Failures are checked from two sides:
 * the code carried by the thrown qor::Failure and the pending error code, which the fixture clears
 * around each test so that one test's failure cannot show up in the next. Stripe counts of the
 * loops follow the machine's CPU count unless a test overrides it for a scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quv/base/error.hpp"
#include "quv/base/parallel.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/log_capture.hpp"

using qor::Range;

namespace {

struct ParallelTest : testing::Test {
  // Reading the pending code also resets it, so the result can be dropped here.
  void SetUp() override { qor::getAndResetErrorCode(); }
  void TearDown() override { qor::getAndResetErrorCode(); }
};

// Gives the code of the qor::Failure thrown by fn, or 0 when fn returns normally. Any other
// exception type passes through.
int failureCode(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const qor::Failure& f) {
    return f.code;
  }
  return 0;
}

// Spins until pred holds or a generous limit passes (emulated runs are slow); returns pred().
template <typename Pred>
bool eventually(Pred pred) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  // Evaluated once more after the loop, so a condition that came true right at the deadline still
  // counts.
  return pred();
}

// Bodies may run on several threads, so each push goes through the mutex. The tests read seen
// without it, which is sound only after the loop has returned.
struct Calls {
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> seen;
  static void record(int i, void* p) {
    Calls* c = static_cast<Calls*>(p);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->seen.push_back({i, std::this_thread::get_id()});
  }
};

}  // namespace

TEST_F(ParallelTest, OneIndexRunsOnTheCallerAndEmptyRangesRunNothing) {
  // Ranges are half-open: {5, 6} holds the single index 5, and start >= end holds none. For
  // {INT_MAX, INT_MIN} the difference is -4294967295, which does not fit in int.
  struct Case {
    int start, end;
    int calls;
  } cases[] = {{5, 6, 1}, {-3, -2, 1}, {5, 5, 0}, {6, 5, 0}, {INT_MAX, INT_MIN, 0}};
  for (const Case& c : cases) {
    Calls calls;
    qor::parallel_for_(c.start, c.end, &Calls::record, &calls);
    // Must stop the test on a mismatch, because seen[0] is read next.
    ASSERT_EQ(int(calls.seen.size()), c.calls) << c.start << " " << c.end;
    if (c.calls == 1) {
      EXPECT_EQ(calls.seen[0].first, c.start);
      EXPECT_EQ(calls.seen[0].second, std::this_thread::get_id());
    }
  }
}

namespace {

// Index 3 (the start) is the caller's; the others must all be running alongside it.
struct EightIndices {
  // Slot i - 3 belongs to index i alone, so the bodies fill the array without a lock.
  std::thread::id ids[8];
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  bool othersRanAlongside = false;
  static void body(int i, void* p) {
    EightIndices* s = static_cast<EightIndices*>(p);
    s->ids[i - 3] = std::this_thread::get_id();
    // The caller waits until the seven others have counted themselves in, then lets them go. If
    // the indices ran one after another, started could not reach 7 during this wait and it would
    // end at its time limit with false.
    if (i == 3) {
      s->othersRanAlongside = eventually([s] { return s->started == 7; });
      s->release = true;
    } else {
      ++s->started;
      eventually([s] { return s->release.load(); });
      // Keeps the other bodies busy for a moment after the release, so a loop that returned
      // without waiting for them would be noticed by done being below 8.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ++s->done;
  }
};

}  // namespace

TEST_F(ParallelTest, EightIndicesRunOnTheCallerAndSevenThreads) {
  EightIndices s;
  qor::parallel_for_(3, 11, &EightIndices::body, &s);
  EXPECT_EQ(s.done, 8);  // every body ended before the call returned
  EXPECT_TRUE(s.othersRanAlongside);
  EXPECT_EQ(s.ids[0], std::this_thread::get_id());
  // Index 3 sits in slot 0, so slots 1 to 7 are the other threads. They are sorted because
  // std::unique only finds equal neighbours.
  std::vector<std::thread::id> others(s.ids + 1, s.ids + 8);
  std::sort(others.begin(), others.end());
  EXPECT_EQ(std::unique(others.begin(), others.end()), others.end());  // all alive at once, so distinct
  EXPECT_EQ(std::count(others.begin(), others.end(), std::this_thread::get_id()), 0);
}

TEST_F(ParallelTest, MoreThanEightIndicesFailBeforeRunningAny) {
  // The number in the message is end - start: 9 - 0 = 9, and 2147483647 + 2147483648 = 4294967295,
  // which does not fit in int.
  struct Case {
    int start, end;
    const char* message;
  } cases[] = {{0, 9, "Error: Bad invoke logic (Too many threads (9 > 8) are required)"},
               {INT_MIN, INT_MAX, "Error: Bad invoke logic (Too many threads (4294967295 > 8) are required)"}};
  for (const Case& c : cases) {
    qortest::LogCapture cap;
    Calls calls;
    EXPECT_EQ(failureCode([&] { qor::parallel_for_(c.start, c.end, &Calls::record, &calls); }), -972);
    EXPECT_EQ(qor::getAndResetErrorCode(), -972);
    EXPECT_TRUE(calls.seen.empty());
    ASSERT_FALSE(cap.texts().empty());
    EXPECT_EQ(cap.texts()[0], c.message);
  }
}

namespace {

// Index i (from 0) fails with code -990 + i when its bit is set; the others take a while, so a
// call that rethrows before joining them is caught.
struct Failing {
  // Bit i selects index i: 0x0C is 01100 in binary, so indices 2 and 3 fail with -988 and -987.
  unsigned failMask;
  std::atomic<int> done{0};
  static void body(int i, void* p) {
    Failing* f = static_cast<Failing*>(p);
    if (f->failMask & (1u << i)) {
      // Counted before the error is raised, because QOR_Error leaves the function by an exception.
      ++f->done;
      QOR_Error(qor::ErrorCode(-990 + i), "index %d", i);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ++f->done;
  }
};

}  // namespace

TEST_F(ParallelTest, FailuresLeaveOneCodeAfterEveryBodyEnded) {
  // The lowest failing index decides the code. For 0x15, binary 10101, indices 0, 2 and 4 fail and
  // -990 + 0 is reported; for 0x1E the lowest is 1, giving -989.
  struct Case {
    unsigned failMask;
    int code;
  } cases[] = {
      {0x02, -989},  // one thread
      {0x0C, -988},  // two threads: the lower index
      {0x01, -990},  // the caller alone
      {0x15, -990},  // the caller and threads: the caller's
      {0x1F, -990},  // all at once
      {0x1E, -989},  // every thread but not the caller
  };
  for (const Case& c : cases) {
    qortest::LogCapture cap;
    Failing f;
    f.failMask = c.failMask;
    EXPECT_EQ(failureCode([&] { qor::parallel_for_(0, 5, &Failing::body, &f); }), c.code) << c.failMask;
    EXPECT_EQ(f.done, 5) << c.failMask;
    EXPECT_EQ(qor::getAndResetErrorCode(), c.code) << c.failMask;
    // The read above took the code away; 0 here shows that no second failure is pending on the
    // calling thread.
    EXPECT_EQ(qor::getAndResetErrorCode(), 0);
    auto texts = cap.texts();
    // rfind with position 0 is a prefix test, so only lines that begin with the error marker are
    // counted.
    int failures = int(std::count_if(texts.begin(), texts.end(),
                                     [](const std::string& t) { return t.rfind("Error: ", 0) == 0; }));
    EXPECT_EQ(failures, __builtin_popcount(c.failMask)) << c.failMask;  // each logged on its own thread
  }
}

TEST_F(ParallelTest, StripeCounts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A request is rounded with ties away from zero (2.5 gives 3, 1.49 gives 1), raised to at least
  // 1, and limited by the length, the CPUs and 8: {100, 6, 4} is cut to 4 by the CPUs, {5, 7, 12}
  // to 5 by the length, {100, 9, 12} to 8. A negative or NaN request asks for as many as these
  // limits allow.
  struct Case {
    long long len;
    double nstripes;
    int cpus;
    int stripes;
  } cases[] = {
      {100, -1, 4, 4},   {100, 2.5, 4, 3},  {100, 0.4, 4, 1}, {3, -1, 4, 3},   {100, -1, 12, 8},
      {100, 0.5, 4, 1},  {100, 1.49, 4, 1}, {100, 1.5, 4, 2}, {100, 0.3, 4, 1}, {100, 0, 4, 1},
      {100, 3.49, 4, 3}, {100, 6, 4, 4},    {100, 9, 12, 8},  {100, nan, 4, 4}, {100, 1e300, 4, 4},
      {100, inf, 12, 8}, {1, -1, 4, 1},     {5, 7, 12, 5},    {100, 3, 1, 1},   {0, 0, 4, 1},
      {-4, 0.2, 4, 1},   {4294967295LL, -1, 6, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qor::parallelStripeCount(c.len, c.nstripes, c.cpus), c.stripes)
        << c.len << " " << c.nstripes << " " << c.cpus;
}

TEST_F(ParallelTest, NoStripeFromTheMaximumFailsTheAssertion) {
  // The length is one of the upper limits, so a length of 0 or less leaves no stripe when the
  // request is negative or 2. The requests 0 and 0.2 in the table above still give one stripe for
  // such lengths.
  struct Case {
    long long len;
    double nstripes;
  } cases[] = {{0, -1}, {-5, -1}, {0, 2}, {-4294967295LL, -1}};
  for (const Case& c : cases) {
    qortest::LogCapture cap;
    EXPECT_EQ(failureCode([&] { qor::parallelStripeCount(c.len, c.nstripes, 4); }), -973) << c.len;
    EXPECT_EQ(qor::getAndResetErrorCode(), -973);
    auto texts = cap.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Expression: 'nstrips_i > 0'"), texts.end());
  }
}

TEST_F(ParallelTest, StripeBounds) {
  // The inner bounds match 10 + 7 * i / 3 rounded to the nearest integer: 2.33 gives 12 and 4.67
  // gives 15, so the lengths are 2, 3 and 2.
  EXPECT_EQ(qor::parallelStripe(Range(10, 17), 3, 0), Range(10, 12));
  EXPECT_EQ(qor::parallelStripe(Range(10, 17), 3, 1), Range(12, 15));
  EXPECT_EQ(qor::parallelStripe(Range(10, 17), 3, 2), Range(15, 17));

  // Contiguous, covering, lengths within one; the full int range does not overflow.
  const Range ranges[] = {{0, 2}, {-7, 6}, {10, 17}, {0, 100}, {5, 1000003}, {INT_MIN, INT_MAX}, {INT_MAX - 9, INT_MAX}};
  for (const Range& r : ranges) {
    // Widened before subtracting, since the full int range has a length of 4294967295.
    long long len = (long long)r.end - r.start;
    // No more stripes than elements are asked for, so that each can hold at least one; {0, 2} is
    // tried with s = 2 only.
    for (int s = 2; s <= 8 && s <= len; ++s) {
      long long shortest = LLONG_MAX, longest = 0;
      int next = r.start;
      for (int i = 0; i < s; ++i) {
        Range st = qor::parallelStripe(r, s, i);
        // Each stripe has to start where the previous one ended. Together with the final
        // comparison with r.end this rules out gaps and overlaps.
        ASSERT_EQ(st.start, next) << r.start << " " << r.end << " " << s << " " << i;
        long long n = (long long)st.end - st.start;
        shortest = std::min(shortest, n);
        longest = std::max(longest, n);
        next = st.end;
      }
      EXPECT_EQ(next, r.end);
      EXPECT_LE(longest - shortest, 1);
      EXPECT_GE(shortest, 1);
    }
  }
}

TEST_F(ParallelTest, ParallelForCoversTheRangeOnceInStripes) {
  const Range r(10, 17);
  std::mutex m;
  std::vector<Range> got;
  std::vector<std::thread::id> ids;
  qor::parallel_for(r, [&](const Range& st) {
    std::lock_guard<std::mutex> lock(m);
    got.push_back(st);
    ids.push_back(std::this_thread::get_id());
  }, 3);

  // Three stripes are requested, but the machine may allow fewer, so the expectation is computed
  // from its CPU count: with two CPUs the range is cut in two.
  int s = qor::parallelStripeCount(7, 3, qor::getNumberOfCPUs());
  std::vector<Range> want;
  for (int i = 0; i < s; ++i) want.push_back(qor::parallelStripe(r, s, i));
  ASSERT_EQ(got.size(), want.size());
  // Looked up before the sort below, because ids[k] belongs to got[k] only while got is in arrival
  // order.
  auto first = std::find(got.begin(), got.end(), want[0]);
  ASSERT_NE(first, got.end());
  EXPECT_EQ(ids[first - got.begin()], std::this_thread::get_id());  // stripe 0 on the caller
  std::sort(got.begin(), got.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  EXPECT_EQ(got, want);
}

TEST_F(ParallelTest, ParallelForRunsSmallAndRequestedEmptyRangesDirectly) {
  // {7, 8} has a single element, and the other requests round to 0, so one stripe remains. The
  // body then gets the range exactly as passed, even when it is empty or reversed.
  struct Case {
    Range range;
    double nstripes;
  } cases[] = {{{7, 8}, -1}, {{4, 4}, 0}, {{5, 2}, 0.3}, {{0, 100}, 0.4}};
  for (const Case& c : cases) {
    std::vector<Range> got;
    std::thread::id id;
    // Nothing is locked here because the body is expected to run once, on the calling thread.
    qor::parallel_for(c.range, [&](const Range& st) {
      got.push_back(st);
      id = std::this_thread::get_id();
    }, c.nstripes);
    ASSERT_EQ(got.size(), 1u) << c.range.start << " " << c.nstripes;
    EXPECT_EQ(got[0], c.range);
    EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST_F(ParallelTest, ParallelForOfAnEmptyRangeWithoutARequestFails) {
  int calls = 0;
  // The request of -1 makes the difference: the empty range {4, 4} with a request of 0 runs its
  // body once in the test above.
  EXPECT_EQ(failureCode([&] { qor::parallel_for(Range(4, 4), [&](const Range&) { ++calls; }, -1); }), -973);
  EXPECT_EQ(qor::getAndResetErrorCode(), -973);
  EXPECT_EQ(calls, 0);
}

TEST_F(ParallelTest, CpuLists) {
  // An item a-b adds b - a + 1 and a single number adds 1, so "0-3,5,7-8" gives 4 + 1 + 2 = 7. The
  // total is raised to at least 1: "3-0" sums to -2 and yields 1.
  struct Case {
    const char* text;
    int count;
  } cases[] = {
      {"0-3", 4},
      {"0-3,5,7-8", 7},
      {"0-3,5,7-8\n", 7},
      {"0", 1},
      {"0-14\n", 15},
      {"", 1},
      {"\n", 1},
      {nullptr, 1},
      {"garbage", 1},
      {"a-b", 1},            // unreadable numbers count as 0: 0 - 0 + 1
      {",", 2},              // empty items add 1 each
      {"0-3,,", 6},
      {"3-0", 1},            // -2 in total
      {"4-", 1},             // b unread: 0 - 4 + 1
      {"0-x,2-3", 3},
      {"0-4294967296", INT_MAX},  // numbers saturate at the int range, the count at INT_MAX
      {"-99999999999-99999999999", INT_MAX},
      {"0-2147483647,0-2147483647,0-3", INT_MAX},
      {"99999999999999999999", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(qor::parseCpuList(c.text), c.count) << (c.text ? c.text : "null");
}

TEST_F(ParallelTest, CpuListFiles) {
  std::string dir = testing::TempDir();
  std::string full = dir + "qor_cpu_list_full";
  std::string empty = dir + "qor_cpu_list_empty";
  std::FILE* f = std::fopen(full.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Counting the second line as well would give 9 instead of 7.
  std::fputs("0-3,5,7-8\n9-10\n", f);  // only the first line counts
  std::fclose(f);
  f = std::fopen(empty.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  EXPECT_EQ(qor::countPossibleCPUs(full.c_str()), 7);
  EXPECT_EQ(qor::countPossibleCPUs(empty.c_str()), 1);
  // A file that cannot be opened counts as one CPU, the same as an empty one.
  EXPECT_EQ(qor::countPossibleCPUs((dir + "qor_cpu_list_missing").c_str()), 1);
  std::remove(full.c_str());
  std::remove(empty.c_str());
}

TEST_F(ParallelTest, NumberOfCpusIsOneValueForConcurrentFirstCalls) {
  int seen[8];
  std::vector<std::thread> threads;
  // Each thread writes only its own element of seen, and all are joined before the array is read,
  // so no lock is needed.
  for (int& s : seen) threads.emplace_back([&s] { s = qor::getNumberOfCPUs(); });
  for (std::thread& t : threads) t.join();
  int expected = qor::countPossibleCPUs();
  EXPECT_GE(expected, 1);
  for (int s : seen) EXPECT_EQ(s, expected);
}

TEST_F(ParallelTest, CpuOverrideDecidesStripeCountsUntilCleared) {
  int system = qor::countPossibleCPUs();
  // Atomic because the stripes increment it from several threads at once.
  std::atomic<int> stripes{0};
  {
    qortest::ScopedCpuCount eight(8);
    EXPECT_EQ(qor::getNumberOfCPUs(), 8);
    qor::parallel_for(Range(0, 100), [&](const Range&) { ++stripes; }, -1);
    EXPECT_EQ(stripes.load(), 8);
  }
  // The override ends with its scope, and the count taken before it applies again.
  EXPECT_EQ(qor::getNumberOfCPUs(), system);
  {
    qortest::ScopedCpuCount one(1);
    stripes = 0;
    // With one CPU even a request for 8 stripes is limited to 1.
    qor::parallel_for(Range(0, 100), [&](const Range&) { ++stripes; }, 8);
    EXPECT_EQ(stripes.load(), 1);
  }
}
