// The calculator pop-up for real: the main frame over the real browser on a
// private X display, the installed calculator page in the pop-up's own
// browser, and xdotool typing, clicking and dragging as an examinee.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>

#include "BrowserHarness.h"
#include "CalculatorDlg.h"
#include "FrameOverBrowser.h"
#include "platform/keystate.h"
#include "platform/window.h"

// Last: Xlib defines names that other headers use.
#include <gdk/gdkx.h>

using bridgetest::BrowserHarness;
using bridgetest::FixturePage;
using bridgetest::PumpUntil;

namespace {

const char* kMainPage =
    "function onBeforeUnload() { report('unload', 'yes'); }\n"
    "document.addEventListener('keydown', function (e) { report('key', e.key); });\n";

class CalculatorPopup : public frametest::FrameOverBrowser {
 protected:
  void SetUp() override {
    harness = std::make_unique<BrowserHarness>(/*privateDisplay=*/true);
    // The page installed beside the program.
    std::filesystem::create_directories(harness->Folder().Native("viewer/calculator"));
    std::filesystem::copy_file(EXAMORA_SOURCE_DIR "/pages/viewer/calculator/calculator.html",
                               harness->Folder().Native("viewer/calculator/calculator.html"));
    ShowFrame("exam.html", kMainPage);
  }

  void TearDown() override {
    if (keyboardHook) platform::UnhookWindowsHookEx(keyboardHook);
    keyboardHook = nullptr;
    SetKeyboardLocked(FALSE);
    CloseFrame();
  }

  CCalculatorDlg* Calculator() const { return frame->view.Calculator(); }
  WebKitWebView* PopupView() const {
    return Calculator() && Calculator()->Browser() ? WEBKIT_WEB_VIEW(Calculator()->Browser()->NativeWidget())
                                                   : nullptr;
  }
  GtkWindow* PopupWindow() const {
    return PopupView() ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(PopupView()))) : nullptr;
  }
  GtkWindow* FrameWindow() const { return GTK_WINDOW(gtk_widget_get_toplevel(control->Widget())); }

  // Shows the pop-up and waits until its page is there.
  void ShowAndWait() {
    frame->view.showCalculator(TRUE);
    ASSERT_NE(Calculator(), nullptr);
    ASSERT_TRUE(PumpUntil([&] {
      const gchar* title = PopupView() ? webkit_web_view_get_title(PopupView()) : nullptr;
      return title && std::string(title) == "계산기" && Calculator()->Browser()->HasDocument();
    }));
  }

  // The value of a script expression in the pop-up's page (through its
  // title, which the page's own script does not touch once loaded).
  std::string PopupValue(const std::string& expression) {
    static int serial = 0;
    const std::string mark = "v" + std::to_string(++serial) + ":";
    Calculator()->Browser()->ExecScript("document.title = '" + mark + "' + (" + expression + ");");
    std::string value;
    EXPECT_TRUE(PumpUntil([&] {
      const gchar* title = webkit_web_view_get_title(PopupView());
      if (!title || std::string(title).rfind(mark, 0) != 0) return false;
      value = std::string(title).substr(mark.size());
      return true;
    }));
    return value;
  }
  std::string Display() { return PopupValue("document.getElementById('value').textContent"); }

  unsigned long PopupXid() const { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(PopupWindow()))); }
  void PopupOrigin(int& x, int& y) const { gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(PopupWindow())), &x, &y); }

  // xdotool while the main loop runs (the pages answer input through it).
  static void Xdotool(const std::string& arguments) {
    pid_t child = ::fork();
    if (child == 0) {
      ::execl("/bin/sh", "sh", "-c", ("xdotool " + arguments).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    ASSERT_TRUE(PumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments;
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  }

  void FocusPopup() {
    Xdotool("windowfocus --sync " + std::to_string(PopupXid()));
    ASSERT_TRUE(PumpUntil([&] { return gtk_window_has_toplevel_focus(PopupWindow()); }));
    gtk_widget_grab_focus(GTK_WIDGET(PopupView()));
  }

};

TEST_F(CalculatorPopup, AnUndecoratedPopupCentredOverTheFrame) {
  ShowAndWait();
  GtkWindow* popup = PopupWindow();
  ASSERT_NE(popup, nullptr);
  EXPECT_NE(popup, FrameWindow());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(popup)));
  EXPECT_EQ(gtk_window_get_transient_for(popup), FrameWindow());
  EXPECT_FALSE(gtk_window_get_decorated(popup));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(popup));
  ASSERT_TRUE(PumpUntil([&] {
    int x = 0, y = 0;
    PopupOrigin(x, y);
    return x != 0 || y != 0;
  }));
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(popup, &width, &height);
  PopupOrigin(x, y);
  EXPECT_EQ(width, 350);
  EXPECT_EQ(height, 236);
  // The frame covers the 1280 x 1024 screen.
  EXPECT_EQ(x, (1280 - 350) / 2);
  EXPECT_EQ(y, (1024 - 236) / 2);
  // The first showing leaves the keyboard where it was.
  EXPECT_FALSE(gtk_window_has_toplevel_focus(popup));
}

TEST_F(CalculatorPopup, ItsPageHasItsOwnExternalOnly) {
  ShowAndWait();
  EXPECT_EQ(PopupValue("Object.keys(window.external).join(',')"), "moveWindow,hideWindow");
  EXPECT_EQ(PopupValue("typeof window.external.close + typeof window.external.showCalculator"), "undefinedundefined");
  // The view's page keeps its own 45.
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage(
      "count.html", FixturePage("report('count', String(Object.keys(window.external).length));"))));
  ASSERT_TRUE(PumpUntil([&] { return !host.Logged("count").empty(); }));
  EXPECT_EQ(host.Logged("count").back(), "45");
}

TEST_F(CalculatorPopup, HiddenAndShownItKeepsItsStateClosedItStartsAfresh) {
  ShowAndWait();
  FocusPopup();
  Xdotool("type --delay 40 '12*3-6'");
  Xdotool("key --delay 40 Return");
  ASSERT_TRUE(PumpUntil([&] { return Display() == "30"; })) << Display();

  // The page's hide button.
  int x = 0, y = 0;
  PopupOrigin(x, y);
  CCalculatorDlg* first = Calculator();
  Xdotool("mousemove --sync " + std::to_string(x + 350 - 15) + " " + std::to_string(y + 12) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(PopupWindow())); }));
  EXPECT_EQ(Calculator(), first);

  // Shown again: the same page with its number, and the keyboard.
  frame->view.showCalculator(TRUE);
  EXPECT_EQ(Calculator(), first);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(PopupWindow())));
  EXPECT_EQ(Display(), "30");
  ASSERT_TRUE(PumpUntil([&] { return gtk_window_has_toplevel_focus(PopupWindow()); }));
  PopupOrigin(x, y);
  EXPECT_EQ(x, (1280 - 350) / 2);
  PopupValue("window.mark = 'old page'");

  // Closed: gone with its window; the next showing is a new page.
  GtkWidget* oldWindow = GTK_WIDGET(PopupWindow());
  g_object_ref(oldWindow);
  platform::SendMessage(Calculator()->GetSafeHwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(Calculator(), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(oldWindow));
  g_object_unref(oldWindow);
  ShowAndWait();
  EXPECT_EQ(PopupValue("typeof window.mark"), "undefined");
  EXPECT_EQ(Display(), "0");
}

TEST_F(CalculatorPopup, ItsBarDragsTheWindow) {
  ShowAndWait();
  int x = 0, y = 0;
  ASSERT_TRUE(PumpUntil([&] {
    PopupOrigin(x, y);
    return x != 0;
  }));
  const int startX = x, startY = y;
  Xdotool("mousemove --sync " + std::to_string(x + 60) + " " + std::to_string(y + 12) +
          " mousedown 1 sleep 0.5 mousemove_relative --sync 40 20 sleep 0.2 mousemove_relative --sync 40 20"
          " sleep 0.2 mousemove_relative --sync 40 20 sleep 0.5 mouseup 1");
  ASSERT_TRUE(PumpUntil([&] {
    PopupOrigin(x, y);
    return x == startX + 120 && y == startY + 60;
  })) << x - startX << "," << y - startY;
}

TEST_F(CalculatorPopup, CtrlQInThePopupNeitherReachesItsPageNorClosesTheViewer) {
  ShowAndWait();
  PopupValue("(document.addEventListener('keydown', function (e) {"
             " if (e.key.length == 1) window.seen = (window.seen || '') + e.key; }), 'listening')");
  FocusPopup();
  Xdotool("key --delay 40 ctrl+q ctrl+p 7");
  ASSERT_TRUE(PumpUntil([&] { return Display() == "7"; }));
  EXPECT_EQ(PopupValue("window.seen"), "7");
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(host.Logged("unload").empty());
  // No context menu from the keyboard either.
  Xdotool("key --delay 40 Menu shift+F10");
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  bool menu = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
    if (gtk_widget_get_visible(w) && child && GTK_IS_MENU(child)) menu = true;
  }
  g_list_free(toplevels);
  EXPECT_FALSE(menu);

  // The same key in the frame is the viewer's close request.
  Xdotool("windowfocus --sync " + std::to_string(frame->Window()->NativeId()) + " key ctrl+q");
  EXPECT_TRUE(PumpUntil([&] { return !host.Logged("unload").empty(); }));
}

// The keyboard lock armed, as during an exam: the frame holds the keyboard
// grab, and the pop-up still gets its own keys, its own filter deciding.
TEST_F(CalculatorPopup, WithTheKeyboardLockArmedThePopupGetsItsKeys) {
  keyboardHook = platform::SetWindowsHookEx(platform::WH_KEYBOARD_LL, KeyboardLockProc, nullptr, 0);
  Xdotool("windowfocus --sync " + std::to_string(frame->Window()->NativeId()));
  ASSERT_TRUE(PumpUntil([] { return platform::ViewerActive(); }));
  SetKeyboardLocked(TRUE);
  ASSERT_TRUE(PumpUntil([&] { return frame->Window()->HasKeyboardGrab(); }));

  ShowAndWait();
  PopupValue("(document.addEventListener('keydown', function (e) {"
             " if (e.key.length == 1) window.seen = (window.seen || '') + e.key; }), 'listening')");
  // Shown again it takes the keyboard; the examinee's click on it would too.
  frame->view.showCalculator(TRUE);
  Xdotool("windowfocus --sync " + std::to_string(PopupXid()));
  Xdotool("key --delay 40 1 2 asterisk 3 Return");
  EXPECT_TRUE(PumpUntil([&] { return Display() == "36"; })) << Display();
  Xdotool("key --delay 40 ctrl+q ctrl+p");
  PumpUntil([] { return false; }, std::chrono::milliseconds(1200));
  EXPECT_TRUE(host.Logged("unload").empty());
  EXPECT_EQ(host.Logged("key"), std::vector<std::string>{});
  EXPECT_EQ(PopupValue("window.seen"), "12*3");
  EXPECT_TRUE(frame->Window()->HasKeyboardGrab());

  // The frame's keys are the frame's again once it has the keyboard back.
  frame->view.showCalculator(FALSE);
  Xdotool("windowfocus --sync " + std::to_string(frame->Window()->NativeId()) + " key --delay 40 a ctrl+q");
  EXPECT_TRUE(PumpUntil([&] { return !host.Logged("unload").empty(); }));
  ASSERT_FALSE(host.Logged("key").empty());
  EXPECT_EQ(host.Logged("key").front(), "a");
}

}  // namespace
