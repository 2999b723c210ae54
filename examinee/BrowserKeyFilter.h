// The browser's shortcut keys as a decision, shared by the view's key filter
// and the calculator pop-up's: Ctrl with the browser's letters (select all,
// copy, find, open location, new window, open, print, paste, cut ...), Alt
// with Left or Right (back and forward), and F5, F6 and F12 (reload, the
// address bar, the developer tools) whatever key the message carries.
#pragma once

#include <functional>
#include <string>

#include "platform/types.h"

// Whether the key message is swallowed. Only WM_KEYDOWN and WM_SYSKEYDOWN
// are looked at. held(vk) says whether a key counts as held
// (GetAsyncKeyState non-zero); it is asked in the order of the rules, and
// only as far as the answer needs. withCtrlQ adds Q to the Ctrl letters (the
// calculator pop-up's filter).
bool BrowserKeySwallowed(UINT message, UINT virtualKey, const std::function<bool(UINT)>& held, bool withCtrlQ);

// The view's navigation filter as a decision, shared with the calculator
// pop-up: web and mail addresses are refused, and so is any navigation while
// Backspace is down (the browser's "back"). True refuses.
bool NavigationRefused(const std::string& url);
