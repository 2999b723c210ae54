// The main frame: the viewer's only top-level window, undecorated, over its
// whole monitor and kept above, whose whole area is the browser view. Beside
// holding the view it is the kiosk's first line of input blocking (its
// message filter and accelerator table 128), it tells the page about
// inserted media and added drives, it follows whether the viewer is the
// active application, which the keyboard lock needs, and it follows the
// screen's size: when a monitor is plugged in or another mode chosen, the
// frame covers the whole new screen and the page lays out again at its size.
//
// The keyboard lock: KeyboardLockProc, a low-level keyboard hook that
// start-up installs, swallows the Windows keys, Alt+Tab, Ctrl+Esc, Alt+Esc,
// Escape and Print while the lock is armed and the viewer is active. So that
// it sees the desktop's keys at all, the frame holds the keyboard grab for
// exactly that time (armed and active): the window manager's shortcuts then
// come to the viewer instead.
#pragma once

#include <functional>
#include <memory>

#include "ChildView.h"
#include "ExamoraApp.h"
#include "LockDownState.h"
#include "platform/input.h"
#include "platform/media.h"
#include "platform/toplevel.h"

// The message of media and drive changes (wParam: the changed items; lParam:
// the event, SHCNE_*).
constexpr UINT WM_MEDIA_CHANGE_NOTIFY = WM_USER + 88;
// The application's exit command (WM_COMMAND), ID_APP_EXIT, comes with the
// platform's types.

// Commands of accelerator table 128; the viewer handles none of them.
constexpr UINT ID_EDIT_COPY = 0xE122;
constexpr UINT ID_EDIT_CUT = 0xE123;
constexpr UINT ID_EDIT_PASTE = 0xE125;
constexpr UINT ID_EDIT_UNDO = 0xE12B;
constexpr UINT ID_NEXT_PANE = 0xE150;
constexpr UINT ID_PREV_PANE = 0xE151;

// The modifier keys held when a key message is translated.
struct HeldModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// The frame's message filter as a decision: whether it calls the view's
// close (Ctrl+Q), and whether it swallows the message (steps 2 to 5, or a key
// of accelerator table 128). ctrlAsync is GetAsyncKeyState(VK_CONTROL) != 0
// as read for a WM_KEYDOWN; menuOpen tells that one of the viewer's own
// pop-up menus is open, which Escape then closes.
struct FrameMessageDecision {
  bool callClose = false;
  bool swallow = false;
};
FrameMessageDecision DecideFrameMessage(UINT message, WPARAM wParam, bool ctrlAsync, HeldModifiers held,
                                        bool menuOpen = false);
// The command of accelerator table 128 for a key-down message, 0 for none.
UINT FrameAcceleratorCommand(UINT message, UINT virtualKey, HeldModifiers held);

// The keyboard lock as a decision: true swallows the event. While one of
// the viewer's own pop-up menus is open (menuOpen) Escape going down passes
// to it: the keys go nowhere but to the viewer's windows then.
bool KeyboardLockSwallows(int code, WPARAM message, DWORD virtualKey, DWORD flags, BOOL locked, BOOL active,
                          bool menuOpen = false);
// The low-level keyboard hook procedure (lParam: KBDLLHOOKSTRUCT*).
LRESULT KeyboardLockProc(int code, WPARAM wParam, LPARAM lParam);
// Arms (TRUE) or clears the lock, and takes or releases the keyboard grab to
// match. Start-up arms it once the frame is shown.
void SetKeyboardLocked(BOOL locked);

class CMainFrame {
 public:
  // The frame owns the view (built over `browser`) and its window on the
  // screen. The media changes come from the layer's media source.
  CMainFrame(std::unique_ptr<platform::IBrowserControl> browser, std::unique_ptr<platform::ITopLevelWindow> window);
  virtual ~CMainFrame();
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Creates the frame's window (title: string 128, "Examora") and through
  // OnCreate the view, gives the view its first update and registers for
  // media changes. FALSE when the frame or the view cannot be created.
  BOOL LoadFrame(UINT resourceId);
  // SW_SHOWMAXIMIZED shows the frame over its monitor, kept above.
  void ShowWindow(int showCommand);
  HWND GetSafeHwnd() const { return hwnd; }
  platform::ITopLevelWindow* Window() const { return window.get(); }
  // The frame whose keyboard grab follows the lock (the last one loaded).
  static CMainFrame* Current();

  // Sees every key, button and wheel message of the UI thread's windows;
  // TRUE swallows it.
  BOOL PreTranslateMessage(const platform::MSG& msg);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  int OnCreate();
  void OnSetFocus();
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnClose();
  void OnDestroy();
  LRESULT OnMediaChangeNotify(WPARAM items, LPARAM event);
  void OnActivateApp(BOOL active, DWORD threadId);
  // The screen's new size (WM_DISPLAYCHANGE): the frame shown maximised
  // covers it again.
  void OnDisplayChange(int width, int height);
  // Takes or releases the keyboard grab as keyboardLocked and appActive say.
  void SyncKeyboardGrab();

  CChildView view;

 private:
  std::unique_ptr<platform::ITopLevelWindow> window;
  HWND hwnd = nullptr;
  unsigned long shellNotifyId = 0;
  // The frame's end ends the message loop, unless the frame object itself is
  // going away (its owner has left the loop already).
  bool quitOnDestroy = true;
};

// The main frame as start-up drives it (steps 14 and 15): LoadFrame builds
// the frame with `build` (its view, and with it the browser, made only now,
// after the proxy is off) and loads it with resource 128; the frame is shown
// maximised and kept above, and closing it is WM_CLOSE to its window.
class CMainFrameWindow final : public IMainWindow {
 public:
  using Builder = std::function<std::unique_ptr<CMainFrame>()>;
  explicit CMainFrameWindow(Builder build) : build(std::move(build)) {}

  BOOL LoadFrame() override;
  void ShowMaximized() override;
  void MakeTopmost() override;
  void Close() override;
  void AskToClose() override;
  CMainFrame* Frame() const { return frame.get(); }

 private:
  Builder build;
  std::unique_ptr<CMainFrame> frame;
};
