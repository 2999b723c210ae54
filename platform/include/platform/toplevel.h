// The viewer's window on the screen: a top-level window without decoration,
// kept above the others and the size of its monitor, whose whole area is one
// content widget (the browser). Under a session without a window manager
// (a kiosk session, Xvfb) fullscreen is only a hint, so the window places and
// sizes itself.
//
// The keyboard grab: while held, every key of the desktop comes to the
// viewer (X11 active grab with owner events, so the viewer's other windows
// keep their own keys), and the window manager's shortcuts never fire. Only
// X11 has it; the viewer runs on GDK's X11 backend.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

namespace platform {

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;

class ITopLevelWindow {
 public:
  virtual ~ITopLevelWindow() = default;
  // Creates the window, hidden. A close request of the window manager
  // reaches `owner` as WM_SYSCOMMAND with SC_CLOSE; the window itself stays.
  virtual bool Create(const std::string& titleAnsi, HWND owner) = 0;
  // SW_SHOWMAXIMIZED: shown over its whole monitor, kept above; SW_SHOW:
  // shown; SW_HIDE: hidden.
  virtual void Show(int showCommand) = 0;
  // A window shown with SW_SHOWMAXIMIZED is placed and sized again over its
  // whole monitor as the monitor is now (after the screen changed size);
  // any other window stays as it is. Neither raises it nor moves the focus.
  virtual void FitMonitor() = 0;
  // Gives the keyboard focus to the content widget.
  virtual void FocusContent() = 0;
  // Takes (true) or releases (false) the keyboard grab; true when the grab
  // is then as asked.
  virtual bool SetKeyboardGrab(bool grab) = 0;
  virtual bool HasKeyboardGrab() const = 0;
  // The window system's id of the window (the X window), 0 when none.
  virtual unsigned long NativeId() const = 0;
  virtual void Destroy() = 0;
};

// The GTK window over `contentWidget` (a GtkWidget*, may be null).
std::unique_ptr<ITopLevelWindow> MakeTopLevelWindow(void* contentWidget);

// Chooses GDK's X11 backend before the toolkit starts (the keyboard grab
// needs it; Wayland gives a client no such thing), then starts GTK. False
// when no X display can be opened.
bool InitWindowSystem(int* argc, char*** argv);

}  // namespace platform
