/*
 * Sends each log line to the installed capture function or, when there is none, to stderr, holding
 * one mutex throughout so that lines and changes of capture do not interleave.
 */
#include "platform/android_log.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex captureMutex;
android_log_capture_fn captureFn = nullptr;
void* captureUser = nullptr;

char priorityLetter(int prio) {
  static const char letters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? letters[prio] : '?';
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  if (!tag) tag = "";
  if (!text) text = "";
  std::lock_guard<std::mutex> lock(captureMutex);
  // The callback runs under the lock, so it must not log or change the capture itself.
  if (captureFn) {
    captureFn(captureUser, prio, tag, text);
    return 1;
  }
  std::fprintf(stderr, "%c %s: %s\n", priorityLetter(prio), tag, text);
  return 1;
}

extern "C" void android_log_set_capture(android_log_capture_fn fn, void* user) {
  std::lock_guard<std::mutex> lock(captureMutex);
  captureFn = fn;
  captureUser = user;
}
