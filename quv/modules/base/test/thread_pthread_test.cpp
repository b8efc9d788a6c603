/*
 * Takes thread_warper records through their life: made, started with an entry and its argument,
 * finished, joined, started again or dropped. A Job is the state shared with the thread; its gate
 * holds the entry back until the test opens it, which makes the running phase certain, and its
 * counter shows how often the entry got through. Log capture and allocation counts show what
 * happens when the last reference goes and when an entry fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/android_log.h"
#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/base/thread_pthread.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/log_capture.hpp"

using qor::thread_warper;

namespace {

struct ThreadTest : testing::Test {
  void SetUp() override { qor::getAndResetErrorCode(); }
  void TearDown() override { qor::getAndResetErrorCode(); }
};

// There is no time limit, so a gate that is never opened hangs the test.
void waitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

struct Job {
  std::atomic<bool> gate{false};
  std::atomic<int> runs{0};
  static void run(void* p) {
    Job* j = static_cast<Job*>(p);
    waitFor(j->gate);
    ++j->runs;
  }
};

}  // namespace

TEST_F(ThreadTest, FinishedFlagFollowsTheThread) {
  Job job;
  auto t = thread_warper::make();
  EXPECT_FALSE(t->isFinished());
  t->create(&Job::run, &job);
  // The closed gate keeps the thread inside its entry, so this check cannot race with its end.
  EXPECT_FALSE(t->isFinished());
  job.gate = true;
  t->join();
  EXPECT_TRUE(t->isFinished());
  EXPECT_EQ(job.runs, 1);
  t->join();  // already joined: nothing to wait for, no failure
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST_F(ThreadTest, RecordRunsAgainAfterAFinishedUnjoinedThread) {
  Job job;
  job.gate = true;
  auto t = thread_warper::make();
  t->create(&Job::run, &job);
  while (!t->isFinished()) std::this_thread::yield();
  t->create(&Job::run, &job);  // joins the finished thread first
  t->join();
  EXPECT_EQ(job.runs, 2);
  EXPECT_TRUE(t->isFinished());
}

namespace {

// Opens the job's gate when the destructor's line arrives, so the thread is certainly still
// running when its last reference goes.
struct GateOnLog {
  Job* job;
  std::vector<qortest::LogLine> lines;
  static void receive(void* user, int prio, const char* tag, const char* text) {
    GateOnLog* self = static_cast<GateOnLog*>(user);
    self->lines.push_back({prio, tag, text});
    // The gate has to open from inside the log call: the destructor goes on to join, and a thread
    // still waiting at the gate would never end.
    if (std::strcmp(text, "A thread is not joined before terminate.") == 0) self->job->gate = true;
  }
};

}  // namespace

TEST_F(ThreadTest, LastReferenceToARunningThreadLogsAndJoins) {
  Job job;
  GateOnLog sink{&job, {}};
  // Installed before the thread exists and removed after the scope that joins it, so sink outlives
  // its use as a receiver.
  android_log_set_capture(&GateOnLog::receive, &sink);
  {
    auto t = thread_warper::make();
    t->create(&Job::run, &job);
  }
  android_log_set_capture(nullptr, nullptr);
  EXPECT_EQ(job.runs, 1);  // joined: the thread had ended before the destructor returned
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].prio, ANDROID_LOG_ERROR);
  EXPECT_EQ(sink.lines[0].tag, "qor");
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST_F(ThreadTest, FinishedOrNeverStartedThreadsAreDroppedSilently) {
  qortest::LogCapture cap;
  Job job;
  job.gate = true;
  {
    auto t = thread_warper::make();
    t->create(&Job::run, &job);
    while (!t->isFinished()) std::this_thread::yield();
  }
  { auto idle = thread_warper::make(); }
  EXPECT_EQ(job.runs, 1);
  EXPECT_TRUE(cap.lines().empty());
}

namespace {

// Starts at 1 so that the 0 expected later can only come from the probe's read.
std::atomic<int> workerCodeAfterFailure{1};

void failingWorker(void*) {
  struct Probe {
    ~Probe() { workerCodeAfterFailure = qor::pendingError(); }
  };
  // Has to stand before the failure: a thread_local in a function is constructed when control
  // reaches it, and only then is its destructor run at thread end.
  static thread_local Probe probe;  // read when the thread ends, after the entry's catch
  (void)probe;
  QOR_Error(qor::ERR_NOT_SUPPORTED, "worker %d", 3);
}

}  // namespace

TEST_F(ThreadTest, FailureOfAWorkerIsLoggedAndStaysOnIt) {
  qortest::LogCapture cap;
  auto t = thread_warper::make();
  t->create(&failingWorker, nullptr);
  t->join();
  EXPECT_TRUE(t->isFinished());
  // The pending code is kept per thread, so the joining thread sees none.
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
  EXPECT_EQ(workerCodeAfterFailure, 0);  // cleared at the thread entry
  ASSERT_FALSE(cap.texts().empty());
  EXPECT_EQ(cap.texts()[0], "Error: Not supported (worker 3)");
}

TEST_F(ThreadTest, RecordsComeFromTheAllocationHooks) {
  qortest::AllocSpy spy;
  Job job;
  job.gate = true;
  {
    auto t = thread_warper::make();
    int afterMake = spy.allocations();
    EXPECT_GE(afterMake, 1);
    t->create(&Job::run, &job);
    t->join();
    EXPECT_EQ(spy.allocations(), afterMake + 1);  // the start record
    EXPECT_EQ(spy.releases(), 1);                 // released by the thread
  }
  // Once the last reference is gone the thread record itself has been released too, so both counts
  // agree.
  EXPECT_EQ(spy.allocations(), spy.releases());
}
