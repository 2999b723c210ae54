// The main frame without a display: its message filter and the keyboard lock
// as tables, the grab that follows the lock, the accessibility hot keys over
// a temporary system store, media changes from the fake source, and the
// screen's size changes from the fake screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "MainFrame.h"
#include "TestSupport.h"
#include "platform/fake_accessx.h"
#include "platform/fake_browser.h"
#include "platform/fake_media.h"
#include "platform/fake_msgbox.h"
#include "platform/fake_screen.h"
#include "platform/fake_toplevel.h"
#include "platform/keystate.h"
#include "platform/settings.h"
#include "platform/window.h"

using namespace platform;

namespace {

// ---- The message filter ----

struct FilterCase {
  const char* name;
  UINT message;
  WPARAM wParam;
  bool ctrlAsync;
  HeldModifiers held;
  bool callClose;
  bool swallow;
};

constexpr HeldModifiers kNone{};
constexpr HeldModifiers kCtrl{true, false, false};
constexpr HeldModifiers kShift{false, true, false};
constexpr HeldModifiers kAlt{false, false, true};
constexpr HeldModifiers kCtrlShift{true, true, false};

// Packs a wheel message's wParam: the key-state bits go in the low word and the delta in the high
// word. The delta is cast through WORD so a negative value keeps its 16-bit form. Example:
// Wheel(-120, MK_SHIFT) is 0xFF880000 | MK_SHIFT, since -120 as a WORD is 0xFF88.
WPARAM Wheel(int delta, UINT keys) { return keys | (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16); }

// Each row runs one message through DecideFrameMessage with no menu open. Its name is printed on a
// mismatch so the failing case can be found.
TEST(FrameFilter, StepsInOrder) {
  const FilterCase cases[] = {
      // 1. Ctrl+Q closes and goes on; Q alone, a Q key-up or a Q with Alt do not.
      {"ctrl+q", WM_KEYDOWN, 'Q', true, kCtrl, true, false},
      {"ctrl+q by the pressed bit alone", WM_KEYDOWN, 'Q', true, kNone, true, false},
      {"q", WM_KEYDOWN, 'Q', false, kNone, false, false},
      {"ctrl+q up", WM_KEYUP, 'Q', true, kCtrl, false, false},
      {"alt+q", WM_SYSKEYDOWN, 'Q', true, kAlt, false, false},
      // 2. Wheel with Shift or Ctrl; a plain wheel scrolls.
      {"wheel", WM_MOUSEWHEEL, Wheel(-120, 0), false, kNone, false, false},
      {"shift+wheel", WM_MOUSEWHEEL, Wheel(-120, MK_SHIFT), false, kShift, false, true},
      {"ctrl+wheel", WM_MOUSEWHEEL, Wheel(120, MK_CONTROL), false, kCtrl, false, true},
      {"wheel with the left button", WM_MOUSEWHEEL, Wheel(120, MK_LBUTTON), false, kNone, false, false},
      {"horizontal wheel with shift", WM_MOUSEHWHEEL, Wheel(120, MK_SHIFT), false, kShift, false, false},
      // 3. Right and middle buttons both ways.
      {"right down", WM_RBUTTONDOWN, 0, false, kNone, false, true},
      {"right up", WM_RBUTTONUP, 0, false, kNone, false, true},
      {"middle down", WM_MBUTTONDOWN, 0, false, kNone, false, true},
      {"middle up", WM_MBUTTONUP, 0, false, kNone, false, true},
      {"left down", WM_LBUTTONDOWN, 0, false, kNone, false, false},
      // 4, 5. Alt+F4 and Escape.
      {"alt+f4", WM_SYSKEYDOWN, VK_F4, false, kAlt, false, true},
      {"f4", WM_KEYDOWN, VK_F4, false, kNone, false, false},
      {"escape", WM_KEYDOWN, VK_ESCAPE, false, kNone, false, true},
      {"ctrl+escape", WM_KEYDOWN, VK_ESCAPE, true, kCtrl, false, true},
      {"escape up", WM_KEYUP, VK_ESCAPE, false, kNone, false, false},
      // 6. Accelerator table 128, modifiers exactly.
      {"ctrl+c", WM_KEYDOWN, 'C', true, kCtrl, false, true},
      {"ctrl+insert", WM_KEYDOWN, VK_INSERT, true, kCtrl, false, true},
      {"ctrl+v", WM_KEYDOWN, 'V', true, kCtrl, false, true},
      {"shift+insert", WM_KEYDOWN, VK_INSERT, false, kShift, false, true},
      {"ctrl+x", WM_KEYDOWN, 'X', true, kCtrl, false, true},
      {"shift+delete", WM_KEYDOWN, VK_DELETE, false, kShift, false, true},
      {"ctrl+z", WM_KEYDOWN, 'Z', true, kCtrl, false, true},
      {"alt+backspace", WM_SYSKEYDOWN, VK_BACK, false, kAlt, false, true},
      {"f6", WM_KEYDOWN, VK_F6, false, kNone, false, true},
      {"shift+f6", WM_KEYDOWN, VK_F6, false, kShift, false, true},
      {"c", WM_KEYDOWN, 'C', false, kNone, false, false},
      {"ctrl+shift+c", WM_KEYDOWN, 'C', true, kCtrlShift, false, false},
      {"insert", WM_KEYDOWN, VK_INSERT, false, kNone, false, false},
      {"backspace", WM_KEYDOWN, VK_BACK, false, kNone, false, false},
      {"ctrl+f6", WM_KEYDOWN, VK_F6, true, kCtrl, false, false},
      {"ctrl+c up", WM_KEYUP, 'C', true, kCtrl, false, false},
  };
  // Only the two outputs each row names, callClose and swallow, are compared here.
  for (const FilterCase& c : cases) {
    FrameMessageDecision d = DecideFrameMessage(c.message, c.wParam, c.ctrlAsync, c.held);
    EXPECT_EQ(d.callClose, c.callClose) << c.name;
    EXPECT_EQ(d.swallow, c.swallow) << c.name;
  }
}

// With one of the viewer's pop-up menus open, Escape going down reaches it
// (to close it) through the frame and the lock; nothing else changes.
TEST(FrameFilter, EscapeReachesAnOpenMenu) {
  // The last argument says a pop-up menu is open. Escape down is then let through with and without
  // Ctrl, while Alt+F4 and Ctrl+C stay swallowed as in the table above.
  EXPECT_FALSE(DecideFrameMessage(WM_KEYDOWN, VK_ESCAPE, false, kNone, /*menuOpen=*/true).swallow);
  EXPECT_FALSE(DecideFrameMessage(WM_KEYDOWN, VK_ESCAPE, true, kCtrl, /*menuOpen=*/true).swallow);
  EXPECT_TRUE(DecideFrameMessage(WM_SYSKEYDOWN, VK_F4, false, kAlt, /*menuOpen=*/true).swallow);
  EXPECT_TRUE(DecideFrameMessage(WM_KEYDOWN, 'C', true, kCtrl, /*menuOpen=*/true).swallow);
  // KeyboardLockSwallows takes the same menu flag after its armed and active arguments. A plain
  // Escape passes, but Alt+Escape, the Windows key and Alt+Tab are still swallowed.
  EXPECT_FALSE(KeyboardLockSwallows(HC_ACTION, WM_KEYDOWN, VK_ESCAPE, 0, TRUE, TRUE, /*menuOpen=*/true));
  EXPECT_TRUE(KeyboardLockSwallows(HC_ACTION, WM_SYSKEYDOWN, VK_ESCAPE, LLKHF_ALTDOWN, TRUE, TRUE, true));
  EXPECT_TRUE(KeyboardLockSwallows(HC_ACTION, WM_KEYDOWN, VK_LWIN, LLKHF_EXTENDED, TRUE, TRUE, true));
  EXPECT_TRUE(KeyboardLockSwallows(HC_ACTION, WM_SYSKEYDOWN, VK_TAB, LLKHF_ALTDOWN, TRUE, TRUE, true));
}

// Maps a key-down with exactly these modifiers to its command id. Anything else, here a key-up,
// gives 0.
TEST(FrameFilter, AcceleratorCommands) {
  EXPECT_EQ(FrameAcceleratorCommand(WM_KEYDOWN, 'C', kCtrl), ID_EDIT_COPY);
  EXPECT_EQ(FrameAcceleratorCommand(WM_KEYDOWN, VK_INSERT, kShift), ID_EDIT_PASTE);
  EXPECT_EQ(FrameAcceleratorCommand(WM_KEYDOWN, VK_DELETE, kShift), ID_EDIT_CUT);
  EXPECT_EQ(FrameAcceleratorCommand(WM_SYSKEYDOWN, VK_BACK, kAlt), ID_EDIT_UNDO);
  EXPECT_EQ(FrameAcceleratorCommand(WM_KEYDOWN, VK_F6, kNone), ID_NEXT_PANE);
  EXPECT_EQ(FrameAcceleratorCommand(WM_KEYDOWN, VK_F6, kShift), ID_PREV_PANE);
  EXPECT_EQ(FrameAcceleratorCommand(WM_KEYUP, 'C', kCtrl), 0u);
}

// ---- The keyboard lock ----

struct LockCase {
  const char* name;
  // The hook code. Only HC_ACTION rows may be swallowed, as the row with another code shows.
  int code;
  WPARAM message;
  DWORD vk;
  // LLKHF bits as the low-level hook reports them: extended, injected, alt-down and up.
  DWORD flags;
  bool swallowed;  // with the lock armed and the viewer active
};

// Windows and print keys are swallowed going down and up, even when injected. For Alt+Tab and
// Escape only the real, non-injected key-down is swallowed.
TEST(KeyboardLock, SwallowsTheDesktopKeysWhileArmedAndActive) {
  const LockCase cases[] = {
      {"left windows", HC_ACTION, WM_KEYDOWN, VK_LWIN, LLKHF_EXTENDED, true},
      {"right windows up", HC_ACTION, WM_KEYUP, VK_RWIN, LLKHF_EXTENDED | LLKHF_UP, true},
      {"injected windows", HC_ACTION, WM_KEYDOWN, VK_LWIN, LLKHF_INJECTED | LLKHF_EXTENDED, true},
      {"alt+tab", HC_ACTION, WM_SYSKEYDOWN, VK_TAB, LLKHF_ALTDOWN, true},
      {"alt+tab up", HC_ACTION, WM_SYSKEYUP, VK_TAB, LLKHF_ALTDOWN | LLKHF_UP, false},
      {"injected alt+tab", HC_ACTION, WM_SYSKEYDOWN, VK_TAB, LLKHF_ALTDOWN | LLKHF_INJECTED, false},
      {"tab", HC_ACTION, WM_KEYDOWN, VK_TAB, 0, false},
      {"escape", HC_ACTION, WM_KEYDOWN, VK_ESCAPE, 0, true},
      {"alt+escape", HC_ACTION, WM_SYSKEYDOWN, VK_ESCAPE, LLKHF_ALTDOWN, true},
      {"escape up", HC_ACTION, WM_KEYUP, VK_ESCAPE, LLKHF_UP, false},
      {"injected escape", HC_ACTION, WM_KEYDOWN, VK_ESCAPE, LLKHF_INJECTED, false},
      {"print", HC_ACTION, WM_KEYDOWN, VK_PRINT, 0, true},
      {"print screen up", HC_ACTION, WM_KEYUP, VK_SNAPSHOT, LLKHF_EXTENDED | LLKHF_UP, true},
      {"letter", HC_ACTION, WM_KEYDOWN, 'A', 0, false},
      {"f4 with alt", HC_ACTION, WM_SYSKEYDOWN, VK_F4, LLKHF_ALTDOWN, false},
      {"not an action", 3, WM_KEYDOWN, VK_LWIN, 0, false},
      {"another message", HC_ACTION, WM_COMMAND, VK_LWIN, 0, false},
  };
  for (const LockCase& c : cases) {
    // The fifth and sixth arguments are armed and active. The expected result applies only when
    // both are TRUE.
    EXPECT_EQ(KeyboardLockSwallows(c.code, c.message, c.vk, c.flags, TRUE, TRUE), c.swallowed) << c.name;
    // Unarmed, or with another program active, every key passes.
    EXPECT_FALSE(KeyboardLockSwallows(c.code, c.message, c.vk, c.flags, FALSE, TRUE)) << c.name;
    EXPECT_FALSE(KeyboardLockSwallows(c.code, c.message, c.vk, c.flags, TRUE, FALSE)) << c.name;
  }
}

// The hook procedure answers 1 for what it swallows and hands the rest on.
LRESULT g_olderHookCalls = 0;
// Counts each key that reaches it and answers 0. A 0 from KeyboardLockProc together with a raised
// count shows the key went on.
LRESULT OlderHook(int, WPARAM, LPARAM) { return ++g_olderHookCalls, 0; }

TEST(KeyboardLock, HookSwallowsOrHandsOnToTheOlderHook) {
  // Installed first, so the lock's hook, set next, sits in front of it.
  HHOOK older = SetWindowsHookEx(WH_KEYBOARD_LL, OlderHook, nullptr, 0);
  keyboardHook = SetWindowsHookEx(WH_KEYBOARD_LL, KeyboardLockProc, nullptr, 0);
  ASSERT_NE(keyboardHook, nullptr);
  // keyboardHook, keyboardLocked and appActive are globals that KeyboardLockProc reads. They are
  // set here and reset at the end so later tests start unarmed.
  keyboardLocked = TRUE;
  appActive = TRUE;
  // KBDLLHOOKSTRUCT fields in order: vkCode, scanCode, flags, time and extra info.
  KBDLLHOOKSTRUCT win{VK_LWIN, 0x5B, LLKHF_EXTENDED, 0, 0};
  KBDLLHOOKSTRUCT letter{'A', 0x1E, 0, 0, 0};
  g_olderHookCalls = 0;
  // Swallowed: the procedure answers 1 and the older hook is not reached.
  EXPECT_EQ(KeyboardLockProc(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&win)), 1);
  EXPECT_EQ(g_olderHookCalls, 0);
  EXPECT_EQ(KeyboardLockProc(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&letter)), 0);
  EXPECT_EQ(g_olderHookCalls, 1);
  // With another program active, the Windows key is no longer swallowed and goes on, raising the
  // count to 2.
  appActive = FALSE;
  EXPECT_EQ(KeyboardLockProc(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&win)), 0);
  EXPECT_EQ(g_olderHookCalls, 2);
  EXPECT_TRUE(UnhookWindowsHookEx(keyboardHook));
  EXPECT_TRUE(UnhookWindowsHookEx(older));
  // A second unhook of the same handle fails, which shows the first call removed it.
  EXPECT_FALSE(UnhookWindowsHookEx(older));
  keyboardHook = nullptr;
  keyboardLocked = FALSE;
}

// ---- The frame over fakes ----

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiThread();
    // The fakes are moved into CMainFrame, so browser and window are raw pointers into objects the
    // frame owns. They stay valid only while frame lives.
    auto fakeBrowser = std::make_unique<FakeBrowserControl>();
    browser = fakeBrowser.get();
    // With a document and the page's functions defined, the frame's calls into the page are
    // recorded and can be read back with CallsOf.
    browser->hasDocument = true;
    browser->DefinePageFunctions();
    auto fakeWindow = std::make_unique<fake::FakeTopLevelWindow>();
    window = fakeWindow.get();
    frame = std::make_unique<CMainFrame>(std::move(fakeBrowser), std::move(fakeWindow));
    // The lock globals are shared by every test in the process, so each frame starts unarmed and
    // inactive.
    keyboardLocked = FALSE;
    appActive = FALSE;
  }
  void TearDown() override {
    // Destroying the frame also destroys the fake browser and window it owns.
    frame.reset();
    // A frame that ended posted the quit of the loop; take it so that the
    // next test's loop runs.
    PostQuitMessage(0);
    RunMessageLoop();
    keyboardLocked = FALSE;
    appActive = FALSE;
  }
  // Joins every file in the program folder's log directory, or gives an empty string when there is
  // none. Callers take the text past an earlier length to see what one step added.
  std::string DailyLog() {
    std::string all;
    if (!testsupport::Exists(program.Native("log"))) return all;
    for (const auto& entry : std::filesystem::directory_iterator(program.Native("log")))
      all += testsupport::ReadFile(entry.path().string());
    return all;
  }

  testsupport::ProgramFolder program;
  fake::FakeMediaSource media;
  // Starts at 1280x1024. The screen-size test's first step repeats this size to show that an
  // unchanged size fits nothing.
  fake::FakeScreen screen{1280, 1024};
  fake::RecordingMessageBox boxes;
  FakeBrowserControl* browser = nullptr;
  fake::FakeTopLevelWindow* window = nullptr;
  std::unique_ptr<CMainFrame> frame;
};

TEST_F(FrameTest, LoadFrameBuildsTheViewLoadsTheMainPageAndWatchesMedia) {
  ASSERT_TRUE(frame->LoadFrame(128));
  EXPECT_TRUE(window->created);
  EXPECT_EQ(window->title, "Examora");
  // The fake top-level window is owned by the frame's handle and the view is its child, so closing
  // the frame takes both down.
  EXPECT_EQ(window->owner, frame->GetSafeHwnd());
  EXPECT_EQ(GetParent(frame->view.GetSafeHwnd()), frame->GetSafeHwnd());
  EXPECT_EQ(browser->loadedResources, std::vector<int>{20000});
  EXPECT_FALSE(browser->dropTarget);
  EXPECT_EQ(media.Registrations(), 1u);
  EXPECT_EQ(CMainFrame::Current(), frame.get());

  // Showing passes the command to the fake window and asks for focus once.
  frame->ShowWindow(SW_SHOWMAXIMIZED);
  EXPECT_EQ(window->shows, std::vector<int>{SW_SHOWMAXIMIZED});
  EXPECT_EQ(window->focusRequests, 1);

  // Closing destroys the view with the frame and forgets the registration.
  SendMessage(frame->GetSafeHwnd(), WM_CLOSE, 0, 0);
  // After WM_CLOSE the view is gone, the frame's handle is cleared, the media registrations fall
  // to 0 and Current no longer points at this frame.
  EXPECT_FALSE(IsWindow(frame->view.GetSafeHwnd()));
  EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
  EXPECT_EQ(media.Registrations(), 0u);
  EXPECT_TRUE(window->destroyed);
  EXPECT_EQ(CMainFrame::Current(), nullptr);
}

TEST_F(FrameTest, RunsWithoutMediaNotificationsWhenTheSourceRefuses) {
  // With registration refused, LoadFrame still succeeds, and a later notice from the source
  // produces no page call.
  media.FailRegistration(true);
  ASSERT_TRUE(frame->LoadFrame(128));
  media.Notify(SHCNE_DRIVEADD, "/media/usb");
  EXPECT_TRUE(browser->CallsOf("onRemovableDiskAdded").empty());
}

TEST_F(FrameTest, FailsWhenItsWindowCannotBeMade) {
  // A failed window creation makes LoadFrame fail, leaving no handle and no media registration
  // behind.
  window->failCreate = true;
  EXPECT_FALSE(frame->LoadFrame(128));
  EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
  EXPECT_EQ(media.Registrations(), 0u);
}

// Start-up drives the frame through its main window: built and loaded with
// the page, shown over the monitor, the lock's grab taken once armed, and
// closed as the end of the session closes it, which ends the loop.
TEST_F(FrameTest, StartUpsMainWindowLoadsShowsAndClosesTheFrame) {
  // The frame is only built when LoadFrame calls this factory, so Frame is null before that.
  // Moving frame out leaves the fixture's pointer empty, so TearDown's reset has nothing to
  // destroy.
  CMainFrameWindow main([&] { return std::move(frame); });
  EXPECT_EQ(main.Frame(), nullptr);
  ASSERT_TRUE(main.LoadFrame());
  ASSERT_NE(main.Frame(), nullptr);
  EXPECT_EQ(browser->loadedResources, std::vector<int>{20000});
  main.ShowMaximized();
  main.MakeTopmost();
  EXPECT_EQ(window->shows, std::vector<int>{SW_SHOWMAXIMIZED});
  // The grab needs both activation and an armed lock; activation comes first here.
  SendMessage(main.Frame()->GetSafeHwnd(), WM_ACTIVATEAPP, TRUE, 0);
  SetKeyboardLocked(TRUE);
  EXPECT_TRUE(window->grabbed);
  // Close destroys the window and releases the grab. The frame object is still reachable through
  // Frame, with a null handle.
  main.Close();
  EXPECT_TRUE(window->destroyed);
  EXPECT_FALSE(window->grabbed);
  EXPECT_EQ(main.Frame()->GetSafeHwnd(), nullptr);
  // The quit posted at the frame's end makes the loop return 0 at once.
  EXPECT_EQ(RunMessageLoop(), 0);
  main.Close();  // a second end of the session finds nothing to close
}

TEST_F(FrameTest, StartUpsMainWindowFailsWithoutAFrameWindow) {
  window->failCreate = true;
  CMainFrameWindow main([&] { return std::move(frame); });
  EXPECT_FALSE(main.LoadFrame());
  EXPECT_EQ(main.Frame(), nullptr);
  main.Close();
  // A window given an empty factory has no frame to build, so LoadFrame fails.
  CMainFrameWindow none({});
  EXPECT_FALSE(none.LoadFrame());
}

TEST_F(FrameTest, MediaChangesCallThePageAndWriteTheDailyLog) {
  ASSERT_TRUE(frame->LoadFrame(128));
  struct Case {
    LPARAM event;
    // May be null. The page then receives an empty string and the log line shows empty
    // parentheses, as in the last row.
    const char* path;
    bool pageCalled;
    // Null means nothing is logged, as for a media removal or an unknown event code.
    const char* line;
  } cases[] = {
      {SHCNE_MEDIAINSERTED, "/media/exam/DISC", true, "Media(/media/exam/DISC) Inserted"},
      {SHCNE_DRIVEADD, "/dev/sdb1", true, "Removable Disk(/dev/sdb1) Added"},
      {SHCNE_DRIVEREMOVED, "/dev/sdb1", false, "Removable Disk(/dev/sdb1) Removed"},
      {SHCNE_MEDIAREMOVED, "/dev/sr0", false, nullptr},
      {0x2, "/dev/sdc", false, nullptr},
      {SHCNE_DRIVEADD, nullptr, true, "Removable Disk() Added"},
  };
  for (const Case& c : cases) {
    browser->ClearCalls();
    // The log grows across cases, so only the text after its earlier length is checked.
    std::string before = DailyLog();
    media.Notify(c.event, c.path);
    auto calls = browser->CallsOf("onRemovableDiskAdded");
    ASSERT_EQ(calls.size(), c.pageCalled ? 1u : 0u) << c.event;
    if (c.pageCalled) {
      EXPECT_EQ(calls[0].args, std::vector<std::string>{c.path ? c.path : ""});
    }
    std::string added = DailyLog().substr(before.size());
    if (c.line) {
      // Each line carries an "[App Event (" prefix, then "] ", the message and CRLF.
      EXPECT_NE(added.find("[App Event ("), std::string::npos) << added;
      EXPECT_NE(added.find(std::string("] ") + c.line + "\r\n"), std::string::npos) << added;
    } else {
      EXPECT_EQ(added, "") << c.event;
    }
  }
}

TEST_F(FrameTest, MediaLineIsWrittenEvenWhenThePageCannotBeCalled) {
  ASSERT_TRUE(frame->LoadFrame(128));
  // With no document the page call does nothing, yet the log line is still written with the path's
  // bytes as given.
  browser->hasDocument = false;  // the call does nothing
  media.Notify(SHCNE_DRIVEADD, "/media/\xB4\xD9");  // Korean name, code page 949
  EXPECT_NE(DailyLog().find("Removable Disk(/media/\xB4\xD9) Added\r\n"), std::string::npos);
}

TEST_F(FrameTest, ScreenSizeChangesFitTheFrameAgainAndAreLoggedOnce) {
  // The screen is watched only between LoadFrame and the frame's close.
  EXPECT_FALSE(screen.SizeWatched());
  ASSERT_TRUE(frame->LoadFrame(128));
  EXPECT_TRUE(screen.SizeWatched());
  frame->ShowWindow(SW_SHOWMAXIMIZED);
  struct Step {
    int width, height;
    int fits;  // the frame fitted over its monitor so far
  } steps[] = {
      {1280, 1024, 0},  // no change: a notice of the same size
      {1024, 768, 1},   // shrunk to the least size
      {1024, 768, 1},   // the same change reported twice: one fit
      {1920, 1080, 2},  // a projector's larger mode
  };
  // monitorFits grows only when the new size differs from the last one. 1280x1024 (as at start)
  // gives 0, 1024x768 gives 1, the same again stays at 1, and 1920x1080 gives 2.
  for (const Step& s : steps) {
    screen.SetSize(s.width, s.height);
    EXPECT_EQ(window->monitorFits, s.fits) << s.width << "x" << s.height;
  }
  const std::string log = DailyLog();
  EXPECT_NE(log.find("] Screen size changed to 1024x768\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Screen size changed to 1920x1080\r\n"), std::string::npos) << log;
  // The unchanged starting size never produces a log line.
  EXPECT_EQ(log.find("1280x1024"), std::string::npos) << log;

  // A frame that has gone hears nothing more, and the screen is no longer
  // watched.
  SendMessage(frame->GetSafeHwnd(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(screen.SizeWatched());
  // After the close a size change fits nothing, so the count stays at 2.
  screen.SetSize(1280, 1024);
  EXPECT_EQ(window->monitorFits, 2);
}

TEST_F(FrameTest, KeyboardGrabFollowsTheArmedLockAndActivation) {
  ASSERT_TRUE(frame->LoadFrame(128));
  frame->ShowWindow(SW_SHOWMAXIMIZED);
  HWND hwnd = frame->GetSafeHwnd();
  struct Step {
    const char* what;
    std::function<void()> act;
    bool grabbed;
  } steps[] = {
      {"shown", [] {}, false},
      {"active, not armed", [&] { SendMessage(hwnd, WM_ACTIVATEAPP, TRUE, 0); }, false},
      {"armed", [] { SetKeyboardLocked(TRUE); }, true},
      {"another program active", [&] { SendMessage(hwnd, WM_ACTIVATEAPP, FALSE, 0); }, false},
      {"active again", [&] { SendMessage(hwnd, WM_ACTIVATEAPP, TRUE, 0); }, true},
      {"SC_MAXIMIZE", [&] { SendMessage(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE | 2, 0); }, false},
      {"active once more", [&] {
         // Deactivate, then activate. With the lock no longer armed, the grab is not taken back.
         SendMessage(hwnd, WM_ACTIVATEAPP, FALSE, 0);
         SendMessage(hwnd, WM_ACTIVATEAPP, TRUE, 0);
       }, false},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(window->grabbed, s.grabbed) << s.what;
  }
  // The maximize command disarmed the lock, while the last activation left the application active.
  EXPECT_FALSE(keyboardLocked);
  EXPECT_TRUE(appActive);
}

TEST_F(FrameTest, RefusedGrabIsRetriedUntilItHolds) {
  ASSERT_TRUE(frame->LoadFrame(128));
  // The grab is refused at the moment the lock arms. Once allowed, it must be taken within five
  // seconds while messages are served, with no new activation or arming.
  window->failGrab = true;
  SendMessage(frame->GetSafeHwnd(), WM_ACTIVATEAPP, TRUE, 0);
  SetKeyboardLocked(TRUE);
  EXPECT_FALSE(window->grabbed);
  window->failGrab = false;
  EXPECT_TRUE(WaitServingMessages([&] { return window->grabbed; }, std::chrono::seconds(5)));
}

TEST_F(FrameTest, ExitCommandAndCloseRequestEndTheFrameAndTheLoop) {
  ASSERT_TRUE(frame->LoadFrame(128));
  // Posted rather than sent, so the exit runs inside RunMessageLoop. The frame's end posts the
  // quit that makes it return 0.
  PostMessage(frame->GetSafeHwnd(), WM_COMMAND, ID_APP_EXIT, 0);
  EXPECT_EQ(RunMessageLoop(), 0);  // the frame's end posted the quit
  EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
}

TEST_F(FrameTest, WindowManagerCloseIsTheSystemMenusClose) {
  ASSERT_TRUE(frame->LoadFrame(128));
  // SC_CLOSE destroys the frame during the send. The quit it posts then ends the loop.
  SendMessage(frame->GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
  EXPECT_EQ(RunMessageLoop(), 0);
}

// ---- Accessibility hot keys ----

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the system store at a temporary directory so the accessibility records written here
    // stay out of the real one. TearDown restores the old path.
    saved = GetSettings().systemStoreDir;
    GetSettings().systemStoreDir = dir.Native("store");
  }
  void TearDown() override { GetSettings().systemStoreDir = saved; }

  template <typename Record>
  Record Read(UINT action) {
    Record r;
    EXPECT_TRUE(SystemParametersInfo(action, sizeof(Record), &r, 0));
    return r;
  }
  void Write(DWORD sticky, DWORD toggle, DWORD filter) {
    STICKYKEYS s;
    s.dwFlags = sticky;
    TOGGLEKEYS t;
    t.dwFlags = toggle;
    // The filter record is read first and only its flags are changed, so its timing fields keep
    // what the store held. The sticky and toggle records are written with their flags only.
    FILTERKEYS f = Read<FILTERKEYS>(SPI_GETFILTERKEYS);
    f.dwFlags = filter;
    SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof s, &s, 0);
    SystemParametersInfo(SPI_SETTOGGLEKEYS, sizeof t, &t, 0);
    SystemParametersInfo(SPI_SETFILTERKEYS, sizeof f, &f, 0);
  }
  // What start-up does: save the records, then switch the hot keys off.
  void SaveAndSwitchOff() {
    // These saved globals are the records that SetAccessibilityHotkeys(true) is expected to bring
    // back.
    savedStickyKeys = Read<STICKYKEYS>(SPI_GETSTICKYKEYS);
    savedToggleKeys = Read<TOGGLEKEYS>(SPI_GETTOGGLEKEYS);
    savedFilterKeys = Read<FILTERKEYS>(SPI_GETFILTERKEYS);
    SetAccessibilityHotkeys(false);
  }

  testsupport::TempDir dir;
  std::string saved;
};

TEST_F(AccessibilityTest, HotKeysOffForFeaturesThatAreOffAndBackAsFound) {
  struct Case {
    const char* name;
    DWORD sticky, toggle, filter;           // as found
    DWORD stickyOff, toggleOff, filterOff;  // during the run
    // The fake X switch's starting value and its value while switched off. The "X without the
    // switch" row passes -1 for both and expects it left as is.
    int xkbFound, xkbDuring;
  } cases[] = {
      {"system defaults", 0x1FE, 0x3E, 0x7E, 0x1F2, 0x32, 0x72, 1, 0},
      {"sticky keys on keep their hot key", 0x1FF, 0x3E, 0x7E, 0x1FF, 0x32, 0x72, 1, 1},
      {"filter keys on keep theirs", 0x1FE, 0x3E, 0x7F, 0x1F2, 0x32, 0x7F, 1, 1},
      {"toggle keys on keep theirs", 0x1FE, 0x3F, 0x7E, 0x1F2, 0x3F, 0x72, 1, 0},
      {"no hot keys at all", 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0, 0},
      {"X without the switch", 0x1FE, 0x3E, 0x7E, 0x1F2, 0x32, 0x72, -1, -1},
  };
  for (const Case& c : cases) {
    // Made per case, so each case starts from its own found value.
    fake::FakeKeyboardHotKeys xkb(c.xkbFound);
    Write(c.sticky, c.toggle, c.filter);
    // Kept to check that switching off and back on leaves the filter record's wait and delay times
    // alone.
    const FILTERKEYS filterFound = Read<FILTERKEYS>(SPI_GETFILTERKEYS);
    SaveAndSwitchOff();
    EXPECT_EQ(Read<STICKYKEYS>(SPI_GETSTICKYKEYS).dwFlags, c.stickyOff) << c.name;
    EXPECT_EQ(Read<TOGGLEKEYS>(SPI_GETTOGGLEKEYS).dwFlags, c.toggleOff) << c.name;
    FILTERKEYS during = Read<FILTERKEYS>(SPI_GETFILTERKEYS);
    EXPECT_EQ(during.dwFlags, c.filterOff) << c.name;
    EXPECT_EQ(during.iWaitMSec, filterFound.iWaitMSec) << c.name;
    EXPECT_EQ(xkb.Get(), c.xkbDuring) << c.name;

    // Switching back on restores each record's flags and the X switch to what was found.
    SetAccessibilityHotkeys(true);
    EXPECT_EQ(Read<STICKYKEYS>(SPI_GETSTICKYKEYS).dwFlags, c.sticky) << c.name;
    EXPECT_EQ(Read<TOGGLEKEYS>(SPI_GETTOGGLEKEYS).dwFlags, c.toggle) << c.name;
    FILTERKEYS after = Read<FILTERKEYS>(SPI_GETFILTERKEYS);
    EXPECT_EQ(after.dwFlags, c.filter) << c.name;
    EXPECT_EQ(after.iDelayMSec, filterFound.iDelayMSec) << c.name;
    EXPECT_EQ(xkb.Get(), c.xkbFound) << c.name;
  }
}

TEST_F(AccessibilityTest, XSwitchFoundOffIsNeverTouched) {
  // Found at 0, the X switch is written neither when switching off nor when switching back on.
  fake::FakeKeyboardHotKeys xkb(0);
  Write(0x1FE, 0x3E, 0x7E);
  SaveAndSwitchOff();
  SetAccessibilityHotkeys(true);
  EXPECT_EQ(xkb.writes, 0);
  EXPECT_EQ(xkb.Get(), 0);
}

}  // namespace
