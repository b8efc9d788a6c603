/*
 * Checks where log lines go, to a capture function or to stderr, and that the platform records
 * keep their sizes and offsets.
 */
#include <gtest/gtest.h>

#include "platform/android_log.h"
#include "platform/mtypes.h"
#include "quv/test/log_capture.hpp"

TEST(AndroidLog, CaptureReceivesPriorityTagAndText) {
  qortest::LogCapture cap;
  __android_log_write(ANDROID_LOG_ERROR, "qor", "hello");
  __android_log_write(ANDROID_LOG_DEBUG, "LM", "x");
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].prio, 6);
  EXPECT_EQ(lines[0].tag, "qor");
  EXPECT_EQ(lines[0].text, "hello");
  EXPECT_EQ(lines[1].prio, 3);
  EXPECT_EQ(lines[1].tag, "LM");
}

TEST(AndroidLog, StderrLineFormat) {
  testing::internal::CaptureStderr();
  __android_log_write(ANDROID_LOG_ERROR, "qor", "text");
  // A null tag and text count as empty strings, hence "W : ".
  __android_log_write(ANDROID_LOG_WARN, nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "E qor: text\nW : \n");
}

TEST(PlatformRecords, Layout) {
  EXPECT_EQ(sizeof(MQUAD), 32u);
  EXPECT_EQ(offsetof(MQUAD, x3), 24u);
  // With 4-byte pointers, three scalars and four planes take 12 + 16 = 28 bytes before pitches.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(TLVLOFFSCREEN), 44u);
    EXPECT_EQ(offsetof(TLVLOFFSCREEN, pitches), 28u);
  }
}
