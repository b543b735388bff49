/*
 * Tests the process logger: WriteLogLine hands each line to the callback installed by SetLogSink,
 * and with no callback it writes the line to standard error with a newline added. The fixture's
 * Capture collects delivered lines in lines_, and its destructor installs an empty sink so
 * standard error comes back for later tests. The cases check byte-for-byte delivery, switching
 * between sink and standard error, and whole lines from concurrent writers. The capturing lambda
 * appends to lines_ without a lock, so the threaded test relies on WriteLogLine never calling the
 * sink from two threads at once.
 */
#include "common/logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nimbo::common {
namespace {

// Takes the process sink for one test and gives standard error back after.
class LoggerTest : public ::testing::Test {
 protected:
  void Capture() {
    // Each string_view is copied into an owned string, because the view is only read during the
    // call.
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The lambda holds this, so the sink is cleared here before the fixture's lines_ goes away.
  ~LoggerTest() override { SetLogSink({}); }

  std::vector<std::string> lines_;
};

TEST_F(LoggerTest, TheSinkGetsEachLineByteForByte) {
  struct Case {
    const char* what;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"plain", "MivexEqualizer : the configuration file is missing"},
      {"empty", ""},
      {"Korean", "nimbo : \xEC\x82\xAC\xEC\x9A\xB4\xEB\x93\x9C \xEB\xB6\x80\xEC\x8A\xA4\xED\x8A\xB8"},
      {"embedded NUL kept", std::string("a\0b", 3)},
      {"trailing line end kept", "line\n"},
  };
  Capture();
  for (const Case& c : cases) WriteLogLine(c.line);
  ASSERT_EQ(lines_.size(), cases.size());
  // The what label names the failing case, since lines like the empty one or the one with a NUL
  // print poorly.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines_[i], cases[i].line) << cases[i].what;
}

TEST_F(LoggerTest, WithoutASinkALineGoesToStandardErrorWithALineEnd) {
  ::testing::internal::CaptureStderr();
  WriteLogLine("first");
  Capture();
  WriteLogLine("to the sink");
  SetLogSink({});  // an empty sink gives standard error back
  WriteLogLine("second");
  // Only the lines written while no sink was set reach standard error, each ending with one
  // newline.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first\nsecond\n");
  EXPECT_EQ(lines_, std::vector<std::string>{"to the sink"});
}

TEST_F(LoggerTest, LinesFromSeveralThreadsArriveWholeAtASinkWithoutALock) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  Capture();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) WriteLogLine("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i));
  }
  std::vector<std::string> got = lines_;
  // Threads interleave in any order, so both lists are sorted first; equal lists mean each of the
  // 2000 lines arrived exactly once and whole.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace nimbo::common
