// Each lock-down operation alone against the emulated store: what its perform
// changes and that its undo puts back what exit promises.
#include <gtest/gtest.h>

#include "LockDown.h"
#include "LockDownState.h"
#include "StartupFixture.h"
#include "platform/hook.h"

namespace {

using namespace startuptest;
using namespace platform;

LRESULT SwallowEverything(int, WPARAM, LPARAM) { return 1; }

class LockDownTest : public Machine {
 protected:
  DWORD savedProxy = 0;
  CLockDown lockDown{SwallowEverything, savedProxy};
};

TEST_F(LockDownTest, TaskbarAutoHidesAndEndsAlwaysOnTopWhateverItWas) {
  for (UINT before : {UINT{0}, ABS_AUTOHIDE, ABS_ALWAYSONTOP, ABS_AUTOHIDE | ABS_ALWAYSONTOP}) {
    APPBARDATA data;
    data.lParam = static_cast<LPARAM>(before);
    SHAppBarMessage(ABM_SETSTATE, &data);
    lockDown.taskbar.Perform();
    EXPECT_EQ(TaskbarState(), ABS_AUTOHIDE);
    lockDown.taskbar.Undo();
    EXPECT_EQ(TaskbarState(), ABS_ALWAYSONTOP);
  }
}

TEST_F(LockDownTest, TaskManagerPolicyIsSetAndDeletedButItsKeyNeverMade) {
  // Without the key nothing happens, and the key is not created.
  lockDown.taskManager.Perform();
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "no key");
  lockDown.taskManager.Undo();
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "no key");

  MakeUserKeys();
  lockDown.taskManager.Perform();
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "1:3100");  // REG_SZ "1" with its terminator
  lockDown.taskManager.Undo();
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");

  // A policy that was there before the start is gone after it.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kPolicies, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  RegSetValueEx(key, "DisableTaskMgr", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4);
  RegCloseKey(key);
  lockDown.taskManager.Perform();
  lockDown.taskManager.Undo();
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");

  // A key the user may not write is left alone.
  ASSERT_EQ(RegSetKeyWriteProtected(HKEY_CURRENT_USER, kPolicies, true), ERROR_SUCCESS);
  lockDown.taskManager.Perform();
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");
}

TEST_F(LockDownTest, ProxyIsSwitchedOffAndTheValueFoundWrittenBack) {
  struct Case {
    const char* name;
    bool value;                 // ProxyEnable present at start
    DWORD before;
    const char* after;          // ProxyEnable after the undo
  } cases[] = {
      {"on", true, 1, "4:01000000"},
      {"off", true, 0, "4:00000000"},
      // A missing value is created at exit with 0.
      {"missing", false, 0, "4:00000000"},
  };
  MakeUserKeys();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kInternet, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    RegDeleteValue(key, "ProxyEnable");
    RegCloseKey(key);
    if (c.value) SetDword(kInternet, "ProxyEnable", c.before);
    savedProxy = 0;
    lockDown.proxy.Perform();
    EXPECT_EQ(savedProxy, c.before);
    EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:00000000");
    lockDown.proxy.Undo();
    EXPECT_EQ(Value(kInternet, "ProxyEnable"), c.after);
  }
}

TEST_F(LockDownTest, ProxyWithoutItsKeyReadsAndWritesNothing) {
  savedProxy = 7;
  lockDown.proxy.Perform();
  lockDown.proxy.Undo();
  EXPECT_EQ(savedProxy, 7u);
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "no key");
}

TEST_F(LockDownTest, KeyboardHookIsInstalledAndRemoved) {
  lockDown.keyboardHook.Perform();
  EXPECT_NE(keyboardHook, nullptr);
  EXPECT_TRUE(RunLowLevelKeyboardHooks(WM_KEYDOWN, KBDLLHOOKSTRUCT{0x5B}));
  lockDown.keyboardHook.Undo();
  EXPECT_EQ(keyboardHook, nullptr);
  EXPECT_FALSE(HasLowLevelKeyboardHook());
}

TEST_F(LockDownTest, AccessibilityRecordsAreSavedHotkeysSwitchedOffAndRecordsPutBack) {
  STICKYKEYS sticky{sizeof sticky, 0x1FF};  // sticky keys in use
  SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof sticky, &sticky, 0);
  lockDown.accessibility.Perform();
  EXPECT_EQ(savedStickyKeys.dwFlags, 0x1FFu);
  EXPECT_EQ(savedToggleKeys.dwFlags, 0x3Eu);
  EXPECT_EQ(savedFilterKeys.dwFlags, 0x7Eu);
  TOGGLEKEYS toggle;
  SystemParametersInfo(SPI_GETTOGGLEKEYS, sizeof toggle, &toggle, 0);
  EXPECT_EQ(toggle.dwFlags, 0x32u);
  SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof sticky, &sticky, 0);
  EXPECT_EQ(sticky.dwFlags, 0x1FFu);
  lockDown.accessibility.Undo();
  SystemParametersInfo(SPI_GETTOGGLEKEYS, sizeof toggle, &toggle, 0);
  EXPECT_EQ(toggle.dwFlags, 0x3Eu);
}

TEST_F(LockDownTest, DisplayIsKeptOnAndTheScreenSaverSwitchedOnAgainAtTheEnd) {
  SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);  // off before the start
  lockDown.display.Perform();
  EXPECT_TRUE(screen.DisplayKeptOn());
  EXPECT_FALSE(screen.ScreenSaverActive());
  EXPECT_FALSE(ScreenSaverFlag());
  EXPECT_EQ(SetThreadExecutionState(0), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  lockDown.display.Undo();
  EXPECT_FALSE(screen.DisplayKeptOn());
  EXPECT_TRUE(screen.ScreenSaverActive());
  EXPECT_TRUE(ScreenSaverFlag());
  EXPECT_EQ(SetThreadExecutionState(0), ES_CONTINUOUS);
}

TEST_F(LockDownTest, UndoAllUndoesExactlyWhatWasPerformedOnce) {
  MakeUserKeys();
  SetDword(kInternet, "ProxyEnable", 1);
  lockDown.Perform(lockDown.taskbar);
  lockDown.Perform(lockDown.proxy);
  EXPECT_EQ(lockDown.Performed(), (std::vector<std::string>{"taskbar", "proxy"}));
  // Set by hand, not by the lock-down: the undo leaves it.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kPolicies, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  RegSetValueEx(key, "DisableTaskMgr", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
  RegCloseKey(key);

  lockDown.UndoAll();
  EXPECT_TRUE(lockDown.Performed().empty());
  EXPECT_EQ(TaskbarState(), ABS_ALWAYSONTOP);
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:01000000");
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "1:3100");
  EXPECT_TRUE(screen.Calls().empty());
  EXPECT_FALSE(HasLowLevelKeyboardHook());

  // A second undo changes nothing.
  SetDword(kInternet, "ProxyEnable", 5);
  lockDown.UndoAll();
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:05000000");
}

}  // namespace

namespace {

using namespace startuptest;

class FirstRunTest : public Machine {};

TEST_F(FirstRunTest, AFreshStoreGetsTheTwoKeysEmptyAndAnUsedOneIsLeftAlone) {
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "no key");
  PrepareUserKeysOnFirstRun();
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "missing");

  // A machine that has the user's settings but no policy key keeps it so.
  testsupport::TempDir other;
  platform::GetSettings().systemStoreDir = other.Native();
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, kInternet, 0, nullptr, 0, platform::KEY_WRITE,
                                     nullptr, &key, nullptr),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
  PrepareUserKeysOnFirstRun();
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "no key");
}

}  // namespace
