// ExamoraPrefs run whole on a private X server of its own, driven by real
// keys and clicks (xdotool), with "config.ini" in a temporary current folder
// and its message boxes recorded (recording_main.cpp).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExamoraPrefsDlg.h"
#include "TestSupport.h"
#include "XServer.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"

namespace {

using testsupport::Q;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string RangeBox(int low, int high) {
  return "box\t" + std::to_string(platform::MB_OK | platform::MB_ICONEXCLAMATION) + "\t" +
         prefs::IntegerRangeMessage(low, high);
}

// A click at the middle of a control placed at x, y (dialog units) with the
// size cx, cy.
std::string ClickAt(int x, int y, int cx, int cy) {
  return "xdotool mousemove --window $wid " + std::to_string(platform::dialog::DuToPixelsX(x + cx / 2)) + " " +
         std::to_string(platform::dialog::DuToPixelsY(y + cy / 2)) + " click 1";
}

class PrefsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x = new testsupport::XServer(1024, 768); }
  static void TearDownTestSuite() {
    delete x;
    x = nullptr;
  }

  // Runs the program on config.ini holding `before`; once its window is up
  // and focused, the xdotool commands run ($wid is the window). Gives the
  // exit code; the boxes shown are in boxes_.
  int RunProgram(const std::string& before, const std::string& actions) {
    WriteFile(dir_.Native("config.ini"), before);
    testsupport::Run("rm -f " + Q(dir_.Native("log")));
    // A watchdog ends a run that hangs; $! is the program itself (the
    // subshell execs it), whose window is found by its process id.
    const std::string script = "cd " + Q(dir_.Native()) + " || exit; (PREFS_TEST_LOG=" + Q(dir_.Native("log")) +
                               " exec " + Q(PREFS_RECORDING) + ") & pid=$!; "
                               "(sleep 60; kill $pid) >/dev/null 2>&1 & watchdog=$!; "
                               "wid=$(xdotool search --sync --onlyvisible --pid $pid | head -1); "
                               "xdotool windowfocus --sync $wid; sleep 0.5; " +
                               actions + "; wait $pid; code=$?; kill $watchdog; echo $code";
    const std::string code = x->Output("bash -c " + Q(script));
    boxes_.clear();
    if (testsupport::Exists(dir_.Native("log"))) {
      const std::string log = ReadFile(dir_.Native("log"));
      for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        boxes_.push_back(log.substr(start, end - start));
        start = end == std::string::npos ? log.size() : end + 1;
      }
    }
    return code == "0\n" ? 0 : code.empty() ? -1 : std::stoi(code);
  }

  std::string Config() const { return ReadFile(dir_.Native("config.ini")); }

  struct Case {
    const char* name;
    std::string before;
    std::string actions;
    std::string after;
    std::vector<std::string> boxes;
  };
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(RunProgram(c.before, c.actions), 0) << c.name;
      EXPECT_EQ(Config(), c.after) << c.name;
      EXPECT_EQ(boxes_, c.boxes) << c.name;
    }
  }

  static testsupport::XServer* x;
  testsupport::TempDir dir_;
  std::vector<std::string> boxes_;
};
testsupport::XServer* PrefsProgram::x = nullptr;

// The focus starts in the address control's first field, its text selected.
// End and Right at a field's end go on to the next field.
TEST_F(PrefsProgram, TheFileAlwaysGetsAnAddressOfFourNumbers) {
  const std::string file = "[server]\r\naddr=10.1.2.3\r\nport=22005\r\n";
  const std::vector<Case> cases = {
      {"the third field cleared, then Enter",
       file,
       "xdotool key --delay 40 End Right End Right shift+End BackSpace Return",
       "[server]\r\naddr = 10.1.0.3\r\nport = 22005\r\n\r\n",
       {}},
      {"01 typed into the last field, then Enter at once",
       file,
       "xdotool key --delay 40 End Right End Right End Right shift+End 0 1 Return",
       "[server]\r\naddr = 10.1.2.1\r\nport = 22005\r\n\r\n",
       {}},
      {"every field cleared",
       file,
       "xdotool key --delay 40 BackSpace Right shift+End BackSpace Right shift+End BackSpace Right shift+End "
       "BackSpace Return",
       "[server]\r\naddr = 0.0.0.0\r\nport = 22005\r\n\r\n",
       {}},
  };
  Check(cases);
}

TEST_F(PrefsProgram, AnAddressTheControlCannotShowStaysAndAPortPast65535IsRefused) {
  const std::vector<Case> cases = {
      {"a host name, the seat changed",
       "[server]\r\naddr=proctor.local\r\n[seat]\r\nno=3\r\n",
       "xdotool key --delay 40 Tab Tab 7 Return",
       "[server]\r\naddr = proctor.local\r\n\r\n[seat]\r\nno = 7\r\n\r\n",
       {}},
      {"an IPv6 address, OK at once",
       "[server]\r\naddr=fd00::1\r\n",
       "xdotool key Return",
       "[server]\r\naddr = fd00::1\r\n\r\n",
       {}},
      {"port 70000: refused, the dialog stays until Escape",
       "[server]\r\naddr=10.1.2.3\r\nport=22005\r\n",
       "xdotool key --delay 40 Tab 7 0 0 0 0 Return; sleep 0.5; xdotool key Escape",
       "[server]\r\naddr=10.1.2.3\r\nport=22005\r\n",
       {RangeBox(1, 65535)}},
  };
  Check(cases);
}

// Tab comes to the radio group at its checked button; the arrow keys move
// the check; a click on either button checks it.
TEST_F(PrefsProgram, BothDisplayChoicesCanBeMadeByKeyboardAndByMouse) {
  const std::vector<Case> cases = {
      {"images first, Tab to the group, Left",
       "[render]\r\nmethod=image\r\n",
       "xdotool key --delay 40 Tab Tab Tab Left Return",
       "[render]\r\nmethod = hwp\r\n\r\n",
       {}},
      {"HWP in upper case, Tab to the group, Right",
       "[render]\r\nmethod=HWP\r\n",
       "xdotool key --delay 40 Tab Tab Tab Right Return",
       "[render]\r\nmethod = image\r\n\r\n",
       {}},
      {"images first, a click on HWP first",
       "[render]\r\nmethod=image\r\n",
       ClickAt(59, 69, 52, 10) + "; sleep 0.3; xdotool key Return",
       "[render]\r\nmethod = hwp\r\n\r\n",
       {}},
      {"HWP first, a click on images first",
       "[render]\r\nmethod=hwp\r\n",
       ClickAt(110, 69, 52, 10) + "; sleep 0.3; xdotool key Return",
       "[render]\r\nmethod = image\r\n\r\n",
       {}},
  };
  Check(cases);
}

}  // namespace
