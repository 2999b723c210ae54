#include "MainFrame.h"

#include <exception>
#include <string>

#include "EventLog.h"
#include "platform/keystate.h"
#include "platform/screen.h"
#include "platform/window.h"

using platform::MSG;

namespace {

// The frame's window title (string 128).
constexpr const char* kFrameTitle = "Examora";
// Retries a keyboard grab that the window system refused (the window not
// mapped yet, another client's grab).
constexpr UINT_PTR kGrabRetryTimer = 1;
constexpr UINT kGrabRetryMs = 250;

CMainFrame* g_currentFrame = nullptr;

bool Held(UINT virtualKey) { return (platform::GetKeyState(static_cast<int>(virtualKey)) & 0x8000) != 0; }

struct Accelerator {
  UINT virtualKey;
  bool ctrl, shift, alt;
  UINT command;
};

// Accelerator table 128: virtual-key entries whose modifiers must match
// exactly.
constexpr Accelerator kAccelerators[] = {
    {'C', true, false, false, ID_EDIT_COPY},
    {platform::VK_INSERT, true, false, false, ID_EDIT_COPY},
    {'V', true, false, false, ID_EDIT_PASTE},
    {platform::VK_INSERT, false, true, false, ID_EDIT_PASTE},
    {'X', true, false, false, ID_EDIT_CUT},
    {platform::VK_DELETE, false, true, false, ID_EDIT_CUT},
    {'Z', true, false, false, ID_EDIT_UNDO},
    {platform::VK_BACK, false, false, true, ID_EDIT_UNDO},
    {platform::VK_F6, false, false, false, ID_NEXT_PANE},
    {platform::VK_F6, false, true, false, ID_PREV_PANE},
};

}  // namespace

// ---- Decisions ----

UINT FrameAcceleratorCommand(UINT message, UINT virtualKey, HeldModifiers held) {
  if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) return 0;
  for (const Accelerator& a : kAccelerators) {
    if (a.virtualKey == virtualKey && a.ctrl == held.ctrl && a.shift == held.shift && a.alt == held.alt)
      return a.command;
  }
  return 0;
}

FrameMessageDecision DecideFrameMessage(UINT message, WPARAM wParam, bool ctrlAsync, HeldModifiers held,
                                        bool menuOpen) {
  FrameMessageDecision decision;
  // 1. Ctrl+Q asks the page to close; the message goes on.
  if (message == WM_KEYDOWN && ctrlAsync && wParam == 'Q') decision.callClose = true;
  switch (message) {
    // 2. Shift- or Ctrl-wheel (zoom, history).
    case platform::WM_MOUSEWHEEL:
      if ((wParam & 0xFFFF) & (platform::MK_SHIFT | platform::MK_CONTROL)) decision.swallow = true;
      break;
    // 3. Right clicks, and the middle button both ways: the browser pastes
    // the X selection, another program's text, on the middle release.
    case platform::WM_RBUTTONDOWN:
    case platform::WM_RBUTTONUP:
    case platform::WM_MBUTTONDOWN:
    case platform::WM_MBUTTONUP: decision.swallow = true; break;
    // 4. Alt+F4.
    case WM_SYSKEYDOWN:
      if (wParam == platform::VK_F4) decision.swallow = true;
      break;
    // 5. Escape, but for closing an open menu.
    case WM_KEYDOWN:
      if (wParam == platform::VK_ESCAPE && !menuOpen) decision.swallow = true;
      break;
    default: break;
  }
  // 6. The accelerator table consumes its keys.
  if (!decision.swallow && FrameAcceleratorCommand(message, static_cast<UINT>(wParam), held) != 0)
    decision.swallow = true;
  return decision;
}

bool KeyboardLockSwallows(int code, WPARAM message, DWORD virtualKey, DWORD flags, BOOL locked, BOOL active,
                          bool menuOpen) {
  if (code != platform::HC_ACTION) return false;
  if (message != WM_KEYDOWN && message != WM_KEYUP && message != WM_SYSKEYDOWN &&
      message != WM_SYSKEYUP)
    return false;
  if (!locked || !active) return false;
  switch (virtualKey) {
    case platform::VK_LWIN:
    case platform::VK_RWIN:
    case platform::VK_PRINT:
    case platform::VK_SNAPSHOT: return true;
    // Alt+Tab going down; an injected, released or extended one passes.
    case platform::VK_TAB: return flags == platform::LLKHF_ALTDOWN;
    // Alt+Esc, and Escape alone or with Ctrl or Shift, going down.
    case platform::VK_ESCAPE: return flags == platform::LLKHF_ALTDOWN || (flags == 0 && !menuOpen);
    default: return false;
  }
}

LRESULT KeyboardLockProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code != platform::HC_ACTION) return platform::CallNextHookEx(keyboardHook, code, wParam, lParam);
  const auto* record = reinterpret_cast<const platform::KBDLLHOOKSTRUCT*>(lParam);
  const bool escape = record && record->vkCode == platform::VK_ESCAPE;
  if (record && KeyboardLockSwallows(code, wParam, record->vkCode, record->flags, keyboardLocked, appActive,
                                     escape && platform::MenuOpen()))
    return 1;
  return platform::CallNextHookEx(keyboardHook, 0, wParam, lParam);
}

void SetKeyboardLocked(BOOL locked) {
  keyboardLocked = locked;
  if (g_currentFrame) g_currentFrame->SyncKeyboardGrab();
}

// ---- The frame ----

CMainFrame::CMainFrame(std::unique_ptr<platform::IBrowserControl> browser,
                       std::unique_ptr<platform::ITopLevelWindow> topLevel)
    : view(std::move(browser)), window(std::move(topLevel)) {}

CMainFrame::~CMainFrame() {
  if (hwnd) {
    quitOnDestroy = false;
    platform::DestroyWindow(hwnd);
  }
  if (g_currentFrame == this) g_currentFrame = nullptr;
}

CMainFrame* CMainFrame::Current() { return g_currentFrame; }

BOOL CMainFrame::LoadFrame(UINT) {
  hwnd = platform::CreateWindow(nullptr, "ExamoraFrame", kFrameTitle,
                                [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
                                  return WindowProc(message, wParam, lParam);
                                });
  if (!hwnd) return FALSE;
  if (!window || !window->Create(kFrameTitle, hwnd) || OnCreate() == -1) {
    quitOnDestroy = false;
    platform::DestroyWindow(hwnd);
    return FALSE;
  }
  g_currentFrame = this;
  // The frame's filter sees the input of every window of the thread before
  // any widget does, and the frame hears when the viewer gains or loses the
  // keyboard.
  platform::SetMessageFilter([this](const MSG& msg) { return PreTranslateMessage(msg) != FALSE; });
  platform::SetActivationWindow(hwnd);
  platform::InstallInputHook();
  view.OnInitialUpdate();
  shellNotifyId = platform::GetMediaSource().Register(hwnd, WM_MEDIA_CHANGE_NOTIFY);
  platform::WatchScreenSize(hwnd);
  return TRUE;
}

int CMainFrame::OnCreate() { return view.Create(hwnd) ? 0 : -1; }

void CMainFrame::ShowWindow(int showCommand) {
  if (!window) return;
  window->Show(showCommand);
  if (showCommand != platform::SW_HIDE) OnSetFocus();
}

BOOL CMainFrame::PreTranslateMessage(const MSG& msg) {
  const bool ctrlAsync =
      msg.message == WM_KEYDOWN && platform::GetAsyncKeyState(static_cast<int>(platform::VK_CONTROL)) != 0;
  const HeldModifiers held{Held(platform::VK_CONTROL), Held(platform::VK_SHIFT), Held(platform::VK_MENU)};
  const bool menuOpen = msg.message == WM_KEYDOWN && msg.wParam == platform::VK_ESCAPE && platform::MenuOpen();
  const FrameMessageDecision decision = DecideFrameMessage(msg.message, msg.wParam, ctrlAsync, held, menuOpen);
  if (decision.callClose) {
    try {
      view.close();
    } catch (const std::exception&) {
      // A view without close: the key does nothing more.
    }
  }
  return decision.swallow ? TRUE : FALSE;
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case platform::WM_SETFOCUS: OnSetFocus(); return 0;
    case platform::WM_SYSCOMMAND: OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;
    case WM_COMMAND:
      // The view handles no command; the application's exit closes the frame.
      if ((wParam & 0xFFFF) == ID_APP_EXIT) OnClose();
      return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_MEDIA_CHANGE_NOTIFY: return OnMediaChangeNotify(wParam, lParam);
    case platform::WM_ACTIVATEAPP: OnActivateApp(static_cast<BOOL>(wParam), static_cast<DWORD>(lParam)); return 0;
    case platform::WM_DISPLAYCHANGE:
      OnDisplayChange(static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF));
      return 0;
    case WM_TIMER:
      if (wParam == kGrabRetryTimer) SyncKeyboardGrab();
      return 0;
    default: return 0;
  }
}

void CMainFrame::OnSetFocus() {
  if (window) window->FocusContent();
}

void CMainFrame::OnSysCommand(UINT id, LPARAM) {
  if ((id & 0xFFF0) == platform::SC_MAXIMIZE) {
    // The one way out of the keyboard lock; nothing arms it again.
    keyboardLocked = FALSE;
    SyncKeyboardGrab();
  }
  switch (id & 0xFFF0) {
    case platform::SC_CLOSE: OnClose(); break;
    case platform::SC_MAXIMIZE: ShowWindow(platform::SW_SHOWMAXIMIZED); break;
    default: break;
  }
}

void CMainFrame::OnClose() {
  if (hwnd) platform::DestroyWindow(hwnd);
}

void CMainFrame::OnDestroy() {
  if (shellNotifyId != 0) platform::GetMediaSource().Deregister(shellNotifyId);
  shellNotifyId = 0;
  platform::ForgetScreenSizeWatcher(hwnd);
  if (g_currentFrame == this) {
    platform::SetMessageFilter({});
    platform::SetActivationWindow(nullptr);
    g_currentFrame = nullptr;
  }
  platform::KillTimer(hwnd, kGrabRetryTimer);
  if (window) window->Destroy();
  hwnd = nullptr;
  // The main window's end ends the message loop.
  if (quitOnDestroy) platform::PostQuitMessage(0);
}

LRESULT CMainFrame::OnMediaChangeNotify(WPARAM items, LPARAM event) {
  const std::string path = platform::MediaChangePath(items);
  switch (event) {
    case platform::SHCNE_MEDIAINSERTED:
      view.CallScriptFunction("onRemovableDiskAdded", {path});
      WriteEventLog("", "App Event", "Media(" + path + ") Inserted");
      break;
    case platform::SHCNE_DRIVEADD:
      view.CallScriptFunction("onRemovableDiskAdded", {path});
      WriteEventLog("", "App Event", "Removable Disk(" + path + ") Added");
      break;
    case platform::SHCNE_DRIVEREMOVED:
      WriteEventLog("", "App Event", "Removable Disk(" + path + ") Removed");
      break;
    default: break;
  }
  return 0;
}

void CMainFrame::OnActivateApp(BOOL active, DWORD) {
  appActive = active;
  SyncKeyboardGrab();
}

void CMainFrame::OnDisplayChange(int width, int height) {
  WriteEventLog("", "App Event", "Screen size changed to " + std::to_string(width) + "x" + std::to_string(height));
  // The window's new size reaches the view, whose page lays out again.
  if (window) window->FitMonitor();
}

void CMainFrame::SyncKeyboardGrab() {
  if (!window || !hwnd) return;
  const bool want = keyboardLocked && appActive;
  if (window->SetKeyboardGrab(want) || !want) {
    platform::KillTimer(hwnd, kGrabRetryTimer);
    return;
  }
  platform::SetTimer(hwnd, kGrabRetryTimer, kGrabRetryMs);
}

// ---- The frame as start-up drives it ----

BOOL CMainFrameWindow::LoadFrame() {
  frame = build ? build() : nullptr;
  if (!frame || !frame->LoadFrame(128)) {
    frame.reset();
    return FALSE;
  }
  return TRUE;
}

void CMainFrameWindow::ShowMaximized() {
  if (frame) frame->ShowWindow(platform::SW_SHOWMAXIMIZED);
}

// The window is kept above from its creation on; showing it maximised puts
// it over the others already.
void CMainFrameWindow::MakeTopmost() {}

void CMainFrameWindow::Close() {
  if (frame && frame->GetSafeHwnd()) platform::SendMessage(frame->GetSafeHwnd(), WM_CLOSE, 0, 0);
}

void CMainFrameWindow::AskToClose() {
  if (frame && frame->GetSafeHwnd()) {
    frame->view.close();
  } else {
    Close();
  }
}
