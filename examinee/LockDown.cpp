#include "LockDown.h"

#include <algorithm>

#include "LockDownState.h"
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

void DisableProxy(DWORD& savedProxyEnable) {
  platform::HKEY key = OpenUserKey(kInternetSettings);
  if (!key) return;
  // The read's result and the value's type are not looked at: a missing
  // value leaves what was there (0 at start).
  DWORD size = sizeof savedProxyEnable;
  platform::RegQueryValueEx(key, "ProxyEnable", nullptr, nullptr, reinterpret_cast<BYTE*>(&savedProxyEnable), &size);
  WriteProxyEnable(key, 0);
  platform::RegCloseKey(key);
}

void RestoreProxy(DWORD savedProxyEnable) {
  platform::HKEY key = OpenUserKey(kInternetSettings);
  if (!key) return;
  WriteProxyEnable(key, savedProxyEnable);
  platform::RegCloseKey(key);
}

void TaskbarAutoHide::Perform() { HideTaskbar(); }
void TaskbarAutoHide::Undo() { SetTaskbarState(platform::ABS_ALWAYSONTOP); }

void TaskManagerPolicy::Perform() { DisableTaskManager(); }
void TaskManagerPolicy::Undo() {
  platform::HKEY key = OpenUserKey(kPoliciesSystem);
  if (!key) return;
  platform::RegDeleteValue(key, "DisableTaskMgr");
  platform::RegCloseKey(key);
}

void KeyboardHook::Perform() {
  keyboardHook = platform::SetWindowsHookEx(platform::WH_KEYBOARD_LL, procedure, nullptr, 0);
}
void KeyboardHook::Undo() {
  platform::UnhookWindowsHookEx(keyboardHook);
  keyboardHook = nullptr;
}

void AccessibilityHotkeysOff::Perform() {
  using namespace platform;
  SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof(STICKYKEYS), &savedStickyKeys, 0);
  SystemParametersInfo(SPI_GETTOGGLEKEYS, sizeof(TOGGLEKEYS), &savedToggleKeys, 0);
  SystemParametersInfo(SPI_GETFILTERKEYS, sizeof(FILTERKEYS), &savedFilterKeys, 0);
  SetAccessibilityHotkeys(false);
}
void AccessibilityHotkeysOff::Undo() { SetAccessibilityHotkeys(true); }

void ProxyOff::Perform() { DisableProxy(saved); }
void ProxyOff::Undo() { RestoreProxy(saved); }

void DisplayKeptOn::Perform() {
  platform::SetThreadExecutionState(platform::ES_CONTINUOUS | platform::ES_DISPLAY_REQUIRED);
  platform::SystemParametersInfo(platform::SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);
  platform::SetScreenSaverActive(false);
}
void DisplayKeptOn::Undo() {
  platform::SetThreadExecutionState(platform::ES_CONTINUOUS);
  platform::SystemParametersInfo(platform::SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0);
  platform::SetScreenSaverActive(true);
}

CLockDown::CLockDown(platform::HOOKPROC keyboardProcedure, DWORD& savedProxyEnable)
    : keyboardHook(keyboardProcedure), proxy(savedProxyEnable) {}

void CLockDown::Perform(LockDownOperation& operation) {
  operation.Perform();
  performed.push_back(&operation);
}

void CLockDown::UndoAll() {
  LockDownOperation* const exitOrder[] = {&taskbar, &taskManager, &keyboardHook, &accessibility, &proxy, &display};
  for (LockDownOperation* operation : exitOrder) {
    const auto it = std::find(performed.begin(), performed.end(), operation);
    if (it == performed.end()) continue;
    performed.erase(it);
    operation->Undo();
  }
}

std::vector<std::string> CLockDown::Performed() const {
  std::vector<std::string> names;
  for (const LockDownOperation* operation : performed) names.emplace_back(operation->Name());
  return names;
}
