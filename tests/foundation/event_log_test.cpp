/*
 * Tests WriteEventLog, which appends one bracketed, timestamped line either to the program's daily
 * log or to a path the caller gives. The fixture pins the time zone to UTC and installs a fixed
 * clock, so each stamp and daily file name follow from clock.now, and a recording message box
 * captures the error boxes a failed write shows. The tests cover the line format, the midnight
 * split, folder creation, a file held open elsewhere, repeated failures and writes from many
 * threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "EventLog.h"
#include "TestSupport.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fake_msgbox.h"
#include "platform/fs.h"
#include "platform/msgbox.h"

namespace {

// Returns whatever the test stored in now, so timestamps change only when a test moves it.
class FixedClock : public platform::Clock {
 public:
  std::time_t Now() override { return now; }
  std::time_t now = 0;
};

class EventLogTest : public ::testing::Test {
 protected:
  // The time zone is forced to UTC before the clock is set so the fixed time formats the same way
  // on every machine.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock.now = 1710495005;  // 2024-03-15 09:30:05 UTC
    platform::SetClock(&clock);
    platform::SetUiThread();
  }
  // Removing the clock keeps later tests from reading this fixture's time after the fixture is
  // gone.
  void TearDown() override { platform::SetClock(nullptr); }
  std::string Daily(const char* date) { return testsupport::ReadFile(program.Native(std::string("log/") + date + "_event.log")); }

  testsupport::ProgramFolder program;
  FixedClock clock;
  platform::fake::RecordingMessageBox boxes;
};

TEST_F(EventLogTest, LinesGoToTheDailyFileInTextMode) {
  EXPECT_TRUE(WriteEventLog("", "App Event", "App started"));
  // The text is written as given, so the percent signs are never treated as format directives.
  EXPECT_TRUE(WriteEventLog("", "NW Event", "100% done %s %d"));
  // An empty event name leaves an empty bracket label, and the embedded newline becomes CRLF like
  // the line end.
  EXPECT_TRUE(WriteEventLog("", "", "two\nlines"));
  EXPECT_EQ(Daily("20240315"),
            "[App Event (2024-03-15 09:30:05)] App started\r\n"
            "[NW Event (2024-03-15 09:30:05)] 100% done %s %d\r\n"
            "[ (2024-03-15 09:30:05)] two\r\nlines\r\n");
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(EventLogTest, MidnightSplitsTheLinesIntoTwoDailyFiles) {
  clock.now = 1710547199;  // 2024-03-15 23:59:59
  WriteEventLog("", "App Event", "before");
  // One second later falls on the next day in UTC, so the second line opens a new daily file.
  clock.now += 1;
  WriteEventLog("", "App Event", "after");
  EXPECT_EQ(Daily("20240315"), "[App Event (2024-03-15 23:59:59)] before\r\n");
  EXPECT_EQ(Daily("20240316"), "[App Event (2024-03-16 00:00:00)] after\r\n");
}

TEST_F(EventLogTest, CallerNamedFileWithBothSeparatorsCreatesItsFolders) {
  // The path mixes slashes and backslashes; every missing folder on it is created, and the daily
  // log is not written.
  const std::string path = program.Ansi() + "/exam_data\\P1/S1\\log/vwr_log.txt";
  const std::string korean = platform::Utf8ToAnsi("수험자 프로그램 종료");
  EXPECT_TRUE(WriteEventLog(path, "App Event", korean));
  EXPECT_EQ(testsupport::ReadFile(program.Native("exam_data/P1/S1/log/vwr_log.txt")),
            "[App Event (2024-03-15 09:30:05)] " + korean + "\r\n");
  EXPECT_FALSE(testsupport::Exists(program.Native("log/20240315_event.log")));
}

TEST_F(EventLogTest, AFileHeldByAnotherProgramLosesTheLineWithAnErrorBox) {
  WriteEventLog("", "App Event", "first");
  platform::fs::File holder;
  ASSERT_TRUE(holder.Open(program.Ansi("log\\20240315_event.log"), platform::fs::File::kRead,
                          platform::fs::File::kShareRead, platform::fs::File::kOpenExisting));
  // The holder shares only reading, so opening the log for writing fails with a sharing violation
  // and the line is dropped.
  EXPECT_FALSE(WriteEventLog("", "App Event", "lost"));
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, platform::Utf8ToAnsi("로그 파일 오류"));
  EXPECT_EQ(shown[0].text, platform::FormatSystemMessage(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(shown[0].type & platform::MB_ICONMASK, platform::MB_ICONERROR);
  holder.Close();
  EXPECT_TRUE(WriteEventLog("", "App Event", "again"));
  EXPECT_EQ(Daily("20240315"),
            "[App Event (2024-03-15 09:30:05)] first\r\n[App Event (2024-03-15 09:30:05)] again\r\n");
}

// A log that cannot be written fails at every line, the link's thread's
// too: one box tells of it, which nothing waits for, until a line is
// written again; the next failure is news again.
TEST_F(EventLogTest, ALogThatKeepsFailingShowsOneBoxUntilALineIsWrittenAgain) {
  WriteEventLog("", "App Event", "first");
  const auto hold = [&](platform::fs::File& holder) {
    return holder.Open(program.Ansi("log\\20240315_event.log"), platform::fs::File::kRead,
                       platform::fs::File::kShareRead, platform::fs::File::kOpenExisting);
  };
  {
    platform::fs::File holder;
    ASSERT_TRUE(hold(holder));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(WriteEventLog("", "App Event", "lost"));
    std::thread([] { EXPECT_FALSE(WriteEventLog("", "NW Event", "lost too")); }).join();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_FALSE(boxes.Boxes()[0].waited);
    EXPECT_EQ(boxes.Boxes()[0].caption, platform::Utf8ToAnsi("로그 파일 오류"));
  }
  EXPECT_TRUE(WriteEventLog("", "App Event", "again"));
  platform::fs::File holder;
  ASSERT_TRUE(hold(holder));
  EXPECT_FALSE(WriteEventLog("", "App Event", "lost again"));
  EXPECT_EQ(boxes.Count(), 2u);
}

TEST_F(EventLogTest, LinesFromManyThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) WriteEventLog("", "NW Event", std::string(100, static_cast<char>('a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = Daily("20240315");
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size(); ++lines) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // Each line starts with a 33-character prefix, the 11 of "[NW Event (", the 19 of the
    // timestamp and the 3 of ")] ", and the rest must be one thread's 100 identical letters.
    const std::string body = text.substr(start + 33, end - start - 33);
    EXPECT_EQ(body, std::string(100, body[0]));
    start = end + 2;
  }
  // Four threads of fifty lines each give 200 whole lines.
  EXPECT_EQ(lines, 200u);
}

}  // namespace
