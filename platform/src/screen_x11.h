// The X server's screen (see platform/screen.h): GDK's default display, when
// it is an X display.
#pragma once

namespace platform::x11screen {

bool PrimarySize(int& width, int& height);
void KeepDisplayOn(bool on);
void SetScreenSaverActive(bool active);

}  // namespace platform::x11screen
