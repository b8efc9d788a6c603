// Records every line that reaches the Android log while in scope.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/android_log.h"

namespace qortest {

struct LogLine {
  int prio;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() { android_log_set_capture(&LogCapture::receive, this); }
  // Clears the hook instead of restoring an earlier one, so captures should not be nested.
  ~LogCapture() { android_log_set_capture(nullptr, nullptr); }
  // The hook holds this object's address, so a copy would never receive lines.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    // Loops over the snapshot lines() returns; taking mutex_ here as well would deadlock, since it
    // is not recursive.
    for (const LogLine& l : lines()) out.push_back(l.text);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static void receive(void* user, int prio, const char* tag, const char* text) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Copies tag and text into strings, so the caller's buffers may be reused afterwards.
    self->lines_.push_back({prio, tag, text});
  }
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace qortest
