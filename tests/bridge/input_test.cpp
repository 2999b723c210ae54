// The view's key filter and context-menu rule under real input: xdotool
// types and clicks on a private X display that no one else uses.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "BrowserHarness.h"
#include "ChildView.h"
#include "HostDispatch.h"
#include "platform/keystate.h"
#include "platform/window.h"

using bridgetest::BrowserHarness;
using bridgetest::FixturePage;
using bridgetest::MenuShown;
using bridgetest::PumpUntil;
using bridgetest::RecordingHost;
using platform::ExternalResult;
using platform::ScriptValue;

namespace {

class ViewInput : public bridgetest::ViewOverBrowserTest {
 protected:
  ViewInput() : ViewOverBrowserTest(/*privateDisplay=*/true) {}
  void SetUp() override {
    ViewOverBrowserTest::SetUp();
    // Calls to eventLog are answered with an empty value rather than left unhandled.
    host.handlers["eventLog"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  }

  // Gives the window the keyboard (there is no window manager to do it).
  void Focus() {
    // --sync waits until the X window has the focus. GTK focus is then moved to the browser
    // widget, and a short pump lets the focus events settle before any typing.
    ASSERT_EQ(testsupport::Run("xdotool windowfocus --sync " + std::to_string(harness->WindowXid())), 0);
    gtk_widget_grab_focus(control->Widget());
    PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  }

  // ASSERT in a void helper returns only from the helper, so the test goes on after a failed
  // xdotool run, with that failure recorded.
  void Xdotool(const std::string& arguments) { ASSERT_EQ(testsupport::Run("xdotool " + arguments), 0); }
};

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(ViewInput, BrowserShortcutKeysNeverReachThePage) {
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage(
      "keys.html",
      FixturePage("document.addEventListener('keydown', function (e) {\n"
                  "  if (e.key.length == 1 || /^F[0-9]+$/.test(e.key))\n"
                  "    report('key', (e.ctrlKey ? 'ctrl+' : '') + (e.altKey ? 'alt+' : '') + e.key.toLowerCase()); });",
                  "<input id='field' autofocus>"))));
  Focus();
  int loads = harness->LoadsFinished();
  // The final plain z marks the end of the sequence. Keys arrive in order, so once z is logged
  // every earlier key has either reached the page or been swallowed.
  Xdotool("key --delay 30 ctrl+a ctrl+b F5 x ctrl+p F12 ctrl+n F6 alt+Left y ctrl+z z");
  ASSERT_TRUE(PumpUntil([&] { return Contains(host.Logged("key"), "z"); }));
  std::vector<std::string> seen = host.Logged("key");
  // The page reports only single-character keys and F keys, so a modifier pressed alone never
  // appears in the log.
  for (const char* passed : {"ctrl+b", "x", "y", "ctrl+z", "z"}) EXPECT_TRUE(Contains(seen, passed)) << passed;
  for (const char* swallowed : {"ctrl+a", "f5", "ctrl+p", "f12", "ctrl+n", "f6"})
    EXPECT_FALSE(Contains(seen, swallowed)) << swallowed;
  EXPECT_EQ(harness->LoadsFinished(), loads);  // F5 did not reload
  // The last nine characters are "keys.html", so the page neither reloaded nor left.
  EXPECT_EQ(harness->CurrentUri().substr(harness->CurrentUri().size() - 9), "keys.html");
  // The filter saw the keys as key-down messages with their virtual keys.
  auto decision = [&](unsigned vk) {
    for (const auto& k : host.keys)
      if (k.first == vk) return k.second ? 1 : 0;
    return -1;
  };
  EXPECT_EQ(decision('A'), 1);
  EXPECT_EQ(decision('B'), 0);
  EXPECT_EQ(decision(platform::VK_F5), 1);
  EXPECT_EQ(decision(platform::VK_LEFT), 1);
  EXPECT_EQ(decision('X'), 0);
}

TEST_F(ViewInput, ContextMenusOnlyForFieldsAndSelectedText) {
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage(
      "menu.html",
      // A selection made by script talks to the viewer's clipboard, so it is
      // made after the page call, not inside it.
      FixturePage("function selectText() { setTimeout(function () {\n"
                  "  window.getSelection().selectAllChildren(document.getElementById('text'));\n"
                  "  report('selected', window.getSelection().toString()); }, 0); }",
                  "<input id='field' style='position:absolute; left:10px; top:10px; width:200px; height:30px'>"
                  "<div id='text' style='position:absolute; left:10px; top:100px; font-size:30px'>"
                  "Question one</div>"
                  "<div style='position:absolute; left:10px; top:300px; width:300px; height:100px'></div>"))));
  Focus();
  // The points fall on the selected text below top 100, on the empty block at top 300, and on the
  // field, which spans 10 to 40.
  struct Case {
    int x, y;
    bool select;
    int kind;
    bool shown;
  } cases[] = {
      {40, 115, true, platform::CONTEXT_MENU_TEXTSELECT, true},
      {50, 350, false, platform::CONTEXT_MENU_DEFAULT, false},
      {50, 25, false, platform::CONTEXT_MENU_CONTROL, true},
  };
  for (const Case& c : cases) {
    if (c.select) {
      // The selection is made in a timeout, so the test waits for its report before clicking.
      ASSERT_TRUE(view->CallScriptFunction("selectText", {}));
      ASSERT_TRUE(PumpUntil([&] { return !host.Logged("selected").empty(); }));
    }
    // The count before the click lets the wait below look for this click's own decision.
    std::size_t before = host.contextMenus.size();
    Xdotool("mousemove " + std::to_string(c.x) + " " + std::to_string(c.y) + " click 3");
    ASSERT_TRUE(PumpUntil([&] { return host.contextMenus.size() > before; })) << c.x << "," << c.y;
    EXPECT_EQ(host.contextMenus.back().first, c.kind) << c.x << "," << c.y;
    EXPECT_EQ(host.contextMenus.back().second, c.shown);
    // A menu that was shown is closed with Escape so that the next click starts with no menu open;
    // for a refused kind, the test checks that no menu appeared.
    if (c.shown) {
      EXPECT_TRUE(PumpUntil(MenuShown));
      Xdotool("key Escape");
      EXPECT_TRUE(PumpUntil([] { return !MenuShown(); }));
    } else {
      EXPECT_FALSE(MenuShown());
    }
  }
}

}  // namespace
