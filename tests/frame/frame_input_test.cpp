// The main frame under real input: the viewer's frame over the real browser
// on a private X display, xdotool typing and clicking as an examinee (XTest)
// or as another program (XSendEvent), and another program's window
// (xmessage) taking the keyboard away.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "BrowserHarness.h"
#include "FrameOverBrowser.h"
#include "platform/keystate.h"
#include "platform/msgbox.h"
#include "platform/window.h"

// Last: Xlib defines names that other headers use.
#include <gdk/gdkx.h>

using bridgetest::BrowserHarness;
using bridgetest::FixturePage;
using bridgetest::MenuShown;
using bridgetest::PumpUntil;

namespace {

// Every key going down (with its modifiers), every button press and every
// wheel turn that reaches the page.
const char* kRecorder =
    "function mods(e) { return (e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') +"
    " (e.altKey ? 'alt+' : ''); }\n"
    "document.addEventListener('keydown', function (e) {\n"
    "  if (['Control', 'Shift', 'Alt'].indexOf(e.key) < 0) report('key', mods(e) + e.key); });\n"
    "document.addEventListener('mousedown', function (e) { report('button', String(e.button)); });\n"
    "document.addEventListener('wheel', function (e) { report('wheel', mods(e) + (e.deltaY > 0 ? 'down' : 'up'));"
    " });\n"
    "function onBeforeUnload() { report('unload', 'yes'); }\n";

// The process's CPU time so far, in seconds.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class FrameInput : public frametest::FrameOverBrowser {
 protected:
  void SetUp() override {
    harness = std::make_unique<BrowserHarness>(/*privateDisplay=*/true);
    ShowFrame("input.html", kRecorder);
    FocusFrame();
  }

  void TearDown() override {
    StopOtherProgram();
    if (keyboardHook) platform::UnhookWindowsHookEx(keyboardHook);
    keyboardHook = nullptr;
    keyboardLocked = 0;
    CloseFrame();
  }

  unsigned long FrameXid() const { return frame->Window()->NativeId(); }

  void FocusFrame() {
    Xdotool("windowfocus --sync " + std::to_string(FrameXid()));
    ASSERT_TRUE(PumpUntil([] { return platform::ViewerActive(); }));
    // The browser's widget takes the keys once the toolkit has handed it the
    // window's focus, which may come some time after the window got it on a
    // busy machine: keys typed in between are lost.
    GtkWidget* web = control->Widget();
    ASSERT_TRUE(PumpUntil([&] {
      GtkWidget* top = gtk_widget_get_toplevel(web);
      return GTK_IS_WINDOW(top) && gtk_window_has_toplevel_focus(GTK_WINDOW(top)) && gtk_widget_has_focus(web);
    }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  }

  static void Xdotool(const std::string& arguments) { ASSERT_EQ(testsupport::Run("xdotool " + arguments), 0); }

  // Types the keys, then a final 'z' that marks the end of what the page
  // saw.
  std::vector<std::string> PageKeysAfter(const std::string& keys) {
    const std::size_t before = host.Logged("key").size();
    Xdotool("key --delay 40 " + keys + " z");
    EXPECT_TRUE(PumpUntil([&] {
      auto all = host.Logged("key");
      return all.size() > before && all.back() == "z";
    }));
    std::vector<std::string> all = host.Logged("key");
    if (all.size() <= before) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end() - 1);
  }

  // Another program's window that takes the keyboard.
  void StartOtherProgram() {
    other = ::fork();
    if (other == 0) {
      ::execlp("xmessage", "xmessage", "-geometry", "+300+300", "another program", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    Xdotool("search --sync --class xmessage windowfocus --sync");
  }
  void StopOtherProgram() {
    if (other > 0) {
      ::kill(other, SIGTERM);
      ::waitpid(other, nullptr, 0);
      other = 0;
    }
  }

  pid_t other = 0;
};

TEST_F(FrameInput, AltF4EscapeAndTheEditKeysNeverReachThePage) {
  std::vector<std::string> seen = PageKeysAfter(
      "a alt+F4 Escape ctrl+Escape ctrl+c ctrl+Insert ctrl+v shift+Insert ctrl+x shift+Delete ctrl+z alt+BackSpace "
      "b ctrl+b F4 BackSpace Insert");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "ctrl+b", "F4", "Backspace", "Insert"}));
  // F6 and Shift+F6 are consumed before the view's own filter sees them.
  host.keys.clear();
  Xdotool("key --delay 40 F6 shift+F6");
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  for (const auto& key : host.keys) EXPECT_NE(key.first, platform::VK_F6);
  EXPECT_FALSE(Contains(host.Logged("key"), "F6"));
  EXPECT_FALSE(Contains(host.Logged("key"), "shift+F6"));
}

TEST_F(FrameInput, RightAndMiddleClicksAndCtrlOrShiftWheelNeverReachThePage) {
  Xdotool("mousemove 400 300");
  std::size_t buttonsBefore = host.Logged("button").size();
  Xdotool("click 3 click 2 click 1");
  ASSERT_TRUE(PumpUntil([&] { return host.Logged("button").size() > buttonsBefore; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(host.Logged("button"), std::vector<std::string>{"0"});  // the left one only

  Xdotool("keydown ctrl click 5 keyup ctrl keydown shift click 4 keyup shift click 5");
  ASSERT_TRUE(PumpUntil([&] { return !host.Logged("wheel").empty(); }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(host.Logged("wheel"), std::vector<std::string>{"down"});
}

// Another program owns the X selection (xclip): a middle click in an answer
// field, once or twice in a row, pastes none of it, and no other button's
// release pastes it either.
TEST_F(FrameInput, AMiddleClickPastesNoOtherProgramsSelection) {
  const char* script =
      "window.addEventListener('load', function () {\n"
      "  var field = document.getElementById('answer');\n"
      "  field.addEventListener('input', function () { report('input', field.value); });\n"
      "  document.addEventListener('paste', function () { report('paste', 'yes'); });\n"
      "  document.addEventListener('mousedown', function (e) {\n"
      "    report('button', String(e.button)); if (e.button == 0) e.preventDefault(); });\n"
      "  field.focus(); field.setSelectionRange(1, 1); report('ready', field.value); });\n"
      "function value() { report('value', document.getElementById('answer').value); }\n";
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage(
      "answer.html", FixturePage(script, "<input id='answer' value='12345' style='position:absolute; left:100px;"
                                         " top:100px; width:400px; height:60px; font-size:40px'>"))));
  ASSERT_TRUE(PumpUntil([&] { return !host.Logged("ready").empty(); }));

  pid_t owner = ::fork();
  if (owner == 0) {
    ::execlp("sh", "sh", "-c", "printf P | exec xclip -quiet -selection primary -i >/dev/null 2>&1",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(owner, 0);
  const auto stopOwner = [&] {
    ::kill(owner, SIGTERM);
    ::waitpid(owner, nullptr, 0);
  };
  // The selection is another program's.
  Display* x = gdk_x11_get_default_xdisplay();
  const Atom primary = XInternAtom(x, "PRIMARY", False);
  ASSERT_TRUE(PumpUntil([&] {
    const Window selectionOwner = XGetSelectionOwner(x, primary);
    return selectionOwner != None && !gdk_x11_window_lookup_for_display(gdk_display_get_default(), selectionOwner);
  })) << (stopOwner(), "");

  // Middle clicks on the field, then a left click beside it: once the page
  // has seen the left button, it has seen whatever came before.
  Xdotool("mousemove --sync 300 130 click 2 click --repeat 2 --delay 80 2 mousemove --sync 700 500 click 1");
  EXPECT_TRUE(PumpUntil([&] { return !host.Logged("button").empty(); }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  control->ExecScript("value()");
  EXPECT_TRUE(PumpUntil([&] { return !host.Logged("value").empty(); }));
  stopOwner();
  EXPECT_EQ(host.Logged("value"), std::vector<std::string>{"12345"});
  EXPECT_EQ(host.Logged("input"), std::vector<std::string>{});
  EXPECT_EQ(host.Logged("paste"), std::vector<std::string>{});
  EXPECT_EQ(host.Logged("button"), std::vector<std::string>{"0"});
}

TEST_F(FrameInput, CtrlQAsksThePageToClose) {
  Xdotool("key q");
  PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(host.Logged("unload").empty());
  Xdotool("key ctrl+q");
  EXPECT_TRUE(PumpUntil([&] { return !host.Logged("unload").empty(); }));
}

TEST_F(FrameInput, DesktopKeysAreSwallowedWhileLockedAndActiveOnly) {
  keyboardHook = platform::SetWindowsHookEx(platform::WH_KEYBOARD_LL, KeyboardLockProc, nullptr, 0);
  SetKeyboardLocked(TRUE);
  ASSERT_TRUE(PumpUntil([&] { return frame->Window()->HasKeyboardGrab(); }));
  const std::string desktopKeys = "super alt+Tab alt+Escape ctrl+Escape Print Tab";
  EXPECT_EQ(PageKeysAfter(desktopKeys), std::vector<std::string>{"Tab"});

  // Another program active: the grab goes, and so does the lock's hold.
  StartOtherProgram();
  EXPECT_TRUE(PumpUntil([] { return !appActive; }));
  EXPECT_FALSE(frame->Window()->HasKeyboardGrab());
  StopOtherProgram();
  FocusFrame();
  EXPECT_TRUE(PumpUntil([&] { return frame->Window()->HasKeyboardGrab(); }));
  EXPECT_EQ(PageKeysAfter(desktopKeys), std::vector<std::string>{"Tab"});

  // SC_MAXIMIZE ends the lock for the rest of the run: the keys reach the
  // page (but for Escape going down, which the frame itself swallows).
  platform::SendMessage(frame->GetSafeHwnd(), platform::WM_SYSCOMMAND, platform::SC_MAXIMIZE, 0);
  EXPECT_FALSE(frame->Window()->HasKeyboardGrab());
  std::vector<std::string> seen = PageKeysAfter(desktopKeys);
  std::string all;
  for (const auto& key : seen) all += key + " ";
  for (const char* key : {"Super", "alt+Tab", "alt+Escape", "PrintScreen", "Tab"}) EXPECT_TRUE(Contains(seen, key)) << key << " in " << all;
  EXPECT_FALSE(Contains(seen, "ctrl+Escape"));
}

// A text box's context menu (Shift+F10 or the Menu key) closes on Escape
// with the lock armed as in an exam; with no menu open Escape stays
// swallowed.
TEST_F(FrameInput, EscapeClosesAnOpenContextMenu) {
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage(
      "field.html", FixturePage(kRecorder, "<input id='field' autofocus style='width:300px'>"))));
  FocusFrame();
  keyboardHook = platform::SetWindowsHookEx(platform::WH_KEYBOARD_LL, KeyboardLockProc, nullptr, 0);
  SetKeyboardLocked(TRUE);
  ASSERT_TRUE(PumpUntil([&] { return frame->Window()->HasKeyboardGrab(); }));
  for (const char* opener : {"shift+F10", "Menu"}) {
    Xdotool(std::string("key ") + opener);
    ASSERT_TRUE(PumpUntil(MenuShown)) << opener;
    Xdotool("key Escape");
    EXPECT_TRUE(PumpUntil([] { return !MenuShown(); })) << opener;
    if (MenuShown()) Xdotool("key Return");
    ASSERT_TRUE(PumpUntil([] { return !MenuShown(); }));
  }
  EXPECT_EQ(PageKeysAfter("Escape"), std::vector<std::string>{});
}

// A close request while the viewer's question box is open (the submit
// confirmation): Ctrl+Q typed into the box, or the pages' close as the
// proctor's close_viewer asks it. The frame ends after the exit delay, and
// its end ends the box, unanswered, and then the message loop; nothing turns
// round meanwhile.
TEST_F(FrameInput, ACloseWhileTheConfirmationIsOpenEndsTheBoxAndThenTheLoop) {
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl+Q" : "the pages' close");
    if (!frame) {
      harness = std::make_unique<BrowserHarness>(/*privateDisplay=*/true);
      ShowFrame("input.html", kRecorder);
      FocusFrame();
    }
    bool answered = false;
    platform::ExternalResult answer;
    host.handlers["nativeConfirm"] = [&](const std::vector<platform::ScriptValue>& args) {
      answer = viewHost->OnExternalCall("nativeConfirm", args);
      answered = true;
      return answer;
    };
    // Steps run from the box's own loop: the close once the box is up, and a
    // guard that answers the box should it outlive the close by 10 s.
    struct Steps {
      bool typed;
      CMainFrame* frame;
      int ticks = 0;
      int closedAt = -1;
      bool guardFired = false;
      double cpuAtClose = 0;
    } steps{typed, frame.get()};
    const guint driver = g_timeout_add(50, [](gpointer data) -> gboolean {
      auto* at = static_cast<Steps*>(data);
      ++at->ticks;
      GtkWidget* box = nullptr;
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* l = toplevels; l; l = l->next) {
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) box = GTK_WIDGET(l->data);
      }
      g_list_free(toplevels);
      if (!box) return G_SOURCE_CONTINUE;
      if (at->closedAt < 0) {
        at->closedAt = at->ticks;
        at->cpuAtClose = CpuSeconds();
        if (at->typed) {
          testsupport::Run("xdotool windowfocus --sync " +
                           std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(box))) + " key ctrl+q");
        } else {
          at->frame->view.close();
        }
      } else if (at->ticks - at->closedAt > 200) {
        at->guardFired = true;
        gtk_dialog_response(GTK_DIALOG(box), platform::IDNO);
      }
      return G_SOURCE_CONTINUE;
    }, &steps);
    control->ExecScript("report('confirmed', String(window.external.nativeConfirm('submit?')));");
    EXPECT_TRUE(PumpUntil([&] { return answered; }, std::chrono::seconds(40)));
    const double cpuUsed = CpuSeconds() - steps.cpuAtClose;
    g_source_remove(driver);
    EXPECT_FALSE(steps.guardFired);
    EXPECT_EQ(answer.value.type, platform::ScriptValue::Type::kBoolean);
    EXPECT_FALSE(answer.value.boolean);
    EXPECT_TRUE(PumpUntil([&] { return !host.Logged("unload").empty(); }));
    // The frame is gone and its quit waits for the loop around.
    EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
    EXPECT_TRUE(platform::QuitPosted());
    // From the close to the box's end: the exit delay, mostly asleep.
    EXPECT_LT(cpuUsed, 3.0);
    host.handlers.erase("nativeConfirm");
    if (typed) {
      CloseFrame();
      control = nullptr;
    }
  }
}

// A key released while another of the viewer's windows has the keyboard is
// released in the table too; keys held when the viewer loses the keyboard
// are forgotten.
TEST_F(FrameInput, KeyStateFollowsEveryWindowAndIsClearedWhenTheViewerLosesTheKeyboard) {
  // F5 goes down in the browser, comes up in a window of the viewer's own
  // (a message box); the next key still reaches the page.
  GtkWidget* box = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(box), 200, 200);
  gtk_window_set_default_size(GTK_WINDOW(box), 200, 100);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_widget_show_all(box);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(box); }));
  const auto held = [](UINT key) { return (platform::GetKeyState(static_cast<int>(key)) & 0x8000) != 0; };
  // F5 stays down while the focus moves, which on a busy machine outlasts
  // the display's auto-repeat delay. Repeated presses of a key whose release
  // the browser never sees make it drop the first key typed after the focus
  // comes back: the browser's doing, not the table's, which this test is
  // about. The private display repeats no key.
  ASSERT_EQ(testsupport::Run("xset r off"), 0);
  Xdotool("keydown F5");
  ASSERT_TRUE(PumpUntil([&] { return held(platform::VK_F5); }));
  Xdotool("windowfocus --sync " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(box))));
  Xdotool("keyup F5");
  // The release reaches the table through the box, however long a busy
  // machine takes to deliver it, before the box goes.
  EXPECT_TRUE(PumpUntil([&] { return !held(platform::VK_F5); }));
  gtk_widget_destroy(box);
  FocusFrame();
  EXPECT_EQ(PageKeysAfter("x"), std::vector<std::string>{"x"});

  // Ctrl goes down in the viewer, another program takes the keyboard and
  // Ctrl comes up there; a letter afterwards is a letter.
  Xdotool("keydown ctrl");
  ASSERT_TRUE(PumpUntil([&] { return held(platform::VK_CONTROL); }));
  StartOtherProgram();
  ASSERT_TRUE(PumpUntil([] { return !platform::ViewerActive(); }));
  Xdotool("keyup ctrl");
  StopOtherProgram();
  FocusFrame();
  EXPECT_EQ(PageKeysAfter("a"), std::vector<std::string>{"a"});
}

TEST_F(FrameInput, MediaChangeFromTheSourceReachesThePageAndTheLog) {
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage(
      "media.html", FixturePage("function onRemovableDiskAdded(path) { report('disk', path); }"))));
  media.Notify(platform::SHCNE_MEDIAINSERTED, "/media/exam/DISC");
  ASSERT_TRUE(PumpUntil([&] { return !host.Logged("disk").empty(); }));
  EXPECT_EQ(host.Logged("disk"), std::vector<std::string>{"/media/exam/DISC"});
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(harness->Folder().Native("log")))
    log += testsupport::ReadFile(entry.path().string());
  EXPECT_NE(log.find("] Media(/media/exam/DISC) Inserted\r\n"), std::string::npos) << log;
}

}  // namespace
