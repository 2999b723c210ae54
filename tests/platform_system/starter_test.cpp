/*
 * Tests how the platform layer starts processes on Linux. SplitCommandLine turns a Windows-style
 * parameter string into an argument list. StartProcess runs a file with those arguments in a given
 * folder, detached from the caller, and reports failures through platform::GetLastError as Windows
 * error codes. ReportingProgram writes a shell script that records how it was started into report
 * files, and the tests poll until those files appear. While it is in scope, a
 * RecordingProcessStarter records calls instead of starting anything and can be told to fail.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fake_process.h"
#include "platform/process.h"

namespace {

using platform::SplitCommandLine;
using platform::StartProcess;
using Args = std::vector<std::string>;

template <typename Condition>
bool Eventually(Condition condition) {
  // Polls every 10 ms, up to 1000 times (about ten seconds), then checks once more; a detached
  // start gives the test nothing to wait on directly.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

struct SplitCase {
  const char* parameters;
  Args arguments;
};

// Backslashes are literal unless they run into a quote. Before a quote, 2n backslashes give n
// backslashes and the quote opens or closes a quoted part, while 2n+1 give n backslashes and a
// literal quote: a, three backslashes, a quote, b yields a, one backslash, a quote, b. Inside
// quotes a doubled quote gives one literal quote and stays quoted, an unclosed quote runs to the
// end, and a bare pair of quotes is one empty argument.
TEST(SplitCommandLine, FollowsTheWindowsRuntimeRules) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t ", {}},
      {"/SILENT", {"/SILENT"}},
      // A URL with a blank is two arguments; quotes keep it one.
      {"http://127.0.0.1/setup 1.exe", {"http://127.0.0.1/setup", "1.exe"}},
      {"\"http://127.0.0.1/setup 1.exe\"", {"http://127.0.0.1/setup 1.exe"}},
      {"  a\t\tb  ", {"a", "b"}},
      {"\"a b c\" d e", {"a b c", "d", "e"}},
      {"\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
      {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
      {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
      {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
      {"a\"b\"\" c d", {"ab\" c d"}},
      {"\"\"", {""}},
      {"\"\" x", {"", "x"}},
      {"C:\\Program Files\\x", {"C:\\Program", "Files\\x"}},
      {"trailing\\", {"trailing\\"}},
      {"\"open", {"open"}},
      {"\xEC\x8B\x9C\xED\x97\x98 \"\xEA\xB0\x90 \xEB\x8F\x85\"", {"\xEC\x8B\x9C\xED\x97\x98", "\xEA\xB0\x90 \xEB\x8F\x85"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.parameters), c.arguments) << c.parameters;
  }
}

// A program that writes what it was started with into report files of the
// folder given: its arguments (one per line), current folder, parent,
// session, and whether a descriptor number is open in it.
class ReportingProgram {
 public:
  // The script writes the arguments to a temporary file and renames it only as its last step, so
  // once args exists every other report is already complete; the owner gets the rights to run it.
  ReportingProgram(const testsupport::TempDir& dir, const std::string& utf8Name)
      : reports_(dir.Native("reports")), path_(dir.Native(utf8Name)) {
    std::filesystem::create_directories(reports_);
    testsupport::WriteFile(path_,
                           "#!/bin/sh\n"
                           "r=" + testsupport::Q(reports_) +
                               "\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$r/args.tmp\"\n"
                               "pwd -P > \"$r/cwd\"\n"
                               "echo $PPID > \"$r/ppid\"\n"
                               "cut -d' ' -f6 /proc/$$/stat > \"$r/sid\"; echo $$ > \"$r/pid\"\n"
                               "for fd in 3 4 5 6 7 8 9 10 11 12; do [ -e /proc/$$/fd/$fd ] && echo $fd; done > \"$r/fds\"\n"
                               "mv \"$r/args.tmp\" \"$r/args\"\n");
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  const std::string& Path() const { return path_; }
  // True only after the script's final mv, so it marks all reports as written.
  bool Reported() const { return testsupport::Exists(reports_ + "/args"); }
  // Drops the trailing newlines that echo, cut and pwd add.
  std::string Report(const std::string& name) const {
    std::string text = testsupport::ReadFile(reports_ + "/" + name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // One argument per line, so an empty argument comes back as an empty line and is kept in the
  // list.
  Args Arguments() const {
    Args args;
    std::istringstream in(testsupport::ReadFile(reports_ + "/args"));
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

 private:
  std::string reports_;
  std::string path_;
};

TEST(ProcessStarter, StartsDetachedWithSplitArgumentsAndTheFolderGiven) {
  testsupport::TempDir dir;
  const ReportingProgram program(dir, "업데이트 도구");
  std::filesystem::create_directories(dir.Native("작업"));
  // A descriptor of the caller that the program must not inherit.
  const int held = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(held, 3);

  const std::string file = platform::Utf8ToAnsi(program.Path());
  // The bare pair of quotes becomes an empty argument and the quoted c d stays one argument; the
  // text is converted to ANSI, the form callers pass.
  const std::string parameters = platform::Utf8ToAnsi("http://127.0.0.1/a b \"c d\" \"\" 시험");
  const std::string folder = dir.Ansi("작업");
  ASSERT_TRUE(StartProcess(file, parameters, folder)) << platform::GetLastError();

  ASSERT_TRUE(Eventually([&] { return program.Reported(); }));
  EXPECT_EQ(program.Arguments(), (Args{"http://127.0.0.1/a", "b", "c d", "", "시험"}));
  // pwd -P resolves links, so the expected folder is canonicalized too.
  EXPECT_EQ(program.Report("cwd"), std::filesystem::canonical(dir.Native("작업")).string());
  // A parent other than the test and a session led by the program itself show that it was started
  // detached.
  EXPECT_NE(program.Report("ppid"), std::to_string(getpid()));
  EXPECT_EQ(program.Report("sid"), program.Report("pid"));
  EXPECT_EQ(program.Report("fds").find(std::to_string(held)), std::string::npos) << program.Report("fds");
  ::close(held);

  // Nothing of the start is left for the caller to reap.
  errno = 0;
  // ECHILD means the test has no child left at all, not even an exited one waiting to be reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessStarter, EmptyParametersAndFolderGiveNoArgumentsAndTheCallersFolder) {
  testsupport::TempDir dir;
  const ReportingProgram program(dir, "prog");
  // Backslashes separate as well; the text ends at its first zero byte.
  const std::string file = dir.Ansi("prog") + std::string("\0ignored", 8);
  ASSERT_TRUE(StartProcess(file, "", ""));
  ASSERT_TRUE(Eventually([&] { return program.Reported(); }));
  EXPECT_EQ(program.Arguments(), Args{});
  // The program inherits the test's own current folder.
  EXPECT_EQ(program.Report("cwd"), std::filesystem::current_path().string());
}

TEST(ProcessStarter, BareNameIsLookedUpInPath) {
  testsupport::TempDir dir;
  const ReportingProgram program(dir, "examora-probe");
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  // The temporary folder goes first in PATH, and PATH is restored before any assertion so a
  // failure cannot leave it changed.
  setenv("PATH", (dir.Native() + ":" + saved).c_str(), 1);
  const bool started = StartProcess("examora-probe", "-s -t 00", "");
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started);
  ASSERT_TRUE(Eventually([&] { return program.Reported(); }));
  EXPECT_EQ(program.Arguments(), (Args{"-s", "-t", "00"}));
}

TEST(ProcessStarter, FailuresGiveTheShellsErrorCodes) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Native("plain.txt"), "not a program\n");
  const ReportingProgram program(dir, "prog");
  // Empty, missing and unfound names give ERROR_FILE_NOT_FOUND; a file without execute rights, or
  // a folder, gives ERROR_ACCESS_DENIED; a missing working folder gives ERROR_DIRECTORY even for a
  // runnable program.
  struct Case {
    std::string file;
    std::string folder;
    DWORD error;
  } const cases[] = {
      {"", "", ERROR_FILE_NOT_FOUND},
      {dir.Ansi("missing"), "", ERROR_FILE_NOT_FOUND},
      {"examora-no-such-program-anywhere", "", ERROR_FILE_NOT_FOUND},
      {dir.Ansi("plain.txt"), "", ERROR_ACCESS_DENIED},
      {dir.Ansi(), "", ERROR_ACCESS_DENIED},
      {dir.Ansi("prog"), dir.Ansi("no-such-folder"), ERROR_DIRECTORY},
  };
  // Clearing the error first makes sure each code comes from this call and not from the case
  // before.
  for (const Case& c : cases) {
    platform::SetLastError(0);
    EXPECT_FALSE(StartProcess(c.file, "", c.folder)) << c.file;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.file;
  }
  // The bad-folder case never ran the program.
  EXPECT_FALSE(program.Reported());
}

TEST(ProcessStarter, RecorderTakesThePlaceOfTheSystemStarterAndPutsItBack) {
  testsupport::TempDir dir;
  const ReportingProgram program(dir, "prog");
  {
    // While the recorder lives, StartProcess records each call and the program is not run, as the
    // later check shows.
    platform::fake::RecordingProcessStarter recorder;
    EXPECT_TRUE(StartProcess(dir.Ansi("prog"), "\"a b\" c", "C:\\work"));
    // From here on calls fail with this code but are still recorded, as the second entry shows.
    recorder.FailWith(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(StartProcess("\\downloader", "", ""));
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
    const auto started = recorder.Started();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], (platform::fake::StartedProcess{dir.Ansi("prog"), "\"a b\" c", "C:\\work"}));
    // Arguments gives the recorded parameter text split into its argument list.
    EXPECT_EQ(started[0].Arguments(), (Args{"a b", "c"}));
    EXPECT_EQ(started[1].file, "\\downloader");
  }
  // Waits a moment so that a start which had slipped past the recorder would have reported by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(program.Reported());
  // The system's starter is back.
  ASSERT_TRUE(StartProcess(dir.Ansi("prog"), "x", ""));
  // The system starter runs the program again.
  EXPECT_TRUE(Eventually([&] { return program.Reported(); }));
}

}  // namespace
