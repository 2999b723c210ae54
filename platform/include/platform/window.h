// Windows, window messages and timers on a GLib main context.
//
// A window belongs to the thread that created it (its UI thread) and to that
// thread's default GLib main context. Its procedure runs only on that thread:
// for posted messages and timers from the context's dispatch, for sent
// messages directly (same thread) or from the dispatch (other threads).
//
//  - Handles are never reused; any operation on a destroyed window fails
//    quietly (FALSE, 0 or nothing).
//  - PostMessage works from any thread, never blocks, and delivers first in
//    first out per UI thread.
//  - SendMessage from another thread waits until the UI thread has answered;
//    a window destroyed meanwhile answers 0. Sent messages are served before
//    posted ones, and in every nested loop that iterates the context (a modal
//    box, WaitServingMessages).
//  - SetTimer/KillTimer per (window, id); re-arming restarts the period.
//  - A quit posted on a thread ends its nested loops (NestedLoop) and then
//    its message loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a window of the calling thread. The procedure may be empty (the
// window then answers every message with 0).
HWND CreateWindow(HWND parent, std::string_view className, std::string_view title,
                  WindowProc proc = {});
// Sends WM_DESTROY to the window and then to its children, and removes them.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
void SetWindowProc(HWND window, WindowProc proc);
HWND GetParent(HWND window);
std::string GetClassName(HWND window);
std::string GetWindowText(HWND window);
BOOL SetWindowText(HWND window, std::string_view title);

// The window's style bits (GWL_STYLE; 0 for a new window). The layer keeps
// them for the code that reads and sets them; they change nothing on screen.
// Other indexes, and destroyed windows, give 0 and keep nothing.
constexpr int GWL_STYLE = -16;
DWORD GetWindowLong(HWND window, int index);
// Returns the style before.
DWORD SetWindowLong(HWND window, int index, DWORD value);

constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_CHILD = 5;
HWND GetWindow(HWND window, UINT command);
// The first direct child after childAfter (or the first at all) whose class
// and title match; a null className or title matches any.
HWND FindWindowEx(HWND parent, HWND childAfter, const char* className, const char* title);

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs);
BOOL KillTimer(HWND window, UINT_PTR id);

// The calling thread's message loop: iterates its default main context until
// PostQuitMessage is called on this thread; returns the exit code.
int RunMessageLoop();
// Posts the quit on the calling thread: its message loop ends, and so does
// every nested loop that runs on the thread meanwhile (a modal box's), the
// innermost first, so that the outer loop is reached. A posted quit is only
// a flag: it makes no loop spin.
void PostQuitMessage(int exitCode);
// Whether a quit is posted on the calling thread that its message loop has
// not taken yet.
bool QuitPosted();

// A nested loop of the calling thread (a modal box) while it runs: a quit
// posted meanwhile calls `end`, which makes the loop return. A loop about to
// start while QuitPosted() does not start. Made and dropped on the one
// thread, innermost last.
class NestedLoop {
 public:
  explicit NestedLoop(std::function<void()> end);
  ~NestedLoop();
  NestedLoop(const NestedLoop&) = delete;
  NestedLoop& operator=(const NestedLoop&) = delete;
  // The quit ended the loop (or it was posted before the loop started).
  bool Ended() const { return ended_; }

 private:
  friend void PostQuitMessage(int exitCode);
  std::function<void()> end_;
  bool ended_ = false;
};
// Serves the calling thread's pending messages without blocking; returns
// whether anything was dispatched.
bool PumpMessages();
// Serves the calling thread's messages until done() is true or the timeout
// ends; returns done()'s last value.
bool WaitServingMessages(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace platform
