#include "LockDownState.h"

#include "platform/accessx.h"

platform::HHOOK keyboardHook = nullptr;
int keyboardLocked = 0;
int appActive = 0;
platform::STICKYKEYS savedStickyKeys;
platform::TOGGLEKEYS savedToggleKeys;
platform::FILTERKEYS savedFilterKeys;
std::string hwpFolder;

namespace {
// The X keyboard's hot-key switch as found before the viewer turned it off;
// -1 while the viewer has not changed it.
int savedKeyboardHotKeys = -1;
}  // namespace

namespace {

// Writes a copy of the saved record with its hot-key bits cleared, unless
// the feature itself is on.
template <typename Record>
void HotkeyOff(UINT setAction, const Record& saved, DWORD onBit, DWORD hotkeyBits) {
  if (saved.dwFlags & onBit) return;
  Record copy = saved;
  copy.dwFlags &= ~hotkeyBits;
  platform::SystemParametersInfo(setAction, sizeof(Record), &copy, 0);
}

template <typename Record>
void WriteBack(UINT setAction, const Record& saved) {
  Record copy = saved;
  platform::SystemParametersInfo(setAction, sizeof(Record), &copy, 0);
}

}  // namespace

void SetAccessibilityHotkeys(bool restore) {
  using namespace platform;
  if (restore) {
    WriteBack(SPI_SETSTICKYKEYS, savedStickyKeys);
    WriteBack(SPI_SETTOGGLEKEYS, savedToggleKeys);
    WriteBack(SPI_SETFILTERKEYS, savedFilterKeys);
    if (savedKeyboardHotKeys >= 0) GetKeyboardHotKeys().Set(savedKeyboardHotKeys == 1);
    savedKeyboardHotKeys = -1;
    return;
  }
  HotkeyOff(SPI_SETSTICKYKEYS, savedStickyKeys, SKF_STICKYKEYSON, SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY);
  HotkeyOff(SPI_SETTOGGLEKEYS, savedToggleKeys, TKF_TOGGLEKEYSON, TKF_HOTKEYACTIVE | TKF_CONFIRMHOTKEY);
  HotkeyOff(SPI_SETFILTERKEYS, savedFilterKeys, FKF_FILTERKEYSON, FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY);
  // The X keyboard has one switch for the sticky-keys and slow-keys
  // shortcuts: off only when neither of those features keeps its hot key.
  const bool stickyKeepsHotkey = (savedStickyKeys.dwFlags & SKF_STICKYKEYSON) && (savedStickyKeys.dwFlags & SKF_HOTKEYACTIVE);
  const bool filterKeepsHotkey = (savedFilterKeys.dwFlags & FKF_FILTERKEYSON) && (savedFilterKeys.dwFlags & FKF_HOTKEYACTIVE);
  if (!stickyKeepsHotkey && !filterKeepsHotkey && savedKeyboardHotKeys < 0) {
    KeyboardHotKeys& keyboard = GetKeyboardHotKeys();
    if (keyboard.Get() == 1 && keyboard.Set(false)) savedKeyboardHotKeys = 1;
  }
}
