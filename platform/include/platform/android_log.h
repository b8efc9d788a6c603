/* The Android log entry point. Off Android it is our own stand-in: each line goes to stderr as
   "priority tag: text", or to a capture function that tests install. */
#ifndef PLATFORM_ANDROID_LOG_H
#define PLATFORM_ANDROID_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT = 1,
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
  ANDROID_LOG_SILENT = 8
};

int __android_log_write(int prio, const char* tag, const char* text);

/* Receives every line instead of stderr while installed; null restores stderr. */
typedef void (*android_log_capture_fn)(void* user, int prio, const char* tag, const char* text);
void android_log_set_capture(android_log_capture_fn fn, void* user);

#ifdef __cplusplus
}
#endif

#endif
