// Each lock-down operation alone against the emulated store: what its perform
// changes and that its undo puts back what exit promises.
#include <gtest/gtest.h>

#include "LockDown.h"
#include "LockDownState.h"
#include "StartupFixture.h"
#include "platform/accessx.h"
#include "platform/fake_accessx.h"
#include "platform/hook.h"
#include "platform/store.h"

namespace {

using namespace startuptest;
using namespace platform;

// Answers non-zero for every call, so any key that reaches this hook is swallowed, as the hook
// chain treats a non-zero answer.
LRESULT SwallowEverything(int, WPARAM, LPARAM) { return 1; }

// savedProxy is declared before lockDown because members are built in declaration order, and
// lockDown writes the ProxyEnable it finds into this variable, as the proxy test checks.
class LockDownTest : public Machine {
 protected:
  DWORD savedProxy = 0;
  CLockDown lockDown{SwallowEverything, savedProxy};
};

// From each of the four starting states, Perform sets exactly auto-hide and Undo exactly
// always-on-top, so the state found is not what comes back.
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

// Value reads "no key" when the key is absent and "missing" when only the value is. Undo deletes
// the value rather than restoring what was there, so a policy set before the start, even as a
// DWORD, is gone afterwards.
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
  // With the key write-protected, Perform fails quietly and the value stays missing.
  lockDown.taskManager.Perform();
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");
}

// Perform reads ProxyEnable into savedProxy and writes DWORD 0, shown as "4:00000000": type 4 and
// four little-endian bytes. Undo writes savedProxy back.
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
  // Without the Internet settings key, Perform reads nothing into savedProxy, so the 7 set here
  // survives, and Undo does not create the key.
  savedProxy = 7;
  lockDown.proxy.Perform();
  lockDown.proxy.Undo();
  EXPECT_EQ(savedProxy, 7u);
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "no key");
}

// keyboardHook holds the handle from Perform and is cleared by Undo; while it is installed, the
// lock-down's hook answers every key.
TEST_F(LockDownTest, KeyboardHookIsInstalledAndRemoved) {
  lockDown.keyboardHook.Perform();
  EXPECT_NE(keyboardHook, nullptr);
  EXPECT_TRUE(RunLowLevelKeyboardHooks(WM_KEYDOWN, KBDLLHOOKSTRUCT{0x5B}));
  lockDown.keyboardHook.Undo();
  EXPECT_EQ(keyboardHook, nullptr);
  EXPECT_FALSE(HasLowLevelKeyboardHook());
}

// Perform copies all three records into savedStickyKeys, savedToggleKeys and savedFilterKeys. The
// toggle flags lose the 0x0C bits, so 0x3E becomes 0x32, while sticky keys in use keep 0x1FF. Undo
// writes the saved toggle record back.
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

// The screen saver was off before, yet Undo switches it on, both in screen and in the system flag,
// instead of going back to what it found.
TEST_F(LockDownTest, DisplayIsKeptOnAndTheScreenSaverSwitchedOnAgainAtTheEnd) {
  SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);  // off before the start
  lockDown.display.Perform();
  EXPECT_TRUE(screen.DisplayKeptOn());
  EXPECT_FALSE(screen.ScreenSaverActive());
  EXPECT_FALSE(ScreenSaverFlag());
  // Passing 0 returns the state in force before the call.
  EXPECT_EQ(SetThreadExecutionState(0), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  lockDown.display.Undo();
  EXPECT_FALSE(screen.DisplayKeptOn());
  EXPECT_TRUE(screen.ScreenSaverActive());
  EXPECT_TRUE(ScreenSaverFlag());
  EXPECT_EQ(SetThreadExecutionState(0), ES_CONTINUOUS);
}

// Performed lists operations in the order they were performed, and UndoAll undoes only those. The
// task-manager value set by hand stays, the display was never touched so screen saw no calls, and
// afterwards the list is empty.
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

// Reads the journal when the X keyboard's hot keys are switched: what the
// journal holds at the moment of a change.
class JournalAtChange : public KeyboardHotKeys {
 public:
  // Installs itself as the hot-key backend through SetKeyboardHotKeys and keeps the backend it
  // replaced, which the destructor puts back.
  JournalAtChange() : previous(SetKeyboardHotKeys(this)) {}
  ~JournalAtChange() override { SetKeyboardHotKeys(previous); }
  int Get() override { return state; }
  // Copies the journal as it stands before recording the new state, so atChange shows what had
  // been written before the switch; state starts at 1, on.
  bool Set(bool on) override {
    ReadJournal(kLockDownJournal, atChange);
    state = on ? 1 : 0;
    return true;
  }
  int state = 1;
  JournalEntries atChange;
  KeyboardHotKeys* previous;
};

TEST_F(LockDownTest, EachChangeIsJournaledBeforeItIsMadeAndTheLastUndoDeletesTheJournal) {
  MakeUserKeys();
  SetDword(kInternet, "ProxyEnable", 1);
  screen.SetSaverState({300, 1});
  JournalAtChange xkb;
  // The temporary file of a journal whose writing was cut short is no
  // journal.
  testsupport::WriteFile(store.Native("lockdown.journal.tmp4242"), "proxy=0\ndisp");
  EXPECT_FALSE(lockDown.UndoEndedRun());

  for (LockDownOperation* operation : std::initializer_list<LockDownOperation*>{
           &lockDown.taskbar, &lockDown.keyboardHook, &lockDown.accessibility, &lockDown.taskManager,
           &lockDown.proxy, &lockDown.display}) {
    lockDown.Perform(*operation);
  }
  // The proxy entry holds the ProxyEnable found, 1, and the display entry holds the saver state
  // set above, 300 and 1; the keyboard hook has no entry.
  const JournalEntries found = {{"taskbar", ""},
                                {"accessibility hot keys", "510 62 126 1000 1000 500 0 1"},
                                {"task manager", ""},
                                {"proxy", "1"},
                                {"display", "300 1"}};
  JournalEntries journal;
  ASSERT_TRUE(ReadJournal(kLockDownJournal, journal));
  EXPECT_EQ(journal, found);
  // The accessibility records were in the journal before the X switch went
  // off.
  EXPECT_EQ(xkb.state, 0);
  EXPECT_EQ(xkb.atChange.count("accessibility hot keys"), 1u);
  // The later proxy entry was not yet there, so entries are written one at a time as each
  // operation runs.
  EXPECT_EQ(xkb.atChange.count("proxy"), 0u);

  lockDown.UndoAll();
  EXPECT_FALSE(testsupport::Exists(store.Native("lockdown.journal")));
  EXPECT_FALSE(ReadJournal(kLockDownJournal, journal));
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:01000000");
  EXPECT_EQ(screen.SaverState().timeout, 300);
  // The X switch back at 1 shows the accessibility undo also restores it.
  EXPECT_EQ(xkb.state, 1);
}

// A run that ended after its lock-down: a new process (nothing of the old
// one's memory) undoes it from the journal alone, as its exit would have.
TEST_F(LockDownTest, TheJournalOfAnEndedRunIsUndoneToTheValuesFound) {
  MakeUserKeys();
  SetDword(kInternet, "ProxyEnable", 1);
  screen.SetSaverState({300, 1});
  fake::FakeKeyboardHotKeys xkb(1);
  FILTERKEYS filter{sizeof filter, 0x7E, 2000, 300, 200, 50};
  SystemParametersInfo(SPI_SETFILTERKEYS, sizeof filter, &filter, 0);
  const std::string desktopBefore = testsupport::ReadFile(store.Native("desktop"));
  {
    DWORD endedProxy = 0;
    CLockDown ended(SwallowEverything, endedProxy);
    for (LockDownOperation* operation : std::initializer_list<LockDownOperation*>{
             &ended.taskbar, &ended.keyboardHook, &ended.accessibility, &ended.taskManager, &ended.proxy,
             &ended.display}) {
      ended.Perform(*operation);
    }
    ended.keyboardHook.Undo();  // the hook ends with the process
  }
  // Clearing the saved records leaves the journal as the only source of the values found.
  savedStickyKeys = {};
  savedToggleKeys = {};
  savedFilterKeys = {};
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:00000000");
  EXPECT_EQ(screen.SaverState().timeout, 0);
  EXPECT_EQ(xkb.Get(), 0);

  // Returns true when a journal was found and replayed. The replayed operations are not counted as
  // performed by this object, and the journal is deleted, so a second call returns false.
  EXPECT_TRUE(lockDown.UndoEndedRun());
  EXPECT_TRUE(lockDown.Performed().empty());
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:01000000");
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");
  EXPECT_EQ(TaskbarState(), ABS_ALWAYSONTOP);
  EXPECT_EQ(testsupport::ReadFile(store.Native("desktop")), desktopBefore);
  EXPECT_EQ(screen.SaverState().timeout, 300);
  EXPECT_EQ(screen.SaverState().dpmsEnabled, 1);
  EXPECT_FALSE(screen.DisplayKeptOn());
  EXPECT_EQ(xkb.Get(), 1);
  EXPECT_FALSE(HasLowLevelKeyboardHook());
  EXPECT_FALSE(testsupport::Exists(store.Native("lockdown.journal")));
  EXPECT_FALSE(lockDown.UndoEndedRun());
}

// The proxy entry's "one" is not a number, so ProxyEnable stays 0. The display entry's "300" lacks
// its second field, so the screen gets no calls. The hook entry and the unknown name change
// nothing. The task manager entry is still undone, the journal is deleted, and the call still
// reports true.
TEST_F(LockDownTest, AJournalEntryThatDoesNotReadIsLeftAndTheOthersUndone) {
  MakeUserKeys();
  SetDword(kInternet, "ProxyEnable", 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kPolicies, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  RegSetValueEx(key, "DisableTaskMgr", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
  RegCloseKey(key);
  screen.SetSaverState({0, 0});
  ASSERT_TRUE(WriteJournal(kLockDownJournal, {{"proxy", "one"},
                                              {"task manager", ""},
                                              {"display", "300"},
                                              {"keyboard hook", ""},
                                              {"unknown", "1"}}));
  EXPECT_TRUE(lockDown.UndoEndedRun());
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:00000000");
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");
  EXPECT_EQ(screen.SaverState().timeout, 0);
  EXPECT_TRUE(screen.Calls().empty());
  EXPECT_FALSE(HasLowLevelKeyboardHook());
  EXPECT_FALSE(testsupport::Exists(store.Native("lockdown.journal")));
}

// WriteJournal writes one name=value line per entry. A name with '=' or an empty name, and a value
// with a line feed or a NUL, are refused, and a refused set leaves no file at all.
TEST(LockDownJournal, NamesAndValuesItCannotKeepAreRefusedAndNothingIsWritten) {
  testsupport::TempDir store;
  const std::string saved = platform::GetSettings().systemStoreDir;
  // The store folder is pointed into a temporary folder and put back at the end.
  platform::GetSettings().systemStoreDir = store.Native("state/system");
  for (const JournalEntries& entries : std::initializer_list<JournalEntries>{
           {{"a=b", "1"}}, {{"", "1"}}, {{"proxy", "1\n"}}, {{"proxy", std::string("1\0", 2)}}}) {
    EXPECT_FALSE(WriteJournal("test", entries));
    EXPECT_FALSE(testsupport::Exists(store.Native("state/system/test.journal")));
  }
  // The store's folder is made as needed.
  EXPECT_TRUE(WriteJournal("test", {{"display", "300 1"}, {"proxy", ""}}));
  EXPECT_EQ(testsupport::ReadFile(store.Native("state/system/test.journal")), "display=300 1\nproxy=\n");
  EXPECT_TRUE(DeleteJournal("test"));
  // Deleting a journal that is already gone still reports success.
  EXPECT_TRUE(DeleteJournal("test"));
  platform::GetSettings().systemStoreDir = saved;
}

}  // namespace

namespace {

using namespace startuptest;

class FirstRunTest : public Machine {};

// A fresh store gets both keys, made without values. Once the store is switched to another empty
// folder holding only the Internet settings key, the policy key is not created.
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
