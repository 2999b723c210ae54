/*
 * Passes the text, caption and owner to the platform box, first adding an icon that suits the
 * button set when the caller gave none; any other button set keeps no icon.
 */
#include "AppMessageBox.h"

int AppMessageBox(std::string_view textAnsi, UINT type, std::string_view appName, HWND owner) {
  if ((type & platform::MB_ICONMASK) == 0) {
    switch (type & platform::MB_TYPEMASK) {
      case platform::MB_OK:
      case platform::MB_OKCANCEL: type |= platform::MB_ICONEXCLAMATION; break;
      case platform::MB_YESNO:
      case platform::MB_YESNOCANCEL: type |= platform::MB_ICONQUESTION; break;
      default: break;
    }
  }
  return platform::MessageBox(owner, textAnsi, appName, type);
}
