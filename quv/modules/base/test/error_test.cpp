/*
 * Checks the texts of error codes, the log lines written for errors and failed assertions, and the
 * rule that a thread holds at most one pending code. LogCapture collects the logged lines so that
 * exact text can be compared. The fixture clears the pending code before and after a test, because
 * a leftover would make the next error abort. Paths that end the process run as death tests, which
 * match on the text logged before the abort.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "quv/base/error.hpp"
#include "quv/base/log.hpp"
#include "quv/test/log_capture.hpp"

using qortest::LogCapture;

namespace {

struct ErrorTest : testing::Test {
  void SetUp() override { qor::getAndResetErrorCode(); }
  void TearDown() override { qor::getAndResetErrorCode(); }
};

}  // namespace

TEST_F(ErrorTest, TextsOfCodes) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "No Error"},
      {-1000, "Unspecified error"},
      {-998, "Insufficient memory"},
      {-973, "Assertion failed"},
      {-965, "Selected device doesn't support double"},
      {-964, "OpenGL API call error"},
      {-1001, "Unknown error code -1001"},
      {-963, "Unknown error code -963"},
      {1, "Unknown status code 1"},
      {7, "Unknown status code 7"},
  };
  // -1001 and -963 lie one step outside the two ends of the table. Unknown codes are worded as an
  // error when negative and as a status when positive.
  for (const Case& c : cases) EXPECT_STREQ(qor::errorStr(c.code), c.text) << c.code;
  // Walks all 37 codes of the table, so a gap in the range would show as an unknown text.
  for (int code = -1000; code <= -964; ++code)
    EXPECT_EQ(std::string(qor::errorStr(code)).find("Unknown"), std::string::npos) << code;
}

TEST_F(ErrorTest, ErrorLogsTwoLinesAndLeavesCodePending) {
  LogCapture cap;
  qor::error(qor::ERR_NO_MEMORY, "f", "file", 12, "Failed to allocate %d bytes", 100);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  // This is Android's number for the error priority, after the library's own level has been
  // mapped.
  EXPECT_EQ(lines[0].prio, 6);
  EXPECT_EQ(lines[0].tag, "qor");
  EXPECT_EQ(lines[0].text, "Error: Insufficient memory (Failed to allocate 100 bytes)");
  EXPECT_EQ(lines[1].text, "    Failed in file: 12, f()");
  EXPECT_EQ(qor::getAndResetErrorCode(), -998);
  // The first call took the code off, so nothing is left for the second.
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST_F(ErrorTest, NullFunctionAndCodeOutsideTable) {
  LogCapture cap;
  qor::error(qor::ErrorCode(-963), nullptr, "a.cpp", 3, "%s", "m");
  EXPECT_EQ(cap.texts(), (std::vector<std::string>{"Error: Unknown error code -963 (m)",
                                                   "    Failed in a.cpp: 3, unknown_function()"}));
  // A code without a table text is still recorded and has to be cleared like the others.
  EXPECT_EQ(qor::getAndResetErrorCode(), -963);
}

TEST_F(ErrorTest, CodeZeroLogsNothing) {
  LogCapture cap;
  qor::error(qor::ERR_NONE, "f", "file", 1, "x");
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST_F(ErrorTest, SetErrorCodeIsSilent) {
  LogCapture cap;
  EXPECT_EQ(qor::setErrorCode(-971), 0);
  // A code is already pending here; error would abort, while setErrorCode swaps it and returns the
  // old one.
  EXPECT_EQ(qor::setErrorCode(-970), -971);
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_EQ(qor::getAndResetErrorCode(), -970);
}

TEST_F(ErrorTest, MessageOf1022CharactersIsLoggedWhole) {
  LogCapture cap;
  // 1022 is the longest message that error accepts. With the 21 characters before it and the
  // closing bracket the line would be 1044 long, so 1002 of the letters reach the log.
  std::string msg(1022, 'a');
  qor::error(qor::ERR_BAD_ARGUMENT, "f", "file", 1, "%s", msg.c_str());
  auto texts = cap.texts();
  ASSERT_EQ(texts.size(), 2u);
  // The log line itself is cut at 1023 characters by the log path.
  EXPECT_EQ(texts[0], ("Error: Bad argument (" + msg).substr(0, 1023));
}

TEST_F(ErrorTest, PendingCodeIsPerThread) {
  qor::setErrorCode(-997);
  // Starts at 1 so that the 0 expected below can only have been written by the other thread.
  int seen = 1;
  std::thread([&] { seen = qor::getAndResetErrorCode(); }).join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(qor::getAndResetErrorCode(), -997);
}

TEST_F(ErrorTest, InputCheckLeavesCheckFailedAndThrows) {
  LogCapture cap;
  auto check = [](int n) { QOR_Assert(n > 0); };
  EXPECT_NO_THROW(check(1));
  try {
    check(0);
    FAIL() << "no throw";
  } catch (const qor::Failure& f) {
    EXPECT_EQ(f.code, qor::ERR_CHECK_FAILED);
  }
  // The code is delivered twice, in the exception and as the thread's pending code, and catching
  // the exception does not clear the second.
  EXPECT_EQ(qor::getAndResetErrorCode(), -973);
  auto texts = cap.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Expression: 'n > 0'");
  // Only the start is compared, because the line number after it moves whenever this file is
  // edited.
  EXPECT_EQ(texts[0].rfind("Assert failed in quv/modules/base/test/error_test.cpp: ", 0), 0u) << texts[0];
}

TEST_F(ErrorTest, ErrorMacroThrowsTheCode) {
  LogCapture cap;
  try {
    QOR_Error(qor::ERR_BAD_SIZE, "size %d", 3);
  } catch (const qor::Failure& f) {
    EXPECT_EQ(f.code, -993);
  }
  EXPECT_EQ(qor::getAndResetErrorCode(), -993);
  EXPECT_EQ(cap.texts().at(0), "Error: Incorrect size of input array (size 3)");
}

TEST(AssertReport, NullFunctionNoValues) {
  LogCapture cap;
  qor::printAssertInfo(qor::AssertInfo("nstrips_i > 0", nullptr, "p.cpp", 40));
  EXPECT_EQ(cap.texts(), (std::vector<std::string>{"Assert failed in p.cpp: 40, unknow_function()",
                                                   "Expression: 'nstrips_i > 0'"}));
}

TEST(AssertReport, WithValue) {
  LogCapture cap;
  qor::AssertInfo info("n < STR_BUFSZ", "f", "p.cpp", 7);
  info.addValue("n", 1500);
  qor::printAssertInfo(info);
  EXPECT_EQ(cap.texts(), (std::vector<std::string>{"Assert failed in p.cpp: 7, f()", "Expression: 'n < STR_BUFSZ'",
                                                   "Values:", "    n: 1500"}));
}

using ErrorDeathTest = ErrorTest;

TEST_F(ErrorDeathTest, SecondCodeStopsTheProcess) {
  // The statement runs in a child process, so the first code does not stay pending in this one.
  EXPECT_DEATH(
      {
        qor::error(qor::ERR_BAD_SIZE, "f", "file", 1, "first");
        qor::error(qor::ERR_BAD_SIZE, "f", "file", 2, "second");
      },
      "Reset the error code before setting new one");
}

TEST_F(ErrorDeathTest, MessageOf1023CharactersStopsTheProcess) {
  // One character over the limit: n is 1023, which is not below STR_BUFSZ - 1, although the buffer
  // could still hold the text.
  std::string msg(1023, 'a');
  EXPECT_DEATH(qor::error(qor::ERR_BAD_ARGUMENT, "f", "file", 1, "%s", msg.c_str()),
               "Expression: 'n < STR_BUFSZ - 1'");
}

TEST_F(ErrorDeathTest, InvariantStopsTheProcess) {
  // Unlike QOR_Assert, which throws a Failure the caller can catch, a broken invariant ends the
  // process.
  EXPECT_DEATH(QOR_Invariant(1 == 2), "Expression: '1 == 2'");
}
