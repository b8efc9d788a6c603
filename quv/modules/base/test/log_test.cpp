/*
 * Checks that log levels become Android priorities, that log cuts long text, and that format stops
 * the process instead of cutting.
 */
#include <gtest/gtest.h>

#include <string>

#include "quv/base/log.hpp"
#include "quv/test/log_capture.hpp"

TEST(Log, LevelsMapToAndroidPriorities) {
  qortest::LogCapture cap;
  const int expected[7] = {0, 2, 3, 4, 5, 6, 7};
  for (int level = 0; level < 7; ++level) qor::log(level, "qor", "l%d", level);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 7u);
  for (int level = 0; level < 7; ++level) {
    EXPECT_EQ(lines[level].prio, expected[level]) << level;
    EXPECT_EQ(lines[level].text, "l" + std::to_string(level));
  }
}

TEST(Log, LongTextIsCutAt1023) {
  qortest::LogCapture cap;
  std::string text(1500, 'x');
  // Marks the last character that is kept, so a cut one place too early would be noticed.
  text[1022] = 'y';
  qor::log(qor::LOG_DEBUG, "LM", "%s", text.c_str());
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, text.substr(0, 1023));
  EXPECT_EQ(lines[0].tag, "LM");
}

TEST(Format, Basics) {
  EXPECT_EQ(qor::format("%d", -5), "-5");
  std::string s(1023, 'q');
  EXPECT_EQ(qor::format("%s", s.c_str()), s);
  EXPECT_EQ(qor::format(""), "");
}

TEST(FormatDeathTest, TooLongStops) {
  // One more than the 1023 characters accepted above, so n equals STR_BUFSZ and the check fails.
  std::string s(1024, 'q');
  EXPECT_DEATH(qor::format("%s", s.c_str()), "n < STR_BUFSZ");
}
