/*
 * Decides two browser filters from plain inputs: which key-down messages are swallowed, checked as
 * Ctrl letters, then Alt with an arrow, then F5, F12 or F6, and which URLs a navigation refuses.
 */
#include "BrowserKeyFilter.h"

#include <cctype>

#include "platform/keystate.h"

namespace {

// The first n characters of the URL in lower case (all of a shorter one).
std::string LowerPrefix(const std::string& url, std::size_t n) {
  std::string prefix = url.substr(0, n);
  // The cast to unsigned char keeps characters above 127 out of tolower's undefined negative
  // range.
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefix;
}

}  // namespace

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
  // These keys are judged by held state alone, so any key-down is swallowed while one is held.
  return held(platform::VK_F5) || held(platform::VK_F12) || held(platform::VK_F6);
}

bool NavigationRefused(const std::string& url) {
  return LowerPrefix(url, 4) == "http" || LowerPrefix(url, 6) == "mailto" ||
         (platform::GetAsyncKeyState(static_cast<int>(platform::VK_BACK)) & 0x8000) != 0;
}
