#include "BrowserKeyFilter.h"

#include "platform/keystate.h"

bool BrowserKeySwallowed(UINT message, UINT virtualKey, const std::function<bool(UINT)>& held, bool withCtrlQ) {
  if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) return false;
  if (held(platform::VK_CONTROL)) {
    switch (virtualKey) {
      case 'A': case 'C': case 'F': case 'L': case 'M':
      case 'N': case 'O': case 'P': case 'V': case 'X':
        return true;
      case 'Q':
        if (withCtrlQ) return true;
        break;
      default: break;
    }
  }
  if (held(platform::VK_MENU) && (held(platform::VK_LEFT) || held(platform::VK_RIGHT))) return true;
  return held(platform::VK_F5) || held(platform::VK_F12) || held(platform::VK_F6);
}
