// Program control through the view's host methods: ending the program with
// its exit timer and the programs started at the end, the power-off, what the
// pages learn of the program, page switches and the yes/no box.
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ChildView.h"
#include "Config.h"
#include "TestSupport.h"
#include "Utilities.h"
#include "platform/codepage.h"
#include "platform/fake_browser.h"
#include "platform/fake_msgbox.h"
#include "platform/fake_power.h"
#include "platform/fake_process.h"
#include "platform/msgbox.h"
#include "platform/window.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

// A stand-in for the main frame: records the ID_APP_EXIT commands it gets.
class FrameWindow {
 public:
  FrameWindow() {
    hwnd_ = platform::CreateWindow(nullptr, "ExamoraFrame", "Examora",
                                   [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                                     if (message == WM_COMMAND && wParam == ID_APP_EXIT && lParam == 0) {
                                       exits.push_back(Clock::now());
                                     }
                                     return 0;
                                   });
  }
  ~FrameWindow() { platform::DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }
  std::vector<Clock::time_point> exits;

 private:
  HWND hwnd_ = nullptr;
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<platform::FakeBrowserControl>();
    browser = fake.get();
    browser->hasDocument = true;
    browser->DefinePageFunctions();
    view = std::make_unique<CChildView>(std::move(fake));
    ASSERT_TRUE(view->Create(frame.hwnd()));
    savedConfig = *CConfig::GetInstance();
  }
  void TearDown() override {
    view.reset();
    *CConfig::GetInstance() = savedConfig;
  }

  // The close lines of the daily event log (the only log file here).
  int CloseLines() const {
    int count = 0;
    const std::string closeText = platform::Utf8ToAnsi("수험자 프로그램 종료");
    if (!std::filesystem::exists(program.Native("log"))) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(program.Native("log"))) {
      std::istringstream lines(testsupport::ReadFile(entry.path().string()));
      for (std::string line; std::getline(lines, line);) {
        if (line.find("[App Event (") == 0 && line.find(closeText) != std::string::npos) ++count;
      }
    }
    return count;
  }
  std::size_t Unloads() const { return browser->CallsOf("onBeforeUnload()").size(); }
  // Serves the thread's messages until the frame got an exit or the time ends.
  bool WaitForExit(std::chrono::milliseconds timeout = 5s) {
    return platform::WaitServingMessages([&] { return !frame.exits.empty(); }, timeout);
  }

  testsupport::ProgramFolder program;
  FrameWindow frame;
  platform::FakeBrowserControl* browser = nullptr;
  std::unique_ptr<CChildView> view;
  CConfig savedConfig;
};

TEST_F(ControlTest, SecondCloseLogsAndUnloadsAgainAndMovesTheOneExitBack) {
  platform::fake::RecordingProcessStarter starter;
  view->close();
  EXPECT_EQ(CloseLines(), 1);
  EXPECT_EQ(Unloads(), 1u);
  // The unload runs inside the call, before the timer.
  EXPECT_TRUE(frame.exits.empty());

  platform::WaitServingMessages([] { return false; }, 400ms);
  const auto second = Clock::now();
  view->close();
  EXPECT_EQ(CloseLines(), 2);
  EXPECT_EQ(Unloads(), 2u);

  // 800 ms after the first call the second one has moved the exit back.
  platform::WaitServingMessages([&] { return !frame.exits.empty(); }, 550ms);
  EXPECT_TRUE(frame.exits.empty());
  ASSERT_TRUE(WaitForExit());
  EXPECT_GE(frame.exits[0] - second, 790ms);
  // The timer fires once per arming; nothing is started by a plain close.
  platform::WaitServingMessages([] { return false; }, 1000ms);
  EXPECT_EQ(frame.exits.size(), 1u);
  EXPECT_TRUE(starter.Started().empty());
}

TEST_F(ControlTest, UpdateThenUninstallStartBothInOrderAsTheTimerFires) {
  platform::fake::RecordingProcessStarter starter;
  const std::string url = "http://127.0.0.1:8080/setup 2.exe";
  view->updateProgram(url);
  view->unInstall();
  EXPECT_EQ(CloseLines(), 2);
  EXPECT_EQ(Unloads(), 2u);
  EXPECT_TRUE(starter.Started().empty());
  ASSERT_TRUE(WaitForExit());
  const auto started = starter.Started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], (platform::fake::StartedProcess{program.Ansi("downloader"), url, ""}));
  // As the Windows runtime splits it: the blank makes two arguments.
  EXPECT_EQ(started[0].Arguments(), (Args{"http://127.0.0.1:8080/setup", "2.exe"}));
  EXPECT_EQ(started[1], (platform::fake::StartedProcess{program.Ansi("unins000"), "/SILENT", ""}));
  EXPECT_EQ(frame.exits.size(), 1u);
}

TEST_F(ControlTest, UpdateWithAnEmptyUrlStartsTheDownloaderWithoutParameters) {
  platform::fake::RecordingProcessStarter starter;
  // A failed start is not reported: the program ends all the same.
  starter.FailWith(ERROR_FILE_NOT_FOUND);
  view->updateProgram("");
  ASSERT_TRUE(WaitForExit());
  const auto started = starter.Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (platform::fake::StartedProcess{program.Ansi("downloader"), "", ""}));
}

TEST_F(ControlTest, DownloaderInTheProgramFolderIsReallyStartedWithTheUrl) {
  // Our own stand-in for the downloader, in the temporary program folder.
  const std::string report = program.Native("started.txt");
  testsupport::WriteFile(program.Native("downloader"),
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                             testsupport::Q(report + ".tmp") + "\nmv " + testsupport::Q(report + ".tmp") + " " +
                             testsupport::Q(report) + "\n");
  std::filesystem::permissions(program.Native("downloader"), std::filesystem::perms::owner_all);
  view->updateProgram("http://127.0.0.1/a b");
  ASSERT_TRUE(WaitForExit());
  ASSERT_TRUE(platform::WaitServingMessages([&] { return testsupport::Exists(report); }, 10s));
  EXPECT_EQ(testsupport::ReadFile(report), "http://127.0.0.1/a\nb\n");
}

TEST_F(ControlTest, ExitWindowsOnlyAsksForThePowerOff) {
  platform::fake::RecordingPowerControl power;
  platform::fake::RecordingProcessStarter starter;
  view->exitWindows();
  EXPECT_EQ(power.Requests(), 1);
  EXPECT_EQ(CloseLines(), 0);
  EXPECT_FALSE(std::filesystem::exists(program.Native("log")));
  EXPECT_EQ(Unloads(), 0u);
  platform::WaitServingMessages([] { return false; }, 1000ms);
  EXPECT_TRUE(frame.exits.empty());
  EXPECT_TRUE(starter.Started().empty());
}

TEST_F(ControlTest, ExitGoesToTheNamedWindowElseToTheViewItself) {
  FrameWindow other;
  view->SetExitWindow(other.hwnd());
  view->close();
  ASSERT_TRUE(platform::WaitServingMessages([&] { return !other.exits.empty(); }, 5s));
  EXPECT_TRUE(frame.exits.empty());

  // A view without a parent gets the command itself, and ignores it.
  platform::FakeBrowserControl* lone = nullptr;
  auto loneView = testsupport::MakeFakeView(lone);
  loneView->close();
  platform::WaitServingMessages([] { return false; }, 1000ms);
  EXPECT_EQ(lone->CallsOf("onBeforeUnload()").size(), 1u);
  EXPECT_TRUE(platform::IsWindow(loneView->GetSafeHwnd()));
}

TEST_F(ControlTest, AppPathCutsTheConfiguredSource) {
  const std::string folder = GetModulePath();
  struct Case {
    std::string source;
    std::string path;
  } const cases[] = {
      {"html\\index.html", folder + "\\html"},
      {"", folder},
      {"file:///C:/exam/index.html", "file:///C:/exam"},
      {"http://127.0.0.1/exam/index.html", "http://127.0.0.1/exam"},
      {"https://127.0.0.1/index.html", "https://127.0.0.1"},
      // Written with '/' only: the backslash put in front is the last one.
      {"html/index.html", folder},
      // The prefixes are exact letters at the start.
      {"HTTP://127.0.0.1/exam/index.html", folder},
      {"filesystem\\index.html", "filesystem"},
      {"file", "file"},
      {"pages\\sub\\index.html", folder + "\\pages\\sub"},
  };
  for (const Case& c : cases) {
    CConfig::GetInstance()->src = c.source;
    EXPECT_EQ(view->getAppPath(), c.path) << c.source;
  }
  CConfig::GetInstance()->src = "";
  EXPECT_EQ(view->getAppPath(), view->getProgramPath());
  EXPECT_EQ(view->getProgramPath(), program.Ansi());
}

TEST_F(ControlTest, VersionAndConfigurationAreTheProgramsOwn) {
  EXPECT_EQ(view->getProgramVersion(), "2.0.1.0");
  CConfig::GetInstance()->serverAddr = "127.0.0.1";
  CConfig::GetInstance()->seatNo = 7;
  EXPECT_EQ(view->getConfig(), CConfig::GetInstance()->ToJson());
  EXPECT_NE(view->getConfig().find("\"seatNo\":7"), std::string::npos) << view->getConfig();
}

TEST_F(ControlTest, NavigatePathLoadsOneOfTheTwoPagesAndKeepsTheViewsState) {
  struct Case {
    std::string path;
    int page;  // 0: the current page stays
  } const cases[] = {
      {"html/index.html", 20000},
      {"viewer/viewer.html", 20005},
      {"html/index/viewer.html", 20005},
      {"C:\\exam\\html/index.html?x=1", 20000},
      {"Viewer.html", 0},
      {"html\\index.html", 0},
      {"", 0},
      // A lead byte of the code page takes the 'v' after it as its trail.
      {"\x81viewer.html", 0},
      {"\x81\x81viewer.html", 20005},
  };
  view->setSessionData("step", "2");
  view->setLogPath(program.Ansi("pages.log"));
  for (const Case& c : cases) {
    browser->loadedResources.clear();
    view->navigatePath(c.path);
    EXPECT_EQ(browser->loadedResources, c.page ? std::vector<int>{c.page} : std::vector<int>{}) << c.path;
  }
  EXPECT_EQ(view->getSessionData("step"), "2");
  EXPECT_EQ(view->LogPath(), program.Ansi("pages.log"));
  // A path that names no page is written down.
  EXPECT_NE(testsupport::ReadFile(program.Native("pages.log")).find("(Viewer.html)"), std::string::npos);
}

// Page calls made while the view switches pages wait for the new page: they
// reach it once its load has ended, in the order made, with a script among
// them; a load that ends before a newer switch holds nothing back for that
// one; a call held for a page that is not there is logged as dropped.
TEST_F(ControlTest, PageCallsMadeWhileThePageSwitchesReachTheNewPageInOrder) {
  using Call = platform::FakeBrowserControl::Call;
  auto serve = [] { platform::WaitServingMessages([] { return false; }, 50ms); };
  auto calls = [&] {
    std::vector<std::string> made;
    for (const Call& call : browser->Calls()) made.push_back(call.text + (call.args.empty() ? "" : ":" + call.args[0]));
    return made;
  };
  view->setLogPath(program.Ansi("pages.log"));
  browser->loadsEndAtOnce = false;

  view->navigatePath("viewer/viewer.html");
  EXPECT_EQ(view->CallScriptFunction("onPacketReceived", {"start"}), TRUE);
  EXPECT_EQ(view->ExecScript("probe()"), 1);
  EXPECT_EQ(view->CallScriptFunction("onPacketReceived", {"change"}), TRUE);
  serve();
  EXPECT_TRUE(calls().empty()) << "a call reached the page before it had loaded";
  // The old page's load ends, and the view asks for another page before it
  // hears of it: the calls wait for that one.
  browser->EndLoad();
  view->navigatePath("html/index.html");
  serve();
  EXPECT_TRUE(calls().empty());
  browser->EndLoad();
  EXPECT_TRUE(calls().empty()) << "the calls ran inside the browser's notification";
  serve();
  EXPECT_EQ(calls(), (std::vector<std::string>{"onPacketReceived:start", "probe()", "onPacketReceived:change"}));
  // Once the page is there, a call goes at once.
  view->CallScriptFunction("onConnect", {"10.0.0.1"});
  EXPECT_EQ(calls().back(), "onConnect:10.0.0.1");

  // A held call whose page begins another switch: the rest wait for that
  // page too.
  browser->ClearCalls();
  browser->Define("onPacketReceived", [&](const Args& args) {
    if (args.at(0) == "back") view->navigatePath("html/index.html");
    return true;
  });
  view->navigatePath("viewer/viewer.html");
  view->CallScriptFunction("onPacketReceived", {"back"});
  view->CallScriptFunction("onPacketReceived", {"after"});
  browser->EndLoad();
  serve();
  EXPECT_EQ(calls(), (std::vector<std::string>{"onPacketReceived:back"}));
  browser->EndLoad();
  serve();
  EXPECT_EQ(calls(), (std::vector<std::string>{"onPacketReceived:back", "onPacketReceived:after"}));

  // The load ends with no page shown: the held call is logged as dropped.
  browser->ClearCalls();
  view->navigatePath("viewer/viewer.html");
  view->CallScriptFunction("onPacketReceived", {"lost"});
  browser->hasDocument = false;
  browser->EndLoad();
  serve();
  EXPECT_TRUE(calls().empty());
  EXPECT_NE(testsupport::ReadFile(program.Native("pages.log"))
                .find("A page call (onPacketReceived lost) was dropped: no page is shown"),
            std::string::npos);
}

// A load of the page asked for that fails, or does not end within its
// bound (the browser's network process taken with it), is made again, three
// times in all; then the main page is loaded instead, with one box that
// tells the examinee. The calls made meanwhile reach the page shown in the
// end, in the order made.
TEST_F(ControlTest, APageLoadThatFailsOrDoesNotEndIsMadeAgainThenTheMainPageIsLoadedWithABox) {
  using Call = platform::FakeBrowserControl::Call;
  const platform::fake::RecordingMessageBox boxes;
  auto calls = [&] {
    std::vector<std::string> made;
    for (const Call& call : browser->Calls()) made.push_back(call.text + (call.args.empty() ? "" : ":" + call.args[0]));
    return made;
  };
  auto loadsReach = [&](std::size_t count) {
    return platform::WaitServingMessages([&] { return browser->loadedResources.size() >= count; }, 30s);
  };
  auto log = [&] { return testsupport::ReadFile(program.Native("pages.log")); };
  view->setLogPath(program.Ansi("pages.log"));
  view->SetPageLoadTryMs(300);
  browser->loadsEndAtOnce = false;

  // It fails, then does not end, then loads.
  view->navigatePath("viewer/viewer.html");
  view->CallScriptFunction("onPacketReceived", {"start"});
  browser->FailLoad();
  ASSERT_TRUE(loadsReach(2));
  ASSERT_TRUE(loadsReach(3));
  view->CallScriptFunction("onPacketReceived", {"change"});
  EXPECT_TRUE(calls().empty());
  browser->EndLoad();
  ASSERT_TRUE(platform::WaitServingMessages([&] { return calls().size() == 2; }, 30s));
  EXPECT_EQ(calls(), (std::vector<std::string>{"onPacketReceived:start", "onPacketReceived:change"}));
  EXPECT_EQ(browser->loadedResources, (std::vector<int>{20005, 20005, 20005}));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_NE(log().find("The page asked for could not be loaded: it is loaded again (try 2 of 3)"), std::string::npos)
      << log();
  EXPECT_NE(log().find("The page asked for did not load in 300 ms: it is loaded again (try 3 of 3)"),
            std::string::npos)
      << log();

  // It never loads: after three tries the main page, and one box.
  browser->ClearCalls();
  browser->loadedResources.clear();
  view->navigatePath("viewer/viewer.html");
  view->CallScriptFunction("onPacketReceived", {"close_viewer"});
  ASSERT_TRUE(loadsReach(4));
  EXPECT_EQ(browser->loadedResources, (std::vector<int>{20005, 20005, 20005, 20000}));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text,
            platform::Utf8ToAnsi("시험 화면을 불러오지 못하여 처음 화면으로 돌아갑니다. 시험감독위원에게 알려 주십시오."));
  EXPECT_EQ(boxes.Boxes()[0].type, platform::MB_OK | platform::MB_ICONWARNING);
  EXPECT_TRUE(calls().empty());
  browser->EndLoad();
  ASSERT_TRUE(platform::WaitServingMessages([&] { return !calls().empty(); }, 30s));
  EXPECT_EQ(calls(), (std::vector<std::string>{"onPacketReceived:close_viewer"}));
  EXPECT_NE(log().find("did not load in 300 ms after 3 tries: the main page is loaded instead"), std::string::npos)
      << log();
}

TEST_F(ControlTest, NativeConfirmAsksYesOrNoUnderTheProgramsTitle) {
  platform::fake::RecordingMessageBox boxes;
  const std::string question = platform::Utf8ToAnsi("시험을 끝낼까요?");
  boxes.QueueAnswer(platform::IDYES);
  boxes.QueueAnswer(platform::IDNO);
  EXPECT_EQ(view->nativeConfirm(question), TRUE);
  EXPECT_EQ(view->nativeConfirm(question), FALSE);
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, question);
  EXPECT_EQ(shown[0].caption, "Examora");
  EXPECT_EQ(shown[0].type, platform::MB_YESNO | platform::MB_ICONQUESTION);
  EXPECT_EQ(shown[0].owner, frame.hwnd());
}

}  // namespace
