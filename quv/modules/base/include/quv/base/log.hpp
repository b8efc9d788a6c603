// Diagnostic output: every line goes through one fixed sink, the Android log.
#pragma once

#include <cstdarg>
#include <string>

namespace qor {

enum LogLevel {
  LOG_UNKNOWN = 0,
  LOG_VERBOSE = 1,
  LOG_DEBUG = 2,
  LOG_INFO = 3,
  LOG_WARN = 4,
  LOG_ERROR = 5,
  LOG_FATAL = 6
};

typedef void (*LogSink)(int level, const char* tag, const char* text, void* user);

void androidLogSink(int level, const char* tag, const char* text, void* user);

void log(int level, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void vlog(int level, const char* tag, const char* fmt, va_list args);

// printf-style formatting into a string (system allocator); a result of 1024 characters or more
// is a broken invariant.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qor
