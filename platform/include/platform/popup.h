// A small pop-up window of the viewer (the calculator): no caption, no
// border, no taskbar button, kept above its owner, the top-level window that
// holds the owner's window (the main frame); its whole area is one content
// widget (a browser). It is moved by the window system's move drag, which
// its page starts.
//
// Input: the pop-up's own filter sees its key, button and wheel messages
// first, before the UI thread's message filter (the frame's); what it
// swallows reaches neither the frame nor the page (platform/input.h).
//
// Everything runs on the UI thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/input.h"
#include "platform/toplevel.h"
#include "platform/types.h"

namespace platform {

class IPopupWindow {
 public:
  virtual ~IPopupWindow() = default;
  // Creates the window, hidden, with a client area of width x height pixels.
  // `window` hears the window manager's close request as WM_CLOSE; `owner`
  // names the window it stays above (the top-level window on the screen that
  // holds it; none, or one not on the screen: the pop-up stays above all).
  virtual bool Create(HWND window, HWND owner, int width, int height) = 0;
  // Centres the window over its owner's window, or over the primary monitor
  // when it has none.
  virtual void CenterOverOwner() = 0;
  // SW_SHOW shows it without moving the keyboard focus; SW_HIDE hides it.
  virtual void Show(int showCommand) = 0;
  virtual bool IsVisible() const = 0;
  // Gives the keyboard focus to the window's content.
  virtual void Focus() = 0;
  // Starts the window system's move drag at the pointer, with the left
  // button: the window follows the pointer until the button is released.
  virtual void BeginMoveDrag() = 0;
  // The pop-up's own filter of its input messages (empty: none).
  virtual void SetMessageFilter(MessageFilter filter) = 0;
  virtual void Destroy() = 0;
};

// The GTK window over `contentWidget` (a GtkWidget*, may be null), or what
// the maker set for tests gives.
std::unique_ptr<IPopupWindow> MakePopupWindow(void* contentWidget);

// Tests: makes the pop-up windows in place of GTK (empty: GTK again).
// Returns the maker set before.
using PopupWindowMaker = std::function<std::unique_ptr<IPopupWindow>(void* contentWidget)>;
PopupWindowMaker SetPopupWindowMaker(PopupWindowMaker maker);

}  // namespace platform
