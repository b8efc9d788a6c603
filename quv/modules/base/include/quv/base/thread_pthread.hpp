// A joinable POSIX thread with a finished flag guarded by its own mutex.
#pragma once

#include <pthread.h>

#include <memory>

namespace qor {

class thread_warper {
 public:
  // The record and the shared handle's counter both come from fastMalloc, so a host's pool
  // serves them. The last reference joins a thread that is still running (logging that it was
  // not joined) and joins a finished one silently, so no thread outlives its record.
  static std::shared_ptr<thread_warper> make();

  // Starts a thread running func(arg). A previous thread of this record is joined first.
  // A qor::Failure raised by func ends the thread; its code stays on that thread.
  void create(void (*func)(void*), void* arg);
  // Waits for the thread to end; nothing to wait for when no thread is running or it was joined.
  void join();
  // Whether func has returned, read under the mutex.
  bool isFinished();

  thread_warper(const thread_warper&) = delete;
  thread_warper& operator=(const thread_warper&) = delete;

 private:
  thread_warper();
  ~thread_warper();
  static void destroy(thread_warper* self);
  static void* threadEntry(void* start_record);
  // pthread_join's result (ESRCH counted as 0); 0 when no thread is waiting to be joined.
  int joinThread();

  pthread_t handle;
  pthread_mutex_t mutex;
  bool finished;
  // Created and not yet joined: glibc's pthread_join on a zero or joined handle is undefined, so
  // the state is kept here rather than read from the handle.
  bool joinable;
};

}  // namespace qor
