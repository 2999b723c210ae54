// The process that runs the page ends under the view (killed here with
// SIGKILL, as a crash would end it): the view logs it and loads the page
// again, which answers page calls as before; when it ends again shortly
// after, the viewer says so in a box and ends as at a normal exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "BrowserHarness.h"
#include "ChildView.h"
#include "platform/clock.h"
#include "platform/fake_msgbox.h"
#include "platform/msgbox.h"
#include "platform/window.h"

using bridgetest::FixturePage;
using bridgetest::PumpUntil;

namespace {

class ClockAt : public platform::Clock {
 public:
  explicit ClockAt(std::time_t now) : now_(now) { platform::SetClock(this); }
  ~ClockAt() override { platform::SetClock(nullptr); }
  std::time_t Now() override { return now_; }
  void Advance(std::time_t seconds) { now_ += seconds; }

 private:
  std::time_t now_;
};

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  auto close = text.rfind(')');
  int ppid = 0;
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %*c %d", &ppid) != 1) return 0;
  return ppid;
}

// Kills (SIGKILL) every web process that this test process started; how
// many it killed.
int KillOwnWebProcesses() {
  int killed = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("WebKitWebProces", 0) != 0) continue;
    bool ours = false;
    for (pid_t p = pid; p > 1 && !ours;) {
      p = ParentOf(p);
      ours = p == ::getpid();
    }
    if (ours && ::kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

class PageProcess : public bridgetest::ViewOverBrowserTest {
 protected:
  void SetUp() override {
    ViewOverBrowserTest::SetUp();
    exitWindow = platform::CreateWindow(nullptr, "ExitRecorder", "",
                                        [this](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
                                          if (message == WM_COMMAND && (wParam & 0xFFFF) == ID_APP_EXIT) ++exits;
                                          return 0;
                                        });
    view->SetExitWindow(exitWindow);
    // A page that reports each time it is loaded, and a function to call.
    ASSERT_TRUE(harness->LoadAndWait(harness->WritePage(
        "exam.html", FixturePage("report('loaded', location.pathname);\n"
                                 "function answer(text) { report('answer', text); }"))));
    ASSERT_EQ(host.Logged("loaded").size(), 1u);
  }
  void TearDown() override {
    ViewOverBrowserTest::TearDown();
    if (exitWindow) platform::DestroyWindow(exitWindow);
  }

  std::string EventLog() const {
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(harness->Folder().Native("log")))
      log += testsupport::ReadFile(entry.path().string());
    return log;
  }

  // Kills the page's process and waits until the page is loaded again.
  void KillAndSeeTheReload(std::size_t loads) {
    ASSERT_GE(KillOwnWebProcesses(), 1);
    ASSERT_TRUE(PumpUntil([&] { return host.Logged("loaded").size() == loads; }));
    // A call made while the page loads again waits for it.
    ASSERT_TRUE(PumpUntil([&] { return view->CallScriptFunction("answer", {std::to_string(loads)}) != FALSE; }));
    EXPECT_TRUE(PumpUntil([&] {
      return !host.Logged("answer").empty() && host.Logged("answer").back() == std::to_string(loads);
    }));
  }

  ClockAt clock{1'800'000'000};
  platform::fake::RecordingMessageBox boxes;
  HWND exitWindow = nullptr;
  int exits = 0;
};

TEST_F(PageProcess, AKilledPageIsLoadedAgainAndEndsTheViewerWhenItDiesAgainShortlyAfter) {
  KillAndSeeTheReload(2);
  EXPECT_NE(EventLog().find("[App Error ("), std::string::npos) << EventLog();
  EXPECT_NE(EventLog().find("The page's process ended (it crashed or was killed): the page is loaded again"),
            std::string::npos)
      << EventLog();
  EXPECT_EQ(boxes.Count(), 0u);

  // Long enough after the last end: loaded again.
  clock.Advance(CPageProcessWatch::kShortTimeSeconds);
  KillAndSeeTheReload(3);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(exits, 0);

  // Again shortly after: the box, and the viewer ends as at a normal exit.
  clock.Advance(CPageProcessWatch::kShortTimeSeconds - 1);
  ASSERT_GE(KillOwnWebProcesses(), 1);
  ASSERT_TRUE(PumpUntil([&] { return exits > 0; }));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].type & 0xF0u, static_cast<unsigned>(platform::MB_ICONERROR));
  EXPECT_EQ(host.Logged("loaded").size(), 3u);
  EXPECT_NE(EventLog().find("again shortly after the last time: the viewer ends"), std::string::npos) << EventLog();
}

}  // namespace
