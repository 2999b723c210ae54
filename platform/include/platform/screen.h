// The screen: its size, and whether the display may sleep and the screen
// saver start (SetThreadExecutionState and the screen-saver switch of
// SystemParametersInfo, whose emulated flag lives in the system store).
//
// The real backend speaks to the X server of GDK's default display:
//  - the size is the primary monitor's, in device pixels;
//  - the display kept on is the X screen saver suspended for this client
//    (XScreenSaverSuspend; the server lifts it when the client goes) and DPMS
//    switched off when it was on, and switched on again when the state is
//    cleared;
//  - the screen saver off is the X screen saver's timeout set to 0 (as
//    `xset s off`); switching it on again sets the timeout found when it was
//    switched off, or the server's usual 600 seconds when there was none;
//  - the saver's state (its timeout and whether DPMS is on) can be read
//    before a change and put back later, by another process too: what the
//    lock-down keeps in its journal so that a run that never reached its exit
//    is undone by the next start.
//  - the size's changes (a monitor plugged in or taken away, another mode
//    chosen) come from RandR's change notice as GDK hears it.
// Without an X display (Wayland, none at all) the size is 0 x 0 and the rest
// does nothing. Tests replace the backend with a fake.
#pragma once

#include "platform/types.h"

namespace platform {

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// What a window that watches the screen hears, on the UI thread, when the
// primary monitor's size changed: wParam 0; lParam the new width in its low
// word and height in its high word, in pixels.
constexpr UINT WM_DISPLAYCHANGE = 0x007E;

using EXECUTION_STATE = DWORD;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// What the display step of the lock-down changes on the screen, as found.
struct ScreenSaverState {
  int timeout = -1;      // the screen saver's timeout in seconds; -1: no X screen
  int dpmsEnabled = -1;  // 1 or 0; -1: no display power management
};

class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  // The primary monitor's size in pixels; false when there is no screen.
  virtual bool PrimarySize(int& width, int& height) = 0;
  virtual void KeepDisplayOn(bool on) = 0;
  virtual void SetScreenSaverActive(bool active) = 0;
  virtual ScreenSaverState SaverState() = 0;
  // Puts back each part of the state found that the screen still shows as the
  // lock-down left it: the timeout where the saver is off (timeout 0), DPMS
  // where it was on and is off; parts changed since then stay as they are.
  virtual void RestoreSaverState(const ScreenSaverState& found) = 0;
  // From true until false: the backend calls NotifyScreenSizeChanged on the
  // UI thread whenever the primary monitor's size may have changed.
  virtual void WatchSize(bool watch) = 0;
};

// The backend in use: X's unless a test set another.
ScreenBackend& GetScreenBackend();
// nullptr restores X's. Returns the backend set before (nullptr for X's).
ScreenBackend* SetScreenBackend(ScreenBackend* backend);

// SM_CXSCREEN, SM_CYSCREEN: the primary monitor's width and height; 0 for
// any other index or without a screen.
int GetSystemMetrics(int index);

// The window hears WM_DISPLAYCHANGE at each change of the primary monitor's
// size from now until it is forgotten. Call on the UI thread.
void WatchScreenSize(HWND window);
void ForgetScreenSizeWatcher(HWND window);
// Tells each watching window of the primary monitor's size when it differs
// from the size last told (one word for a change that the window system
// reports more than once). What the backend calls on its change notice.
void NotifyScreenSizeChanged();

// With ES_CONTINUOUS the state lasts until the next continuous call:
// ES_DISPLAY_REQUIRED keeps the display on, ES_CONTINUOUS alone lets it sleep
// again. Without ES_CONTINUOUS the call only answers. Returns the state before
// the call (ES_CONTINUOUS and the flags in force).
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

// The screen saver of the screen itself, beside the store's flag that
// SystemParametersInfo(SPI_SETSCREENSAVEACTIVE) keeps.
void SetScreenSaverActive(bool active);

// The screen saver's timeout and DPMS switch now.
ScreenSaverState GetScreenSaverState();
// See ScreenBackend::RestoreSaverState.
void RestoreScreenSaverState(const ScreenSaverState& found);

}  // namespace platform
