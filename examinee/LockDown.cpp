#include "LockDown.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "LockDownState.h"
#include "platform/accessx.h"
#include "platform/screen.h"
#include "platform/store.h"

namespace {

constexpr const char* kPoliciesSystem = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The emulated taskbar has no window of its own: the state alone is sent.
void SetTaskbarState(UINT state) {
  platform::APPBARDATA data;
  data.lParam = static_cast<LPARAM>(state);
  platform::SHAppBarMessage(platform::ABM_SETSTATE, &data);
}

// Opens a key of the current user for reading and writing; never creates it.
platform::HKEY OpenUserKey(const char* path) {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, path, 0, platform::KEY_READ | platform::KEY_WRITE, &key) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

void WriteProxyEnable(platform::HKEY key, DWORD value) {
  platform::RegSetValueEx(key, "ProxyEnable", 0, platform::REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

}  // namespace

void PrepareUserKeysOnFirstRun() {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                             platform::KEY_READ, &key) == ERROR_SUCCESS) {
    platform::RegCloseKey(key);
    return;
  }
  for (const char* path : {kPoliciesSystem, kInternetSettings}) {
    if (platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, path, 0, nullptr, platform::REG_OPTION_NON_VOLATILE,
                                 platform::KEY_READ | platform::KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      platform::RegCloseKey(key);
    }
  }
}

void HideTaskbar() { SetTaskbarState(platform::ABS_AUTOHIDE); }

void DisableTaskManager() {
  platform::HKEY key = OpenUserKey(kPoliciesSystem);
  if (!key) return;
  platform::RegSetValueEx(key, "DisableTaskMgr", 0, platform::REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
  platform::RegCloseKey(key);
}

namespace {

// The read's result and the value's type are not looked at: a missing value
// leaves what was there (0 at start).
void ReadProxyEnable(platform::HKEY key, DWORD& savedProxyEnable) {
  DWORD size = sizeof savedProxyEnable;
  platform::RegQueryValueEx(key, "ProxyEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&savedProxyEnable), &size);
}

// Numbers of a journal entry, separated by blanks; false unless there are
// exactly `count` of them.
bool ParseNumbers(const std::string& text, std::vector<long long>& numbers, std::size_t count) {
  numbers.clear();
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t used = 0;
    try {
      numbers.push_back(std::stoll(text.substr(at), &used, 0));
    } catch (const std::exception&) {
      return false;
    }
    at += used;
    if (at < text.size() && text[at] != ' ') return false;
  }
  return numbers.size() == count;
}

std::string JoinNumbers(std::initializer_list<long long> numbers) {
  std::string text;
  for (long long number : numbers) {
    if (!text.empty()) text += ' ';
    text += std::to_string(number);
  }
  return text;
}

}  // namespace

void DisableProxy(DWORD& savedProxyEnable) {
  platform::HKEY key = OpenUserKey(kInternetSettings);
  if (!key) return;
  ReadProxyEnable(key, savedProxyEnable);
  WriteProxyEnable(key, 0);
  platform::RegCloseKey(key);
}

void RestoreProxy(DWORD savedProxyEnable) {
  platform::HKEY key = OpenUserKey(kInternetSettings);
  if (!key) return;
  WriteProxyEnable(key, savedProxyEnable);
  platform::RegCloseKey(key);
}

void TaskbarAutoHide::Change() { HideTaskbar(); }
void TaskbarAutoHide::Undo() { SetTaskbarState(platform::ABS_ALWAYSONTOP); }

void TaskManagerPolicy::Change() { DisableTaskManager(); }
void TaskManagerPolicy::Undo() {
  platform::HKEY key = OpenUserKey(kPoliciesSystem);
  if (!key) return;
  platform::RegDeleteValue(key, "DisableTaskMgr");
  platform::RegCloseKey(key);
}

void KeyboardHook::Change() {
  keyboardHook = platform::SetWindowsHookEx(platform::WH_KEYBOARD_LL, procedure, nullptr, 0);
}
void KeyboardHook::Undo() {
  platform::UnhookWindowsHookEx(keyboardHook);
  keyboardHook = nullptr;
}

void AccessibilityHotkeysOff::Find() {
  using namespace platform;
  SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof(STICKYKEYS), &savedStickyKeys, 0);
  SystemParametersInfo(SPI_GETTOGGLEKEYS, sizeof(TOGGLEKEYS), &savedToggleKeys, 0);
  SystemParametersInfo(SPI_GETFILTERKEYS, sizeof(FILTERKEYS), &savedFilterKeys, 0);
  keyboardHotKeysFound = GetKeyboardHotKeys().Get();
}
// "sticky toggle filter wait delay repeat bounce x-hot-keys"
std::optional<std::string> AccessibilityHotkeysOff::Found() const {
  return JoinNumbers({savedStickyKeys.dwFlags, savedToggleKeys.dwFlags, savedFilterKeys.dwFlags,
                      savedFilterKeys.iWaitMSec, savedFilterKeys.iDelayMSec, savedFilterKeys.iRepeatMSec,
                      savedFilterKeys.iBounceMSec, keyboardHotKeysFound});
}
bool AccessibilityHotkeysOff::Recall(const std::string& found) {
  std::vector<long long> n;
  if (!ParseNumbers(found, n, 8)) return false;
  for (std::size_t i = 0; i < 7; ++i) {
    if (n[i] < 0 || n[i] > 0xFFFFFFFFLL) return false;
  }
  savedStickyKeys.dwFlags = static_cast<DWORD>(n[0]);
  savedToggleKeys.dwFlags = static_cast<DWORD>(n[1]);
  savedFilterKeys.dwFlags = static_cast<DWORD>(n[2]);
  savedFilterKeys.iWaitMSec = static_cast<DWORD>(n[3]);
  savedFilterKeys.iDelayMSec = static_cast<DWORD>(n[4]);
  savedFilterKeys.iRepeatMSec = static_cast<DWORD>(n[5]);
  savedFilterKeys.iBounceMSec = static_cast<DWORD>(n[6]);
  keyboardHotKeysFound = n[7] == 1 ? 1 : n[7] == 0 ? 0 : -1;
  return true;
}
void AccessibilityHotkeysOff::Change() { SetAccessibilityHotkeys(false); }
void AccessibilityHotkeysOff::Undo() {
  SetAccessibilityHotkeys(true);
  // After a run that ended without its exit, the X keyboard's switch is
  // still as that run left it.
  platform::KeyboardHotKeys& keyboard = platform::GetKeyboardHotKeys();
  if (keyboardHotKeysFound == 1 && keyboard.Get() == 0) keyboard.Set(true);
}

void ProxyOff::Find() {
  platform::HKEY key = OpenUserKey(kInternetSettings);
  if (!key) return;
  ReadProxyEnable(key, saved);
  platform::RegCloseKey(key);
}
std::optional<std::string> ProxyOff::Found() const { return std::to_string(saved); }
bool ProxyOff::Recall(const std::string& found) {
  std::vector<long long> n;
  if (!ParseNumbers(found, n, 1) || n[0] < 0 || n[0] > 0xFFFFFFFFLL) return false;
  saved = static_cast<DWORD>(n[0]);
  return true;
}
void ProxyOff::Change() {
  platform::HKEY key = OpenUserKey(kInternetSettings);
  if (!key) return;
  WriteProxyEnable(key, 0);
  platform::RegCloseKey(key);
}
void ProxyOff::Undo() { RestoreProxy(saved); }

void DisplayKeptOn::Find() { found = platform::GetScreenSaverState(); }
// "timeout dpms"
std::optional<std::string> DisplayKeptOn::Found() const { return JoinNumbers({found.timeout, found.dpmsEnabled}); }
bool DisplayKeptOn::Recall(const std::string& text) {
  std::vector<long long> n;
  if (!ParseNumbers(text, n, 2) || n[0] < -1 || n[0] > 0x7FFFFFFF || n[1] < -1 || n[1] > 1) return false;
  found = {static_cast<int>(n[0]), static_cast<int>(n[1])};
  return true;
}
void DisplayKeptOn::Change() {
  platform::SetThreadExecutionState(platform::ES_CONTINUOUS | platform::ES_DISPLAY_REQUIRED);
  platform::SystemParametersInfo(platform::SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);
  platform::SetScreenSaverActive(false);
}
void DisplayKeptOn::Undo() {
  platform::SetThreadExecutionState(platform::ES_CONTINUOUS);
  platform::SystemParametersInfo(platform::SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0);
  platform::RestoreScreenSaverState(found);
}

CLockDown::CLockDown(platform::HOOKPROC keyboardProcedure, DWORD& savedProxyEnable)
    : keyboardHook(keyboardProcedure), proxy(savedProxyEnable) {}

namespace {
// Exit's order.
std::vector<LockDownOperation*> ExitOrder(CLockDown& lockDown) {
  return {&lockDown.taskbar, &lockDown.taskManager, &lockDown.keyboardHook, &lockDown.accessibility,
          &lockDown.proxy,   &lockDown.display};
}
}  // namespace

void CLockDown::Perform(LockDownOperation& operation) {
  operation.Find();
  if (const std::optional<std::string> found = operation.Found()) {
    journal[operation.Name()] = *found;
    // A journal that cannot be written does not stop the lock-down: this
    // run's exit still puts the PC back from what the operations hold.
    platform::WriteJournal(kLockDownJournal, journal);
  }
  operation.Change();
  performed.push_back(&operation);
}

void CLockDown::UndoAll() {
  for (LockDownOperation* operation : ExitOrder(*this)) {
    const auto it = std::find(performed.begin(), performed.end(), operation);
    if (it == performed.end()) continue;
    performed.erase(it);
    operation->Undo();
  }
  // Kept until everything is undone: an exit cut short is undone again by
  // the next start.
  journal.clear();
  platform::DeleteJournal(kLockDownJournal);
}

bool CLockDown::UndoEndedRun() {
  platform::JournalEntries entries;
  if (!platform::ReadJournal(kLockDownJournal, entries)) return false;
  for (LockDownOperation* operation : ExitOrder(*this)) {
    const auto entry = entries.find(operation->Name());
    if (entry == entries.end() || !operation->Recall(entry->second)) continue;
    if (std::find(performed.begin(), performed.end(), operation) == performed.end()) performed.push_back(operation);
  }
  UndoAll();
  return true;
}

std::vector<std::string> CLockDown::Performed() const {
  std::vector<std::string> names;
  for (const LockDownOperation* operation : performed) names.emplace_back(operation->Name());
  return names;
}
