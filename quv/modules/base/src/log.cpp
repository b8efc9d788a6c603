/*
 * Formats text and hands it to Android's log through one constant sink. Text too long for the
 * buffer is cut by log and vlog, whereas format stops the process.
 */
#include "quv/base/log.hpp"

#include <cstdio>

#include "platform/android_log.h"
#include "quv/base/error.hpp"

namespace qor {

namespace {

const int kAndroidPriority[7] = {ANDROID_LOG_UNKNOWN, ANDROID_LOG_VERBOSE, ANDROID_LOG_DEBUG, ANDROID_LOG_INFO,
                                 ANDROID_LOG_WARN,    ANDROID_LOG_ERROR,   ANDROID_LOG_FATAL};

struct Sink {
  LogSink fn;
  void* user;
};
const Sink logSink = {&androidLogSink, nullptr};

}  // namespace

void androidLogSink(int level, const char* tag, const char* text, void*) {
  // A level outside 0 to 6 gets the unknown priority instead of reading past the table.
  int prio = (level >= 0 && level < 7) ? kAndroidPriority[level] : ANDROID_LOG_UNKNOWN;
  __android_log_write(prio, tag, text);
}

void vlog(int level, const char* tag, const char* fmt, va_list args) {
  char buf[STR_BUFSZ];
  std::vsnprintf(buf, sizeof(buf), fmt, args);
  logSink.fn(level, tag, buf, logSink.user);
}

void log(int level, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vlog(level, tag, fmt, args);
  va_end(args);
}

std::string format(const char* fmt, ...) {
  std::string buf(STR_BUFSZ, '\0');
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(&buf[0], buf.size() + 1, fmt, args);
  va_end(args);
  // n counts the full text, so 1023 characters pass and 1024 do not. The addValue call comes back
  // into format, but with a short number, so the recursion ends there.
  if (!(n < STR_BUFSZ)) {
    assertFailed(AssertInfo("n < STR_BUFSZ", "std::string qor::format(const char*, ...)", __FILE__, __LINE__)
                     .addValue("n", n));
  }
  buf.resize(n < 0 ? 0 : n);
  return buf;
}

}  // namespace qor
