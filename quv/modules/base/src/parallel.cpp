#include "quv/base/parallel.hpp"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "quv/base/error.hpp"
#include "quv/base/thread_pthread.hpp"

namespace qor {

namespace {

// The code of a failure just caught, taken off this thread.
int takeFailureCode(const Failure& f) {
  int code = getAndResetErrorCode();
  return code != 0 ? code : f.code;
}

// "%d" over [p, end): white space, an optional sign, at least one digit. Saturates at the int
// range instead of overflowing. Moves p past what was read.
bool scanInt(const char*& p, const char* end, int& out) {
  const char* q = p;
  while (q < end && std::isspace(static_cast<unsigned char>(*q))) ++q;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
  if (q == end || !std::isdigit(static_cast<unsigned char>(*q))) return false;
  int64_t v = 0;
  for (; q < end && std::isdigit(static_cast<unsigned char>(*q)); ++q)
    if (v <= INT_MAX) v = v * 10 + (*q - '0');
  if (negative) v = -v;
  out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
  p = q;
  return true;
}

// One item of a CPU list: "a-b" adds b - a + 1 (a number that cannot be read counts as 0),
// anything without a dash adds 1.
int64_t cpuListItem(const char* p, const char* end) {
  if (std::memchr(p, '-', end - p) == nullptr) return 1;
  int a = 0, b = 0;
  if (scanInt(p, end, a) && p < end && *p == '-') {
    ++p;
    scanInt(p, end, b);
  }
  return int64_t(b) - a + 1;
}

}  // namespace

void threadTrampoline(void* index_record) {
  ParallelIndexRecord* rec = static_cast<ParallelIndexRecord*>(index_record);
  try {
    rec->function(rec->index, rec->argument);
  } catch (const Failure& f) {
    rec->code = takeFailureCode(f);
  }
}

void parallel_for_(int start, int end, const ParallelLoopBody& body, void* arg) {
  int64_t n = int64_t(end) - start;
  if (n == 1) {
    body(start, arg);
    return;
  }
  if (n <= 0) return;
  if (n > MAX_PARALLEL_INDICES)
    QOR_Error(ERR_BAD_INVOKE_LOGIC, "Too many threads (%lld > %d) are required", static_cast<long long>(n),
              int(MAX_PARALLEL_INDICES));

  // Declared before the threads, so that even on an unexpected exit the threads (destroyed
  // first, which joins them) end before the records go.
  ParallelIndexRecord records[MAX_PARALLEL_INDICES];
  std::shared_ptr<thread_warper> threads[MAX_PARALLEL_INDICES];
  int started = 0;
  int code = 0;
  try {
    for (int i = 1; i < n; ++i) {
      records[i] = {body, arg, start + i, 0};
      threads[i] = thread_warper::make();
      threads[i]->create(&threadTrampoline, &records[i]);
      started = i;
    }
    body(start, arg);
  } catch (const Failure& f) {
    code = takeFailureCode(f);
  }

  // Every started thread is waited for, failure or not: its record lives in this frame.
  for (int i = 1; i <= started; ++i) {
    int c;
    try {
      threads[i]->join();
      c = records[i].code;
    } catch (const Failure& f) {
      c = takeFailureCode(f);
    }
    if (code == 0) code = c;
  }
  if (code != 0) {
    setErrorCode(code);
    throw Failure{code};
  }
}

int parseCpuList(const char* text) {
  if (!text || !*text) return 1;
  // Each item adds at most 2^32 in magnitude; the running total saturates far from overflow.
  const int64_t bound = INT64_MAX / 2;
  int64_t total = 0;
  for (const char* p = text;;) {
    const char* comma = std::strchr(p, ',');
    const char* end = comma ? comma : p + std::strlen(p);
    total += cpuListItem(p, end);
    total = total > bound ? bound : total < -bound ? -bound : total;
    if (!comma) break;
    p = comma + 1;
  }
  return total <= 0 ? 1 : total > INT_MAX ? INT_MAX : int(total);
}

int countPossibleCPUs(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return 1;
  char line[2000];
  const char* got = std::fgets(line, sizeof(line), f);
  std::fclose(f);
  return got ? parseCpuList(line) : 1;
}

namespace {
std::atomic<int> cpuOverride{0};
}

int getNumberOfCPUs() {
  int forced = cpuOverride.load(std::memory_order_relaxed);
  if (forced > 0) return forced;
  static const int count = countPossibleCPUs();
  return count;
}

void setNumberOfCPUsOverride(int n) { cpuOverride.store(n > 0 ? n : 0, std::memory_order_relaxed); }

int parallelStripeCount(int64_t len, double nstripes, int ncpus) {
  int64_t maxS = len < ncpus ? len : ncpus;
  if (maxS > MAX_PARALLEL_INDICES) maxS = MAX_PARALLEL_INDICES;
  if (nstripes >= 0) {
    double t = nstripes + 0.5;
    int k = t >= 2147483648.0 ? INT_MAX : int(t);
    if (k < 1) return 1;
    if (k <= maxS) return k;
  }
  int nstrips_i = maxS < 0 ? 0 : int(maxS);
  QOR_Assert(nstrips_i > 0);
  return nstrips_i;
}

}  // namespace qor
