// The media-control layer on the real GStreamer pipeline, playing into the
// fake sink that the test isolation sets: what each command answers, and
// which notification reaches the callback window, exactly once per request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SoundFiles.h"
#include "TestSupport.h"
#include "platform/mci.h"
#include "platform/settings.h"

using namespace std::chrono_literals;
using platform::mciSendString;

namespace {

constexpr WPARAM S = platform::MCI_NOTIFY_SUCCESSFUL;
constexpr WPARAM A = platform::MCI_NOTIFY_ABORTED;
constexpr WPARAM X = platform::MCI_NOTIFY_SUPERSEDED;
constexpr WPARAM F = platform::MCI_NOTIFY_FAILURE;

class MciLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder = new soundtest::SoundFolder; }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  void TearDown() override {
    // A device a failed test left open goes, so the next can use the alias.
    mciSendString("close snd", nullptr, 0, nullptr);
  }

  // Sends a command that must be taken, with the window as callback.
  static void Send(const std::string& command, HWND callback) {
    ASSERT_EQ(mciSendString(command, nullptr, 0, callback), 0u) << command;
  }

  static std::string Open(const std::string& name) {
    return "open \"" + folder->Ansi(name) + "\" type MPEGVideo alias snd";
  }

  static soundtest::SoundFolder* folder;
};

soundtest::SoundFolder* MciLayer::folder = nullptr;

TEST_F(MciLayer, OpenThenPlayEachReportSuccessOnTheWindowsThread) {
  soundtest::NotifyWindow window;
  char id[16] = "?";
  ASSERT_EQ(mciSendString(Open("tone.mp3") + " notify", id, sizeof id, window.Handle()), 0u);
  const LPARAM device = std::stol(id);
  EXPECT_GT(device, 0);
  Send("set snd time format milliseconds", nullptr);
  Send("set snd seek exactly on", nullptr);
  ASSERT_TRUE(window.WaitFor(1));
  Send("play snd from 0 notify", window.Handle());
  ASSERT_TRUE(window.WaitFor(2));
  const std::vector<soundtest::Notification> expected = {{S, device, true}, {S, device, true}};
  EXPECT_EQ(window.Received(), expected);
  Send("close snd", nullptr);
  soundtest::ServeFor(200ms);
  EXPECT_EQ(window.Received().size(), 2u);
}

// Each case runs its steps on one device, "wait N" serving messages until N
// notifications have arrived; then nothing more may arrive.
TEST_F(MciLayer, EachRequestGetsExactlyOneNotification) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> steps;
    std::vector<WPARAM> outcomes;
  };
  const Case cases[] = {
      {"the end of a play", "tone.mp3", {"open", "wait 1", "play snd from 0 notify", "wait 2"}, {S, S}},
      {"stop aborts a waiting play, which a new play then ends",
       "tone.mp3",
       {"open", "wait 1", "play snd from 0 notify", "stop snd", "wait 2", "play snd from 0 notify", "wait 3"},
       {S, A, S}},
      {"stop leaves a waiting open alone", "tone.mp3", {"open", "stop snd", "wait 1"}, {S}},
      {"a newer play supersedes the waiting one",
       "tone.mp3",
       {"open", "wait 1", "play snd from 0 notify", "play snd from 0 notify", "wait 3"},
       {S, X, S}},
      {"a play supersedes a waiting open", "tone.mp3", {"open", "play snd from 0 notify", "wait 2"}, {X, S}},
      {"close aborts a waiting play", "tone.mp3", {"open", "wait 1", "play snd from 0 notify", "close snd", "wait 2"},
       {S, A}},
      {"close aborts a waiting open", "tone.mp3", {"open", "close snd", "wait 1"}, {A}},
      {"a file that does not decode fails", "broken.mp3", {"open", "wait 1"}, {F}},
      {"a missing file fails", "missing.mp3", {"open", "wait 1"}, {F}},
      {"a Korean name in code page 949", "소리 파일.mp3", {"open", "wait 1", "play snd from 0 notify", "wait 2"},
       {S, S}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    soundtest::NotifyWindow window;
    for (const std::string& step : c.steps) {
      if (step == "open") {
        Send(Open(c.file) + " notify", window.Handle());
      } else if (step.rfind("wait ", 0) == 0) {
        ASSERT_TRUE(window.WaitFor(std::stoul(step.substr(5)))) << step;
      } else {
        Send(step, window.Handle());
      }
    }
    soundtest::ServeFor(300ms);
    EXPECT_EQ(window.Outcomes(), c.outcomes);
    mciSendString("close snd", nullptr, 0, nullptr);
  }
}

TEST_F(MciLayer, RefusedCommandsChangeNothing) {
  soundtest::NotifyWindow window;
  char first[16] = "";
  ASSERT_EQ(mciSendString(Open("tone.mp3") + " notify", first, sizeof first, window.Handle()), 0u);
  ASSERT_TRUE(window.WaitFor(1));
  struct Case {
    std::string command;
    platform::MCIERROR code;
  };
  const Case cases[] = {
      {Open("tone.mp3"), platform::MCIERR_DUPLICATE_ALIAS},
      {"open \"" + folder->Ansi("tone.mp3") + "\" type MPEGVideo alias SND notify", platform::MCIERR_DUPLICATE_ALIAS},
      {"play other from 0 notify", platform::MCIERR_INVALID_DEVICE_NAME},
      {"pause snd", platform::MCIERR_UNRECOGNIZED_COMMAND},
      {"play snd to 10 notify", platform::MCIERR_UNRECOGNIZED_KEYWORD},
      {"set snd time format frames", platform::MCIERR_BAD_TIME_FORMAT},
  };
  for (const Case& c : cases) EXPECT_EQ(mciSendString(c.command, nullptr, 0, window.Handle()), c.code) << c.command;
  // The device is as it was, its alias still its own (in any case).
  Send("play SND from 0 notify", window.Handle());
  ASSERT_TRUE(window.WaitFor(2));
  EXPECT_EQ(window.Outcomes(), (std::vector<WPARAM>{S, S}));
  Send("close snd", nullptr);
  EXPECT_EQ(mciSendString("close snd", nullptr, 0, nullptr), platform::MCIERR_INVALID_DEVICE_NAME);
  // The alias is free again, for a device of its own.
  char second[16] = "";
  ASSERT_EQ(mciSendString(Open("tone.mp3"), second, sizeof second, nullptr), 0u);
  EXPECT_NE(std::string(second), std::string(first));
}

TEST_F(MciLayer, SoundGoesToTheSinkThatTheSettingNames) {
  const std::string saved = platform::GetSettings().audioSink;
  // A sink that cannot be made: the device cannot open, and nothing is
  // notified.
  platform::GetSettings().audioSink = "no-such-sink-element";
  soundtest::NotifyWindow window;
  EXPECT_EQ(mciSendString(Open("tone.mp3") + " notify", nullptr, 0, window.Handle()),
            platform::MCIERR_CANNOT_LOAD_DRIVER);
  platform::GetSettings().audioSink = saved;
  EXPECT_EQ(mciSendString("stop snd", nullptr, 0, nullptr), platform::MCIERR_INVALID_DEVICE_NAME);
  soundtest::ServeFor(200ms);
  EXPECT_TRUE(window.Received().empty());
}

}  // namespace
