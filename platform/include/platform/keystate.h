// The key-state table that stands in for GetAsyncKeyState: the viewer's
// windows feed it from their key events, and the key filters read it.
// GetAsyncKeyState gives the high bit (0x8000) while the key is held and the
// low bit (1) when it was pressed since the previous query of that key; the
// query clears the low bit. Thread-safe.
#pragma once

#include "platform/types.h"

namespace platform {

// Virtual-key codes the viewer tests.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_SNAPSHOT = 0x2C;
constexpr UINT VK_PRINT = 0x2A;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_LWIN = 0x5B;
constexpr UINT VK_RWIN = 0x5C;
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F5 = 0x74;
constexpr UINT VK_F6 = 0x75;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_F12 = 0x7B;
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_RSHIFT = 0xA1;
constexpr UINT VK_LCONTROL = 0xA2;
constexpr UINT VK_RCONTROL = 0xA3;
constexpr UINT VK_LMENU = 0xA4;
constexpr UINT VK_RMENU = 0xA5;

short GetAsyncKeyState(int virtualKey);
// The high bit (0x8000) while the key is held; unlike GetAsyncKeyState it
// leaves the "pressed since" bit alone (as translating accelerators reads
// the keyboard).
short GetKeyState(int virtualKey);

// Feeding the table. A left or right modifier also counts as the generic one
// (VK_LCONTROL as VK_CONTROL ...).
void KeyStateDown(UINT virtualKey);
void KeyStateUp(UINT virtualKey);
// The generic code of a left or right modifier (VK_LCONTROL -> VK_CONTROL),
// as key messages carry it; other codes unchanged.
UINT GenericVirtualKey(UINT virtualKey);
// Forgets every key (a window lost the keyboard focus; tests).
void KeyStateReset();

// The virtual-key code of a GDK key event (its key value and hardware code;
// letters and digits by their unshifted key, whatever the layout), 0 if none.
UINT VirtualKeyFromGdk(unsigned keyval, unsigned hardwareKeycode);

}  // namespace platform
