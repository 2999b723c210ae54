// What the start-up's lock-down and the frame's keyboard lock share, one copy
// per process, read and written on the UI thread only:
//  - keyboardHook: the low-level keyboard hook that start-up installs (the
//    frame's KeyboardLockProc passes events on with it);
//  - keyboardLocked: the lock is armed (start-up sets it once the frame is
//    shown, through SetKeyboardLocked of MainFrame.h so that the frame's
//    keyboard grab follows; the frame clears it when maximised through the
//    system menu);
//  - appActive: one of the viewer's windows is the active window (the frame);
//  - savedStickyKeys, savedToggleKeys, savedFilterKeys: the accessibility
//    records as start-up found them; SetAccessibilityHotkeys reads them and
//    exit writes them back;
//  - hwpFolder: the HWP program's folder once its cursor file was swapped;
//    exit starts the cursor-file restorer when it is not empty.
#pragma once

#include <string>

#include "platform/hook.h"
#include "platform/store.h"

extern platform::HHOOK keyboardHook;
extern int keyboardLocked;
extern int appActive;
extern platform::STICKYKEYS savedStickyKeys;
extern platform::TOGGLEKEYS savedToggleKeys;
extern platform::FILTERKEYS savedFilterKeys;
extern std::string hwpFolder;

// restore false: switches off the hot keys of each of sticky, toggle and
// filter keys whose feature is off in the saved record (a feature in use
// keeps its hot key); restore true: writes the three saved records back.
// Neither is written to the user profile nor broadcast. Beside the records,
// the X keyboard's AccessX hot keys go off while neither sticky nor filter
// keys keeps a hot key, and are put back as found on restore.
void SetAccessibilityHotkeys(bool restore);
