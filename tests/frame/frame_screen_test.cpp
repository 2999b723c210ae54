// The main frame when the screen changes size under it (a projector plugged
// in, the resolution changed): the frame over the real browser on a private
// X display whose size xrandr changes as a new monitor mode does.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BrowserHarness.h"
#include "FrameOverBrowser.h"

// Last: Xlib defines names that other headers use.
#include <gdk/gdkx.h>

using bridgetest::FixturePage;
using bridgetest::PumpUntil;

namespace {

struct Size {
  int width;
  int height;
  std::string Text() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// The page's viewport, at load and after each resize.
const char* kViewportReporter =
    "function size() { report('viewport', window.innerWidth + 'x' + window.innerHeight); }\n"
    "window.addEventListener('resize', size);\n"
    "window.addEventListener('load', size);\n";

// KEY=VALUE lines (xdotool --shell) as a table.
std::map<std::string, std::string> ShellValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

class FrameScreen : public frametest::FrameOverBrowser {
 protected:
  void SetUp() override { harness = std::make_unique<bridgetest::BrowserHarness>(/*privateDisplay=*/true); }
  void TearDown() override {
    CloseFrame();
    // The display goes on to the process's next test as it came.
    SetScreenSize({1280, 1024});
  }

  // The screen's size through RandR, as a monitor of that mode gives it: the
  // mode is added to the display's output the first time.
  static void SetScreenSize(Size size) {
    const std::string mode = "examora" + size.Text();
    std::string output;
    std::istringstream lines(testsupport::RunOutput("xrandr"));
    for (std::string line; std::getline(lines, line);) {
      const auto connected = line.find(" connected");
      if (connected != std::string::npos && output.empty()) output = line.substr(0, connected);
    }
    ASSERT_FALSE(output.empty());
    if (testsupport::RunOutput("xrandr").find(mode) == std::string::npos) {
      const int w = size.width, h = size.height;
      std::ostringstream line;
      line << "xrandr --newmode " << mode << " 60 " << w << ' ' << w + 8 << ' ' << w + 16 << ' ' << w + 24 << ' '
           << h << ' ' << h + 1 << ' ' << h + 2 << ' ' << h + 3;
      ASSERT_EQ(testsupport::Run(line.str()), 0);
      ASSERT_EQ(testsupport::Run("xrandr --addmode " + output + " " + mode), 0);
    }
    ASSERT_EQ(testsupport::Run("xrandr --output " + output + " --mode " + mode), 0);
    ASSERT_NE(testsupport::RunOutput("xdpyinfo").find("dimensions:    " + size.Text() + " pixels"),
              std::string::npos);
    // The toolkit has heard of it (the frame is not always there to see).
    ASSERT_TRUE(PumpUntil([&] {
      GdkRectangle area{};
      gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
      return area.width == size.width && area.height == size.height;
    }));
  }

  unsigned long FrameXid() const { return frame->Window()->NativeId(); }

  // Where the frame's window is on the screen, as "X,Y WxH".
  std::string FrameGeometry() const {
    auto values = ShellValues(
        testsupport::RunOutput("xdotool getwindowgeometry --shell " + std::to_string(FrameXid()) + " 2>/dev/null"));
    return values["X"] + "," + values["Y"] + " " + values["WIDTH"] + "x" + values["HEIGHT"];
  }

  std::string PageViewport() const {
    auto sizes = host.Logged("viewport");
    return sizes.empty() ? "" : sizes.back();
  }

  // The pointer moved as the examinee moves it to the screen's far corner:
  // where it is then, as "X,Y", and whether the frame is the window under it.
  std::string PointerAtFarCorner(Size screen, bool& overFrame) const {
    const std::string target = std::to_string(screen.width - 2) + " " + std::to_string(screen.height - 2);
    EXPECT_EQ(testsupport::Run("xdotool mousemove " + target), 0);
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    Window root = 0, child = 0;
    int rootX = -1, rootY = -1, windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &windowX, &windowY, &buttons);
    overFrame = child == FrameXid();
    return std::to_string(rootX) + "," + std::to_string(rootY);
  }

  // The frame, the pointer and the page as they should be on a screen of
  // this size; waits for the frame and the page to get there.
  void ExpectFrameCovers(Size screen) {
    const std::string geometry = "0,0 " + screen.Text();
    EXPECT_TRUE(PumpUntil([&] { return FrameGeometry() == geometry; }, std::chrono::seconds(45)))
        << "frame at " << FrameGeometry() << " on a screen of " << screen.Text();
    EXPECT_TRUE(PumpUntil([&] { return PageViewport() == screen.Text(); }, std::chrono::seconds(45)))
        << "page laid out at " << PageViewport() << " on a screen of " << screen.Text();
    bool overFrame = false;
    EXPECT_EQ(PointerAtFarCorner(screen, overFrame),
              std::to_string(screen.width - 2) + "," + std::to_string(screen.height - 2));
    EXPECT_TRUE(overFrame) << "the screen's far corner is not the viewer's at " << screen.Text();
  }
};

// The screen the frame starts on, then the sizes it changes to one after
// another while the exam is shown.
struct ScreenChanges {
  Size start;
  std::vector<Size> changes;
};

TEST_F(FrameScreen, FrameCoversTheScreenAndThePageLaysOutAgainAfterEachSizeChange) {
  const ScreenChanges cases[] = {
      // Shrunk to the least size the viewer runs on, and back.
      {{1280, 1024}, {{1024, 768}, {1280, 1024}}},
      // Grown from the least size (a projector plugged in), then another mode.
      {{1024, 768}, {{1280, 1024}, {1152, 864}}},
  };
  for (const ScreenChanges& c : cases) {
    SCOPED_TRACE("starting at " + c.start.Text());
    SetScreenSize(c.start);
    ShowFrame("screen.html", kViewportReporter);
    ExpectFrameCovers(c.start);
    for (Size size : c.changes) {
      SCOPED_TRACE("changed to " + size.Text());
      SetScreenSize(size);
      ExpectFrameCovers(size);
    }
    CloseFrame();
    control = nullptr;
    viewHost.reset();
    host = bridgetest::RecordingHost();
    harness = std::make_unique<bridgetest::BrowserHarness>(/*privateDisplay=*/true);
  }
}

}  // namespace
