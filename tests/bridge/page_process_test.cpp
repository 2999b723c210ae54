// The process that runs the page ends under the view (killed here with
// SIGKILL, as a crash would end it): the view logs it and loads the page
// again, which answers page calls as before; when it ends again shortly
// after, the viewer says so in a box and ends as at a normal exit. A page
// call made at any moment of the end, also before the browser has told of
// it, reaches the page loaded again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BrowserHarness.h"
#include "ChildView.h"
#include "HtmlCommand.h"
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

// Kills (SIGKILL) every web process that this test process started; how
// many it killed. They are dead when it returns.
int KillOwnWebProcesses() { return bridgetest::KillOwnProcesses("WebKitWebProces"); }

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

  // The viewer's own lines of the event log (the page's answers left out).
  std::string ViewerErrors() const {
    std::string lines;
    std::istringstream log(EventLog());
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("[App Error", 0) == 0) lines += line + "\n";
    }
    return lines;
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

// The proctor's commands reach the page as page calls run from the view's
// message (as the link queues them). One made while the page's process is
// dying or dead, before the browser has told the view of it, and its link
// already closed or not yet read as closed, waits for the page loaded again
// and reaches it, in the order made.
TEST_F(PageProcess, ACallMadeAsThePagesProcessDiesReachesThePageLoadedAgain) {
  struct Moment {
    const char* name;
    bool waitForTheEnd;    // the process is dead before the call, else it is still dying
    bool readTheLinkEnd;   // the viewer has read its link's end (and maybe heard of the process's)
  };
  const Moment moments[] = {
      {"dying", false, false},
      {"dead, its link's end not yet read", true, false},
      {"dead, its link's end read", true, true},
  };
  const HWND hwnd = view->GetSafeHwnd();
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    host.calls.clear();
    const std::string first = std::string(m.name) + " 1";
    const std::string second = std::string(m.name) + " 2";
    if (m.waitForTheEnd) {
      ASSERT_GE(KillOwnWebProcesses(), 1);
    } else {
      ASSERT_GE(bridgetest::SignalOwnProcesses("WebKitWebProces", SIGKILL), 1);
    }
    if (m.readTheLinkEnd) {
      ASSERT_TRUE(PumpUntil([&] { return !control->HasDocument(); }));
    }
    g_commandQueue.Push(new CJavascriptCommand(view.get(), "answer", {first}), hwnd);
    g_commandQueue.Push(new CJavascriptCommand(view.get(), "answer", {second}), hwnd);
    view->OnHtmlCommand(0, 0);
    view->OnHtmlCommand(0, 0);
    ASSERT_TRUE(PumpUntil([&] { return host.Logged("loaded").size() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return !host.Logged("answer").empty() && host.Logged("answer").back() == second; }))
        << ViewerErrors();
    const auto answers = host.Logged("answer");
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(answers.end() - 2, answers.end()), (std::vector<std::string>{first, second}));
    EXPECT_EQ(ViewerErrors().find("was dropped"), std::string::npos) << ViewerErrors();
    // The next end is long after this one: the page is loaded again.
    clock.Advance(CPageProcessWatch::kShortTimeSeconds);
  }
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(exits, 0);
}

// The proctor's packets keep coming (one every few milliseconds) while the
// page's process is killed: every one reaches the page, in the order sent.
// Only the call that the page was running as its process died may reach it
// twice (the page loaded again never saw it).
TEST_F(PageProcess, PageCallsStreamingThroughAKillAllArriveInOrder) {
  const HWND hwnd = view->GetSafeHwnd();
  std::vector<std::string> sent;
  int afterTheReload = 0;
  bool killed = false;
  for (int i = 1; afterTheReload < 100 && i < 100000; ++i) {
    sent.push_back(std::to_string(i));
    g_commandQueue.Push(new CJavascriptCommand(view.get(), "answer", {sent.back()}), hwnd);
    PumpUntil([] { return false; }, std::chrono::milliseconds(3));
    if (i == 100) {
      ASSERT_GE(bridgetest::SignalOwnProcesses("WebKitWebProces", SIGKILL), 1);
      killed = true;
    }
    if (killed && host.Logged("loaded").size() == 2) ++afterTheReload;
  }
  ASSERT_EQ(host.Logged("loaded").size(), 2u) << ViewerErrors();
  ASSERT_TRUE(PumpUntil([&] { return !host.Logged("answer").empty() && host.Logged("answer").back() == sent.back(); }))
      << ViewerErrors();
  std::vector<std::string> arrived = host.Logged("answer");
  arrived.erase(std::unique(arrived.begin(), arrived.end()), arrived.end());
  EXPECT_EQ(arrived, sent) << ViewerErrors();
  EXPECT_LE(host.Logged("answer").size(), sent.size() + 1);
  EXPECT_EQ(ViewerErrors().find("was dropped"), std::string::npos) << ViewerErrors();
}

}  // namespace
