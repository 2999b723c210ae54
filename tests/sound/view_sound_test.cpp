// The view's sound methods and its handling of the player's notifications:
// the command strings of each step against the recording fake, the state
// table's rows with notifications the test posts, and the same rows against
// the real GStreamer layer with the fake sink and a generated one-second file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildView.h"
#include "SoundFiles.h"
#include "TestSupport.h"
#include "platform/fake_mci.h"
#include "platform/fs.h"
#include "platform/mci.h"
#include "platform/window.h"

using namespace std::chrono_literals;
using platform::FakeBrowserControl;

namespace {

constexpr WPARAM S = platform::MCI_NOTIFY_SUCCESSFUL;
constexpr WPARAM A = platform::MCI_NOTIFY_ABORTED;
constexpr WPARAM F = platform::MCI_NOTIFY_FAILURE;

const std::string kStop = "stop MediaFile";
const std::string kClose = "close MediaFile";
const std::string kPlay = "play MediaFile from 0 notify";

// The scripts the view ran in the page, in order.
std::vector<std::string> Scripts(const FakeBrowserControl& browser) {
  std::vector<std::string> scripts;
  for (const auto& call : browser.Calls()) {
    if (call.isScript) scripts.push_back(call.text);
  }
  return scripts;
}

TEST(ViewSoundCommands, PlaySoundClosesTheLastSoundThenOpensTheFileForTheView) {
  platform::fake::FakeMci mci;
  FakeBrowserControl* browser = nullptr;
  auto view = testsupport::MakeFakeView(browser);
  view->playSound("C:\\Exam Data\\\xC0\xBD\xBE\xC7.mp3");  // "음악" in code page 949
  const HWND window = view->GetSafeHwnd();
  const std::vector<platform::fake::FakeMci::Call> expected = {
      {kStop, nullptr},
      {kClose, nullptr},
      {"open \"C:\\Exam Data\\\xC0\xBD\xBE\xC7.mp3\" type MPEGVideo alias MediaFile notify", window},
      {"set MediaFile time format milliseconds", nullptr},
      {"set MediaFile seek exactly on", nullptr},
  };
  ASSERT_EQ(mci.Calls().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(mci.Calls()[i].command, expected[i].command) << i;
    EXPECT_EQ(mci.Calls()[i].callback, expected[i].callback) << i;
  }
  // Refused commands change nothing the view keeps: the open still waits.
  mci.result = platform::MCIERR_INVALID_DEVICE_NAME;
  mci.ClearCalls();
  view->WindowProc(platform::MM_MCINOTIFY, S, 1);
  ASSERT_EQ(mci.Calls().size(), 1u);
  EXPECT_EQ(mci.Calls()[0].command, kPlay);
  EXPECT_EQ(mci.Calls()[0].callback, window);
  EXPECT_TRUE(Scripts(*browser).empty());
}

TEST(ViewSoundCommands, DestroyingTheViewStopsAndClosesTheSound) {
  platform::fake::FakeMci mci;
  FakeBrowserControl* browser = nullptr;
  auto view = testsupport::MakeFakeView(browser);
  view->playSound("a.mp3");
  mci.ClearCalls();
  view.reset();
  EXPECT_EQ(mci.Commands(), (std::vector<std::string>{kStop, kClose}));
}

// Each row: the host calls and notifications that lead to the state, then
// the one event whose commands and page calls the row checks.
TEST(ViewSoundCommands, StateTable) {
  struct Row {
    const char* name;
    std::vector<std::string> before;  // "play", "stop", or a notification: "S", "F", "A", "X"
    std::string event;
    std::vector<std::string> commands;
    std::vector<std::string> scripts;
  };
  const std::vector<std::string> kOpen = {kStop, kClose,
                                          "open \"b.mp3\" type MPEGVideo alias MediaFile notify",
                                          "set MediaFile time format milliseconds", "set MediaFile seek exactly on"};
  const Row rows[] = {
      {"opening, open complete: playback starts", {"play"}, "S", {kPlay}, {}},
      {"opening, failure", {"play"}, "F", {kStop, kClose}, {"onPlaySoundError()"}},
      {"opening, stopped, open complete: the end is reported", {"play", "stop"}, "S", {kStop, kClose},
       {"onPlaySoundEnd()"}},
      {"opening, stopSound", {"play"}, "stop", {kStop}, {}},
      {"playing, end of the file", {"play", "S"}, "S", {kStop, kClose}, {"onPlaySoundEnd()"}},
      {"playing, failure", {"play", "S"}, "F", {kStop, kClose}, {"onPlaySoundError()"}},
      {"playing, stopSound", {"play", "S"}, "stop", {kStop}, {}},
      {"stopped, the interrupted play's notification", {"play", "S", "stop"}, "A", {}, {}},
      {"playing, superseded", {"play", "S"}, "X", {}, {}},
      {"playing, playSound", {"play", "S"}, "play", kOpen, {}},
      {"stopped, playSound", {"play", "S", "stop", "A"}, "play", kOpen, {}},
      {"idle, stopSound", {}, "stop", {kStop}, {}},
      {"after the end, stopSound", {"play", "S", "S"}, "stop", {kStop}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::fake::FakeMci mci;
    FakeBrowserControl* browser = nullptr;
    auto view = testsupport::MakeFakeView(browser);
    auto apply = [&](const std::string& step) {
      if (step == "play") {
        view->playSound("a.mp3");
      } else if (step == "stop") {
        view->stopSound();
      } else {
        const WPARAM code = step == "S" ? S : step == "F" ? F : step == "A" ? A : platform::MCI_NOTIFY_SUPERSEDED;
        EXPECT_EQ(view->WindowProc(platform::MM_MCINOTIFY, code, 1), 0);
      }
    };
    for (const std::string& step : row.before) apply(step);
    mci.ClearCalls();
    browser->ClearCalls();
    if (row.event == "play") {
      view->playSound("b.mp3");
    } else {
      apply(row.event);
    }
    EXPECT_EQ(mci.Commands(), row.commands);
    EXPECT_EQ(Scripts(*browser), row.scripts);
  }
}

// The same rows against the real layer.
class ViewSoundPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder = new soundtest::SoundFolder; }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    view = testsupport::MakeFakeView(browser);
    CChildView* target = view.get();
    notifications = std::make_unique<soundtest::NotifyWindow>(
        view->GetSafeHwnd(), [target](UINT m, WPARAM w, LPARAM l) { return target->WindowProc(m, w, l); });
  }
  void TearDown() override {
    notifications.reset();
    view.reset();
  }

  bool WaitForScripts(std::size_t count) {
    return platform::WaitServingMessages([&] { return Scripts(*browser).size() >= count; }, 10s);
  }

  static soundtest::SoundFolder* folder;
  FakeBrowserControl* browser = nullptr;
  std::unique_ptr<CChildView> view;
  std::unique_ptr<soundtest::NotifyWindow> notifications;
};

soundtest::SoundFolder* ViewSoundPlayback::folder = nullptr;

TEST_F(ViewSoundPlayback, TheEndOfTheSoundIsReportedOnce) {
  // As the page calls it, with the path in its own UTF-8.
  const auto result = browser->CallExternal("playSound", {platform::ScriptValue::String(folder->Native("tone.mp3"))});
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_TRUE(WaitForScripts(1));
  soundtest::ServeFor(300ms);
  EXPECT_EQ(Scripts(*browser), std::vector<std::string>{"onPlaySoundEnd()"});
  EXPECT_EQ(notifications->Outcomes(), (std::vector<WPARAM>{S, S}));
}

TEST_F(ViewSoundPlayback, AFileThatDoesNotDecodeIsReportedAsAnError) {
  view->playSound(folder->Ansi("broken.mp3"));
  ASSERT_TRUE(WaitForScripts(1));
  soundtest::ServeFor(300ms);
  EXPECT_EQ(Scripts(*browser), std::vector<std::string>{"onPlaySoundError()"});
  EXPECT_EQ(notifications->Outcomes(), std::vector<WPARAM>{F});
}

TEST_F(ViewSoundPlayback, StopWhileOpeningReportsTheEndOnceTheOpenCompletes) {
  view->playSound(folder->Ansi("tone.mp3"));
  view->stopSound();
  ASSERT_TRUE(WaitForScripts(1));
  // The sound was never started: nothing more comes, even after its length.
  soundtest::ServeFor(1200ms);
  EXPECT_EQ(Scripts(*browser), std::vector<std::string>{"onPlaySoundEnd()"});
  EXPECT_EQ(notifications->Outcomes(), std::vector<WPARAM>{S});
}

TEST_F(ViewSoundPlayback, StopWhilePlayingCallsNoPageFunction) {
  view->playSound(folder->Ansi("tone.mp3"));
  ASSERT_TRUE(notifications->WaitFor(1));  // the open is complete: playback started
  view->stopSound();
  ASSERT_TRUE(notifications->WaitFor(2));
  soundtest::ServeFor(1500ms);
  EXPECT_EQ(notifications->Outcomes(), (std::vector<WPARAM>{S, A}));
  EXPECT_TRUE(Scripts(*browser).empty());
}

TEST_F(ViewSoundPlayback, PlayWhilePlayingNeverReportsTheFirstSound) {
  view->playSound(folder->Ansi("tone.mp3"));
  ASSERT_TRUE(notifications->WaitFor(1));
  view->playSound(folder->Ansi("tone.mp3"));
  ASSERT_TRUE(WaitForScripts(1));
  soundtest::ServeFor(300ms);
  EXPECT_EQ(Scripts(*browser), std::vector<std::string>{"onPlaySoundEnd()"});
  const auto& received = notifications->Received();
  ASSERT_EQ(notifications->Outcomes(), (std::vector<WPARAM>{S, A, S, S}));
  // The first sound's open and interrupted play, then the second's.
  EXPECT_EQ(received[0].device, received[1].device);
  EXPECT_EQ(received[2].device, received[3].device);
  EXPECT_NE(received[1].device, received[2].device);
}

// Only a regular file plays. A path with a zero inside would name the file
// before the zero; the open of a FIFO would wait for a writer (and the close
// of the sound, and so the view's end, with it); a device is no sound file.
// Each is reported as an error at once, and the view ends. Should anything
// wait on the FIFO, a watchdog comes as its writer after a while, so the test
// ends and tells it.
TEST_F(ViewSoundPlayback, WhatIsNoRegularFileIsReportedAsAnErrorWithoutWaiting) {
  const std::string fifo = folder->Native("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Watchdog {
    explicit Watchdog(const std::string& path)
        : thread([this, path] {
            for (int i = 0; !finished; ++i) {
              std::this_thread::sleep_for(100ms);
              if (i < 200) continue;
              const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (writer >= 0) {
                writerNeeded = true;
                ::close(writer);
              }
            }
          }) {}
    ~Watchdog() {
      finished = true;
      thread.join();
    }
    std::atomic<bool> finished{false};
    std::atomic<bool> writerNeeded{false};
    std::thread thread;
  };
  auto watchdog = std::make_unique<Watchdog>(fifo);
  const std::string cases[] = {folder->Native("tone.mp3") + std::string(1, '\0') + "x.mp3", fifo, "/dev/null",
                               "/dev/zero"};
  for (const std::string& path : cases) {
    SCOPED_TRACE(testsupport::Hex(path));
    browser->ClearCalls();
    const auto result = browser->CallExternal("playSound", {platform::ScriptValue::String(path)});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(WaitForScripts(1));
    soundtest::ServeFor(300ms);
    EXPECT_EQ(Scripts(*browser), std::vector<std::string>{"onPlaySoundError()"});
  }
  notifications.reset();
  view.reset();
  EXPECT_FALSE(watchdog->writerNeeded);
  watchdog.reset();
}

TEST_F(ViewSoundPlayback, TheHeadsetTestSoundThatTheBuildMadePlaysToItsEnd) {
  view->playSound(platform::fs::FromNative(EXAMORA_STAGE_DIR "/headset_test.mp3"));
  ASSERT_TRUE(WaitForScripts(1));
  EXPECT_EQ(Scripts(*browser), std::vector<std::string>{"onPlaySoundEnd()"});
}

}  // namespace
