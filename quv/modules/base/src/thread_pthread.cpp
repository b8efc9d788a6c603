#include "quv/base/thread_pthread.hpp"

#include <errno.h>

#include <new>

#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/base/log.hpp"

namespace qor {

namespace {

struct StartRecord {
  void (*func)(void*);
  void* arg;
  thread_warper* owner;
};

class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~MutexLock() { pthread_mutex_unlock(&m_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  pthread_mutex_t& m_;
};

}  // namespace

std::shared_ptr<thread_warper> thread_warper::make() {
  thread_warper* t = new (fastMalloc(sizeof(thread_warper))) thread_warper();
  // On a failed counter allocation the shared_ptr constructor hands t to destroy itself.
  return std::shared_ptr<thread_warper>(t, &thread_warper::destroy, FastAllocator<thread_warper>());
}

thread_warper::thread_warper() : handle(), finished(false), joinable(false) {
  QOR_Invariant(pthread_mutex_init(&mutex, nullptr) == 0);
}

thread_warper::~thread_warper() {
  if (joinable && !isFinished()) log(LOG_ERROR, "qor", "A thread is not joined before terminate.");
  int r = joinThread();
  if (r != 0) {
    // Never throws from here; with another failure pending (unwinding) a second code would stop
    // the process, so it is only logged then.
    if (pendingError() == 0)
      error(ERR_OPERATION_FAILED, QOR_FUNC, __FILE__, __LINE__, "Error code of pthread_join: %d", r);
    else
      log(LOG_ERROR, "qor", "Error code of pthread_join: %d", r);
  }
  pthread_mutex_destroy(&mutex);
}

void thread_warper::destroy(thread_warper* self) {
  self->~thread_warper();
  fastFree(self);
}

void thread_warper::create(void (*func)(void*), void* arg) {
  join();
  MutexLock lock(mutex);
  StartRecord* rec = new (fastMalloc(sizeof(StartRecord))) StartRecord{func, arg, this};
  finished = false;
  int r = pthread_create(&handle, nullptr, &thread_warper::threadEntry, rec);
  if (r != 0) {
    handle = pthread_t();
    fastFree(rec);
    QOR_Error(ERR_OPERATION_FAILED, "Error code of pthread_create(): %d", r);
  }
  joinable = true;
  // The new thread marks itself finished only after this unlock.
}

void* thread_warper::threadEntry(void* start_record) {
  StartRecord* rec = static_cast<StartRecord*>(start_record);
  try {
    rec->func(rec->arg);
  } catch (const Failure&) {
    // Already logged where it was raised; the code ends with this thread.
    getAndResetErrorCode();
  }
  thread_warper* owner = rec->owner;
  MutexLock lock(owner->mutex);
  owner->finished = true;
  fastFree(rec);
  return nullptr;
}

int thread_warper::joinThread() {
  if (!joinable) return 0;
  int r = pthread_join(handle, nullptr);
  if (r != 0 && r != ESRCH) return r;
  joinable = false;
  return 0;
}

void thread_warper::join() {
  int r = joinThread();
  if (r != 0) QOR_Error(ERR_OPERATION_FAILED, "Error code of pthread_join: %d", r);
}

bool thread_warper::isFinished() {
  MutexLock lock(mutex);
  return finished;
}

}  // namespace qor
