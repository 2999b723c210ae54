// The UI thread's input as window messages.
//
// One process-wide hook on the toolkit's event stream sees every key, button
// and wheel event of every window of the UI thread (the browser, the pop-up,
// message boxes) before any widget does. For each it:
//  1. feeds the key-state table (GetAsyncKeyState), so a key released in a
//     message box is not left "held";
//  2. offers key events to the low-level keyboard hooks (platform/hook.h),
//     with LLKHF_INJECTED for a key that another X client sent (XSendEvent;
//     XTest input counts as typed); while the viewer holds the keyboard grab
//     these are the desktop's keys too;
//  3. offers the event, as a window message, to the filter of the window
//     it is for (a pop-up's), then to the message filter (the frame's
//     PreTranslateMessage);
//  4. hands what neither swallowed to the toolkit.
// It also follows whether one of the viewer's windows has the keyboard: when
// that changes the activation window hears WM_ACTIVATEAPP (wParam TRUE or
// FALSE), and when the viewer loses the keyboard the key-state table is
// cleared (no key release reaches the viewer after that).
//
// Everything runs on the UI thread.
#pragma once

#include <functional>

#include "platform/hook.h"
#include "platform/types.h"

namespace platform {

constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;

// Key-state flags of mouse messages (low word of wParam).
constexpr UINT MK_LBUTTON = 0x0001;
constexpr UINT MK_RBUTTON = 0x0002;
constexpr UINT MK_SHIFT = 0x0004;
constexpr UINT MK_CONTROL = 0x0008;
constexpr UINT MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

// System commands (wParam of WM_SYSCOMMAND).
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;

// One message as the loop takes it. hwnd is null: the toolkit's windows have
// no handle of the window table.
struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
};

// ---- Message filter and activation ----

// The message filter of the UI thread's loop: true swallows the message (the
// widget under it never sees the event). An empty filter removes it.
using MessageFilter = std::function<bool(const MSG&)>;
void SetMessageFilter(MessageFilter filter);
// A window's own filter (a pop-up dialog's key filter): sees the input of
// that top-level window (a GtkWindow*) before the message filter does; what
// it swallows goes no further. An empty filter removes it.
void SetWindowMessageFilter(void* toplevelWidget, MessageFilter filter);

// The window that hears WM_ACTIVATEAPP (null: none).
void SetActivationWindow(HWND window);
// Whether one of the viewer's windows has the keyboard, as last seen.
bool ViewerActive();
// Whether a pop-up menu of the viewer (a text box's context menu) is open:
// while it is, it takes the keys.
bool MenuOpen();

// Puts the event hook in place (once; later calls do nothing). Needs the
// toolkit started.
void InstallInputHook();

}  // namespace platform
