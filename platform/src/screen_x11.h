// The X server's screen (see platform/screen.h): GDK's default display, when
// it is an X display.
#pragma once

namespace platform::x11screen {

bool PrimarySize(int& width, int& height);
void KeepDisplayOn(bool on);
void SetScreenSaverActive(bool active);
// -1 for what there is not (no X display, no DPMS).
void SaverState(int& timeout, int& dpmsEnabled);
void RestoreSaverState(int timeout, int dpmsEnabled);
// Calls `changed` on GDK's main context at each change notice of the screen
// (its size, its monitors) from now on; null stops.
void WatchSize(void (*changed)());

}  // namespace platform::x11screen
