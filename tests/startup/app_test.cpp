// The application's start and exit over a fake frame: the refusals and what
// each leaves on the PC and in the log, the order of the lock-down around the
// frame, the command line, and the PC put back at exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Config.h"
#include "ExamoraApp.h"
#include "LockDownState.h"
#include "StartupFixture.h"
#include "platform/fake_accessx.h"
#include "platform/hook.h"
#include "platform/screen.h"
#include "platform/window.h"

namespace {

using namespace startuptest;
using namespace platform;

LRESULT LockProc(int code, WPARAM message, LPARAM record) { return CallNextHookEx(keyboardHook, code, message, record); }

struct FrameLog {
  std::vector<std::string> events;
  bool loads = true;
};

class FakeFrame : public IMainWindow {
 public:
  explicit FakeFrame(FrameLog& log) : log(log) {}
  BOOL LoadFrame() override {
    // The proxy is off and the hook in place before the browser is made.
    log.events.push_back("load proxy=" + Machine::Value(kInternet, "ProxyEnable") +
                         " hook=" + (HasLowLevelKeyboardHook() ? "yes" : "no"));
    return log.loads;
  }
  void ShowMaximized() override { log.events.push_back("show locked=" + std::to_string(keyboardLocked)); }
  void MakeTopmost() override { log.events.push_back("topmost locked=" + std::to_string(keyboardLocked)); }
  void Close() override { log.events.push_back("close"); }

 private:
  FrameLog& log;
};

class AppTest : public Machine {
 public:
  void SetUp() override {
    Machine::SetUp();
    MakeUserKeys();
    SetDword(kInternet, "ProxyEnable", 1);
    keyboardLocked = 0;
    hwpFolder.clear();
  }
  void TearDown() override {
    keyboardLocked = 0;
    hwpFolder.clear();
    Machine::TearDown();
  }
  CExamoraApp::Parts Parts() {
    CExamoraApp::Parts parts;
    parts.makeFrame = [this] { return std::make_unique<FakeFrame>(frame); };
    parts.keyboardLockProc = LockProc;
    parts.initComponents = [this] { return componentsReady; };
    return parts;
  }
  // Starts and ends one run; gives InitInstance's answer.
  BOOL RunOnce(std::vector<std::string> args = {"Examora"}) {
    CExamoraApp app(Parts());
    const BOOL started = app.InitInstance(args);
    if (started) {
      EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "1:3100");
      EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:00000000");
      EXPECT_EQ(TaskbarState(), ABS_AUTOHIDE);
      EXPECT_TRUE(screen.DisplayKeptOn());
      EXPECT_FALSE(ScreenSaverFlag());
      offline = CConfig::GetInstance()->isOffline;
      app.DestroyMainWindow();
    }
    app.ExitInstance();
    return started;
  }
  // The store as exit leaves it, in one line.
  std::string StoreState() {
    return "taskmgr=" + Value(kPolicies, "DisableTaskMgr") + " proxy=" + Value(kInternet, "ProxyEnable") +
           " taskbar=" + std::to_string(TaskbarState()) + " saver=" + std::to_string(ScreenSaverFlag());
  }
  // The texts of the log's lines, without their stamps.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    std::string log = DailyLog();
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = log.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t category = line.find(" (");
      const std::size_t text = line.find(")] ");
      texts.push_back(line.substr(1, category - 1) + ": " + line.substr(text + 3));
    }
    return texts;
  }

  FrameLog frame;
  bool componentsReady = true;
  bool offline = false;
};

TEST_F(AppTest, ANormalRunLocksDownAroundTheFrameAndPutsThePcBack) {
  SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);
  const std::string before = StoreState();
  EXPECT_EQ(before, "taskmgr=missing proxy=4:01000000 taskbar=2 saver=0");
  EXPECT_TRUE(RunOnce());
  EXPECT_EQ(frame.events,
            (std::vector<std::string>{"load proxy=4:00000000 hook=yes", "show locked=0", "topmost locked=1"}));
  EXPECT_TRUE(boxes.Boxes().empty());
  // The screen saver is on after the run, whatever it was before.
  EXPECT_EQ(StoreState(), "taskmgr=missing proxy=4:01000000 taskbar=2 saver=1");
  EXPECT_FALSE(HasLowLevelKeyboardHook());
  EXPECT_EQ(keyboardHook, nullptr);
  EXPECT_FALSE(screen.DisplayKeptOn());
  EXPECT_TRUE(screen.ScreenSaverActive());
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started", "App Event: App terminated"}));
  EXPECT_TRUE(starter.started.empty());
  // The instance lock is free again.
  InstanceLock next;
  EXPECT_TRUE(next.TryAcquire(kSingleInstanceName));
}

TEST_F(AppTest, RefusalsShowTheirMessageLogAndLeaveTheStoreAlone) {
  const std::string resolution = Ansi("Examora는 1024*768 이상 해상도에서만 실행이 가능합니다.");
  const std::string forbidden =
      Ansi("TeamViewer 원격 지원 프로그램이 실행 중입니다. TeamViewer 원격 지원 프로그램을 종료하신 후 Examora를 "
           "실행해 주세요.");
  const std::string usb = Ansi("이동식 디스크가 연결되어 있습니다. 이동식 디스크를 제거하고 다시 실행해 주시기 바랍니다.");
  const std::string ole = Ansi("OLE를 초기화할 수 없습니다. OLE 라이브러리 버전이 올바른지 확인하십시오.");
  struct Case {
    const char* name;
    std::function<void(AppTest&)> arrange;
    std::string message;          // empty: none
    bool logsStarted;             // "App started" before "App terminated"
    std::string why = {};         // a silent refusal's reason, logged between them
  } cases[] = {
      {"1023 wide", [](AppTest& t) { t.screen.SetSize(1023, 768); }, resolution, false},
      {"767 high", [](AppTest& t) { t.screen.SetSize(1024, 767); }, resolution, false},
      {"forbidden program",
       [](AppTest& t) {
         testsupport::WriteFile(t.program.Native("proclist"),
                                "-- image,shown\r\n" + Ansi("teamviewer,TeamViewer 원격 지원\r\n"));
         t.processes.Add("TeamViewer");
       },
       forbidden, true},
      {"missing config.ini", [](AppTest& t) { std::remove(t.program.Native("config.ini").c_str()); }, "", true,
       "config.ini cannot be read"},
      {"config.ini without a seat",
       [](AppTest& t) { testsupport::WriteFile(t.program.Native("config.ini"), "[app]\nsrc=html\n[server]\naddr=x\n"); },
       "", true, "config.ini is not set up ([seat] no is 0)"},
      {"USB disk",
       [](AppTest& t) { t.devices.Set({{"sdb1", DriveType::kRemovable, "vfat", "/media/usb"}}); }, usb, true},
      {"toolkit not usable", [](AppTest& t) { t.componentsReady = false; }, ole, true},
      {"frame not made", [](AppTest& t) { t.frame.loads = false; }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = StoreState();
    c.arrange(*this);
    boxes.Clear();
    std::remove(program.Native("log/" + platform::FormatLocalTime(clock.now, "%Y%m%d") + "_event.log").c_str());
    EXPECT_FALSE(RunOnce());
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), c.message.empty() ? 0u : 1u);
    if (!c.message.empty()) {
      EXPECT_EQ(shown[0].text, c.message);
      EXPECT_EQ(shown[0].caption, "Examora");
      EXPECT_EQ(shown[0].type, MB_OK | MB_ICONEXCLAMATION);
      EXPECT_EQ(shown[0].owner, nullptr);
    }
    EXPECT_EQ(StoreState(), before);
    EXPECT_FALSE(HasLowLevelKeyboardHook());
    EXPECT_TRUE(screen.Calls().empty());
    EXPECT_EQ(keyboardLocked, 0);
    if (!c.why.empty()) {
      EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                                "App Event: App started",
                                "App Error: Not started: " + c.why + ": " + program.Ansi("config.ini") +
                                    "; ExamoraPrefs sets the proctor PC's address and the seat",
                                "App Event: App terminated"}));
    } else if (c.logsStarted) {
      EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started", "App Event: App terminated"}));
    } else {
      EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App terminated"}));
    }
    // Put the machine back for the next case.
    screen.SetSize(1280, 1024);
    processes.Set({"bash"});
    std::remove(program.Native("proclist").c_str());
    testsupport::WriteFile(program.Native("config.ini"), kValidConfig);
    devices.Set({});
    componentsReady = true;
    frame = FrameLog{};
  }
}

TEST_F(AppTest, ASecondInstanceEndsSilentlyLoggingOnlyItsEnd) {
  CExamoraApp first(Parts());
  ASSERT_TRUE(first.InitInstance({"Examora"}));
  const std::string during = StoreState();
  const std::string logBefore = DailyLog();
  EXPECT_FALSE(RunOnce());
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(StoreState(), during);
  EXPECT_EQ(DailyLog().substr(0, logBefore.size()), logBefore);
  const std::string added = DailyLog().substr(logBefore.size());
  EXPECT_NE(added.find("App terminated"), std::string::npos);
  EXPECT_EQ(added.find("App started"), std::string::npos);
  // Nor does it take the live run's journal for one of an ended run.
  EXPECT_TRUE(testsupport::Exists(store.Native("lockdown.journal")));
  // The first one still holds the lock.
  InstanceLock probe;
  EXPECT_FALSE(probe.TryAcquire(kSingleInstanceName));
  first.DestroyMainWindow();
  first.ExitInstance();
  EXPECT_TRUE(probe.TryAcquire(kSingleInstanceName));
}

// A run killed (or crashed, or cut off from its X server) after its
// lock-down never reaches its exit steps. What outlives its process is the
// store and the X server's settings; the next start puts back what the
// user had before that run, and so ends with the user's values, not with
// the locked ones taken for the user's.
TEST_F(AppTest, ARunThatEndsWithoutItsExitIsUndoneByTheNextStart) {
  fake::FakeKeyboardHotKeys xkb(1);
  screen.SetSaverState({300, 1});
  STICKYKEYS sticky{sizeof sticky, 0x1FE};
  SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof sticky, &sticky, 0);
  const std::string before = StoreState();
  ASSERT_EQ(before, "taskmgr=missing proxy=4:01000000 taskbar=2 saver=1");
  const std::string accessibilityBefore = testsupport::ReadFile(store.Native("desktop"));

  // The first run, in a process of its own that ends at once after its start:
  // it reports what the X server holds when it is gone.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CExamoraApp app(Parts());
    const BOOL started = app.InitInstance({"Examora"});
    const ScreenSaverState server = screen.SaverState();
    const int report[4] = {started, server.timeout, server.dpmsEnabled, xkb.Get()};
    const ssize_t written = ::write(pipeEnds[1], report, sizeof report);
    ::_exit(written == sizeof report ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  int report[4] = {};
  ASSERT_EQ(::read(pipeEnds[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(report[0]);
  // The PC as the ended run left it: locked.
  EXPECT_EQ(StoreState(), "taskmgr=1:3100 proxy=4:00000000 taskbar=1 saver=0");
  EXPECT_EQ(report[1], 0);
  EXPECT_EQ(report[2], 0);
  EXPECT_EQ(report[3], 0);
  screen.SetSaverState({report[1], report[2]});
  xkb.Set(report[3] == 1);

  // The next run starts from the user's values and ends with them.
  EXPECT_TRUE(RunOnce());
  EXPECT_EQ(StoreState(), before);
  EXPECT_EQ(testsupport::ReadFile(store.Native("desktop")), accessibilityBefore);
  EXPECT_EQ(screen.SaverState().timeout, 300);
  EXPECT_EQ(screen.SaverState().dpmsEnabled, 1);
  EXPECT_EQ(xkb.Get(), 1);
  EXPECT_FALSE(testsupport::Exists(store.Native("lockdown.journal")));
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started", "App Event: App started",
                                                   "App Event: Lock-down of an ended run undone",
                                                   "App Event: App terminated"}));
}

// On a store that holds nothing yet, a refused start leaves it empty; a
// start that passes the checks makes the two keys the lock-down opens.
TEST_F(AppTest, ARefusedFirstStartMakesNoKeys) {
  testsupport::TempDir fresh;
  GetSettings().systemStoreDir = fresh.Native("store");
  devices.Set({{"sdb1", DriveType::kRemovable, "vfat", "/media/usb"}});
  EXPECT_FALSE(RunOnce());
  EXPECT_FALSE(testsupport::Exists(fresh.Native("store/registry")));
  devices.Set({});
  EXPECT_TRUE(RunOnce());
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:00000000");
}

TEST_F(AppTest, OnlyTheSingleArgumentOfflineSkipsTheMediaCheck) {
  struct Case {
    std::vector<std::string> args;
    bool offline;
  } cases[] = {
      {{"Examora"}, false},
      {{"Examora", "-offline"}, true},
      {{"Examora", "-OFFLINE"}, false},
      {{"Examora", "-offline2"}, false},
      {{"Examora", " -offline"}, false},
      {{"Examora", "-offline", "x"}, false},
      {{"Examora", "x", "-offline"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const int reads = devices.Reads();
    EXPECT_TRUE(RunOnce(c.args));
    EXPECT_EQ(offline, c.offline);
    EXPECT_EQ(devices.Reads() - reads, c.offline ? 0 : 1);
  }
  // Offline, a USB disk does not refuse the start.
  devices.Set({{"sdb1", DriveType::kRemovable, "vfat", "/media/usb"}});
  EXPECT_TRUE(RunOnce({"Examora", "-offline"}));
  EXPECT_FALSE(RunOnce({"Examora"}));
}

TEST_F(AppTest, ExitStartsPointfixAndCleansTheLogsOnlyAfterALockedDownRun) {
  testsupport::WriteFile(program.Native("event.log"), "x");
  hwpFolder = "C:\\HNC";
  CExamoraApp app(Parts());
  ASSERT_TRUE(app.InitInstance({"Examora"}));
  app.DestroyMainWindow();
  app.ExitInstance();
  EXPECT_EQ(starter.started, (std::vector<std::string>{program.Ansi() + "\\Pointfix||"}));
  EXPECT_FALSE(testsupport::Exists(program.Native("event.log")));

  // A refused start neither starts Pointfix nor touches the logs.
  starter.started.clear();
  testsupport::WriteFile(program.Native("event.log"), "x");
  screen.SetSize(800, 600);
  EXPECT_FALSE(RunOnce());
  EXPECT_TRUE(starter.started.empty());
  EXPECT_TRUE(testsupport::Exists(program.Native("event.log")));
}

TEST_F(AppTest, EndingTheSessionClosesTheFrame) {
  CExamoraApp app(Parts());
  // No frame yet (a start-up box open): the quit alone, which ends the box.
  app.EndSession();
  EXPECT_TRUE(platform::QuitPosted());
  platform::RunMessageLoop();
  EXPECT_FALSE(platform::QuitPosted());
  ASSERT_TRUE(app.InitInstance({"Examora"}));
  app.EndSession();
  EXPECT_EQ(frame.events.back(), "close");
  EXPECT_TRUE(platform::QuitPosted());
  platform::RunMessageLoop();
  app.DestroyMainWindow();
  app.ExitInstance();
}

}  // namespace
