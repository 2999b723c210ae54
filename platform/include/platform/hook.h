// The low-level keyboard hook (WH_KEYBOARD_LL): procedures that see every key
// event of the desktop before any window does, on the UI thread that installed
// them. Windows calls them from the system; here the code that receives the
// desktop's keys (the frame's keyboard grab) hands each event to
// RunLowLevelKeyboardHooks, which calls the chain newest first, each procedure
// passing the event on with CallNextHookEx. A procedure answers non-zero to
// swallow the event.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

constexpr int WH_KEYBOARD_LL = 13;
constexpr int HC_ACTION = 0;

// Flags of a low-level key event.
constexpr DWORD LLKHF_EXTENDED = 0x01;
constexpr DWORD LLKHF_INJECTED = 0x10;
constexpr DWORD LLKHF_ALTDOWN = 0x20;
constexpr DWORD LLKHF_UP = 0x80;

struct KBDLLHOOKSTRUCT {
  DWORD vkCode = 0;
  DWORD scanCode = 0;
  DWORD flags = 0;
  DWORD time = 0;
  std::uintptr_t dwExtraInfo = 0;
};

struct HHOOK__;
using HHOOK = HHOOK__*;
// code, the key message (WM_KEYDOWN ...), the address of a KBDLLHOOKSTRUCT.
using HOOKPROC = LRESULT (*)(int code, WPARAM message, LPARAM record);

// Installs a procedure at the head of the chain; only WH_KEYBOARD_LL is
// known (null for any other kind, or a null procedure). The module and thread
// are taken as Windows takes them for a low-level hook and not used.
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void* module, DWORD threadId);
// FALSE for a hook that is not installed (again).
BOOL UnhookWindowsHookEx(HHOOK hook);
// Passes the event to the procedure after hook in the chain; 0 at its end (or
// when hook is not installed: the event then goes on unswallowed).
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM message, LPARAM record);

// Whether any low-level keyboard procedure is installed.
bool HasLowLevelKeyboardHook();
// Calls the chain for one key event; true when a procedure swallowed it.
bool RunLowLevelKeyboardHooks(UINT message, const KBDLLHOOKSTRUCT& record);

}  // namespace platform
