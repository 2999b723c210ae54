#include "LockDownState.h"

platform::HHOOK keyboardHook = nullptr;
int keyboardLocked = 0;
int appActive = 0;
platform::STICKYKEYS savedStickyKeys;
platform::TOGGLEKEYS savedToggleKeys;
platform::FILTERKEYS savedFilterKeys;
std::string hwpFolder;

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
    return;
  }
  HotkeyOff(SPI_SETSTICKYKEYS, savedStickyKeys, SKF_STICKYKEYSON, SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY);
  HotkeyOff(SPI_SETTOGGLEKEYS, savedToggleKeys, TKF_TOGGLEKEYSON, TKF_HOTKEYACTIVE | TKF_CONFIRMHOTKEY);
  HotkeyOff(SPI_SETFILTERKEYS, savedFilterKeys, FKF_FILTERKEYSON, FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY);
}
