/*
 * Installs a toolkit-wide event handler that turns key, button and scroll events into
 * Windows-style messages before the toolkit sees them. A key first updates the key-state table,
 * then runs the low-level keyboard hooks, then the message filters; a button or wheel message goes
 * only to the filters. When any step reports the event handled, it is not passed on to
 * gtk_main_do_event. Focus changes across the viewer's toplevel windows decide whether the viewer
 * is active, and each change is sent as WM_ACTIVATEAPP to the activation window. All of this
 * shares one static InputState, used without locking.
 */
#include "platform/input.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <map>
#include <set>

#include "platform/keystate.h"
#include "platform/window.h"

namespace platform {

namespace {

struct InputState {
  // Set by InstallInputHook so the handler is registered only once.
  bool installed = false;
  MessageFilter filter;
  std::map<void*, MessageFilter> windowFilters;  // by GtkWindow
  HWND activationWindow = nullptr;
  std::set<GdkWindow*> focused;  // the viewer's toplevels that have the keyboard
  bool active = false;
  // Id of the idle source that checks the focus again after a focus-out; 0 when none is pending.
  guint pendingDeactivation = 0;
  // Id of the 250 ms focus poll, which runs only while the viewer is active; 0 otherwise.
  guint focusWatch = 0;
};

InputState& State() {
  static InputState state;
  return state;
}

// Keys that Windows reports with the extended flag.
bool IsExtendedKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Control_R: case GDK_KEY_Alt_R: case GDK_KEY_ISO_Level3_Shift:
    case GDK_KEY_Insert: case GDK_KEY_Delete: case GDK_KEY_Home: case GDK_KEY_End:
    case GDK_KEY_Page_Up: case GDK_KEY_Page_Down:
    case GDK_KEY_Left: case GDK_KEY_Right: case GDK_KEY_Up: case GDK_KEY_Down:
    case GDK_KEY_Num_Lock: case GDK_KEY_Break: case GDK_KEY_Print: case GDK_KEY_Sys_Req:
    case GDK_KEY_KP_Divide: case GDK_KEY_KP_Enter:
    case GDK_KEY_Super_L: case GDK_KEY_Super_R: case GDK_KEY_Menu:
      return true;
    default:
      return false;
  }
}

WPARAM MouseKeyFlags(guint state) {
  WPARAM flags = 0;
  if (state & GDK_SHIFT_MASK) flags |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) flags |= MK_CONTROL;
  if (state & GDK_BUTTON1_MASK) flags |= MK_LBUTTON;
  if (state & GDK_BUTTON2_MASK) flags |= MK_MBUTTON;
  if (state & GDK_BUTTON3_MASK) flags |= MK_RBUTTON;
  return flags;
}

LPARAM PointParam(double x, double y) {
  // Each coordinate is truncated to int and then to 16 bits: x = -3.7 gives -3, stored as 0xFFFD
  // in the low word, and y goes in the high word.
  auto word = [](double v) { return static_cast<LPARAM>(static_cast<WORD>(static_cast<int>(v))); };
  return word(x) | (word(y) << 16);
}

// The window's own filter first, then the thread's. Each is copied before
// it runs: a filter may replace itself or close its window.
bool Filter(const MSG& msg, GdkWindow* window) {
  InputState& s = State();
  if (msg.message == 0) return false;
  if (window && !s.windowFilters.empty()) {
    gpointer widget = nullptr;
    // Window filters are keyed by the GtkWindow that GDK keeps as the toplevel's user data.
    gdk_window_get_user_data(gdk_window_get_toplevel(window), &widget);
    auto it = s.windowFilters.find(widget);
    if (it != s.windowFilters.end()) {
      MessageFilter own = it->second;
      if (own(msg)) return true;
    }
  }
  if (!s.filter) return false;
  MessageFilter filter = s.filter;
  return filter(msg);
}

// While the viewer holds the keyboard grab, X reports every key to the
// grabbing window (the frame), also one typed into another of the viewer's
// windows that has the input focus (the calculator pop-up, a box). Such a
// key goes to that window, as it does without the grab: its own filter and
// its widgets see it, not the frame's.
void RouteToFocusedWindow(GdkEventKey* event) {
#ifdef GDK_WINDOWING_X11
  if (!event->window) return;
  GdkDisplay* display = gdk_window_get_display(event->window);
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(gdk_x11_display_get_xdisplay(display), &focus, &revert);
  if (focus == None || focus == PointerRoot) return;
  GdkWindow* focused = gdk_x11_window_lookup_for_display(display, focus);
  if (!focused) return;
  GdkWindow* toplevel = gdk_window_get_toplevel(focused);
  // Nothing changes when the focus already lies in the event's own toplevel or the focused
  // toplevel is not viewable.
  if (toplevel == gdk_window_get_toplevel(event->window) || !gdk_window_is_viewable(toplevel)) return;
  // The event holds a reference to its window, so the old one is released and the new one
  // referenced.
  g_object_unref(event->window);
  event->window = GDK_WINDOW(g_object_ref(toplevel));
#else
  (void)event;
#endif
}

// A key event: the table, the hooks, the filter. True when swallowed.
bool OnKey(GdkEventKey* event) {
  RouteToFocusedWindow(event);
  const bool down = event->type == GDK_KEY_PRESS;
  const UINT vk = VirtualKeyFromGdk(event->keyval, event->hardware_keycode);
  // Keys with no virtual-key mapping go straight to the toolkit and are not tracked.
  if (vk == 0) return false;
  if (down) KeyStateDown(vk);
  else KeyStateUp(vk);

  // Alt counts as held when the Alt modifier is set or the key is an Alt key itself, so pressing
  // Alt alone already gives a system message.
  const bool alt = (event->state & GDK_MOD1_MASK) != 0 || GenericVirtualKey(vk) == VK_MENU;
  const bool sys = alt || vk == VK_F10;
  const UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  const bool extended = IsExtendedKey(event->keyval);
  // X keycodes run 8 above the scan code: keycode 38 gives scan 30, and codes under 8 give 0.
  const DWORD scan = event->hardware_keycode >= 8 ? event->hardware_keycode - 8 : 0;

  KBDLLHOOKSTRUCT record;
  record.vkCode = vk;
  record.scanCode = scan;
  record.flags = (extended ? LLKHF_EXTENDED : 0) | (event->send_event ? LLKHF_INJECTED : 0) |
                 (alt ? LLKHF_ALTDOWN : 0) | (down ? 0 : LLKHF_UP);
  record.time = event->time;
  // A hook returning nonzero swallows the key before any filter sees it; the key table has already
  // been updated.
  if (RunLowLevelKeyboardHooks(message, record)) return true;

  MSG msg;
  msg.message = message;
  msg.wParam = GenericVirtualKey(vk);
  // Follows the WM_KEYDOWN layout: repeat count 1, scan code from bit 16, extended at bit 24, Alt
  // at bit 29, and bits 30 and 31 set on a release.
  msg.lParam = static_cast<LPARAM>(1 | (scan << 16) | (extended ? 1u << 24 : 0) | (alt ? 1u << 29 : 0) |
                                   (down ? 0 : 0xC0000000u));
  msg.time = event->time;
  return Filter(msg, event->window);
}

bool OnButton(GdkEventButton* event) {
  // Double and triple presses count as further downs.
  const bool down = event->type != GDK_BUTTON_RELEASE;
  MSG msg;
  switch (event->button) {
    case 1: msg.message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case 2: msg.message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    case 3: msg.message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    // Other buttons reach the toolkit unfiltered.
    default: return false;
  }
  msg.wParam = MouseKeyFlags(event->state);
  // Screen (root) coordinates, not window-relative ones.
  msg.lParam = PointParam(event->x_root, event->y_root);
  msg.time = event->time;
  return Filter(msg, event->window);
}

bool OnScroll(GdkEventScroll* event) {
  int delta = 0;
  bool horizontal = false;
  switch (event->direction) {
    case GDK_SCROLL_UP: delta = WHEEL_DELTA; break;
    case GDK_SCROLL_DOWN: delta = -WHEEL_DELTA; break;
    case GDK_SCROLL_LEFT: delta = -WHEEL_DELTA; horizontal = true; break;
    case GDK_SCROLL_RIGHT: delta = WHEEL_DELTA; horizontal = true; break;
    case GDK_SCROLL_SMOOTH:
      horizontal = event->delta_y == 0 && event->delta_x != 0;
      // A smooth scroll is horizontal only when it has no vertical part; delta_y 0.5 (downward)
      // gives -60.
      delta = static_cast<int>(horizontal ? event->delta_x * WHEEL_DELTA : -event->delta_y * WHEEL_DELTA);
      break;
  }
  MSG msg;
  msg.message = horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL;
  // The signed delta is stored as 16 bits in the high word, above the key flags.
  msg.wParam = MouseKeyFlags(event->state) | (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16);
  msg.lParam = PointParam(event->x_root, event->y_root);
  msg.time = event->time;
  return Filter(msg, event->window);
}

// Whether the X input focus lies in another program's window. While the
// viewer holds the keyboard grab the toolkit reports no focus change, so the
// focus is looked at directly.
bool FocusInAnotherProgram() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  if (focus == None || focus == PointerRoot) return false;
  Window root = 0;
  // Walks up from the focus window to the root; any ancestor known to GDK means the focus is the
  // viewer's own.
  for (Window w = focus; w && w != root;) {
    if (gdk_x11_window_lookup_for_display(display, w)) return false;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failed query counts as focus not in another program.
    if (!XQueryTree(x, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    w = parent;
  }
  return true;
#else
  return false;
#endif
}

void Activate(bool active);

gboolean WatchFocus(gpointer) {
  if (FocusInAnotherProgram()) Activate(false);
  return G_SOURCE_CONTINUE;
}

void Activate(bool active) {
  InputState& s = State();
  // A call with the current state does nothing, so WM_ACTIVATEAPP goes out once per change.
  if (s.active == active) return;
  s.active = active;
  // The X focus is polled while active because the keyboard grab hides focus changes from the
  // toolkit.
  if (active && !s.focusWatch) s.focusWatch = g_timeout_add(250, WatchFocus, nullptr);
  if (!active && s.focusWatch) {
    g_source_remove(s.focusWatch);
    s.focusWatch = 0;
  }
  // Going inactive resets the key-state table so no key stays recorded as down.
  if (!active) KeyStateReset();
  if (s.activationWindow) SendMessage(s.activationWindow, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
}

gboolean DeactivateIfStillOut(gpointer) {
  InputState& s = State();
  // Cleared first because this source ends when it returns G_SOURCE_REMOVE.
  s.pendingDeactivation = 0;
  if (s.focused.empty()) Activate(false);
  return G_SOURCE_REMOVE;
}

void OnFocus(GdkEventFocus* event) {
  InputState& s = State();
  GdkWindow* toplevel = event->window ? gdk_window_get_toplevel(event->window) : nullptr;
  if (!toplevel) return;
  if (event->in) {
    s.focused.insert(toplevel);
    // Focus coming back cancels a pending deactivation, so a move between the viewer's windows
    // does not deactivate it.
    if (s.pendingDeactivation) {
      g_source_remove(s.pendingDeactivation);
      s.pendingDeactivation = 0;
    }
    Activate(true);
  } else {
    s.focused.erase(toplevel);
    // The keyboard may be moving from one of the viewer's windows to another
    // (the frame to the pop-up): decide once the events at hand are served.
    if (s.focused.empty() && !s.pendingDeactivation)
      s.pendingDeactivation = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, DeactivateIfStillOut, nullptr, nullptr);
  }
}

void OnEvent(GdkEvent* event, gpointer) {
  bool swallowed = false;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: swallowed = OnKey(&event->key); break;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: swallowed = OnButton(&event->button); break;
    case GDK_SCROLL: swallowed = OnScroll(&event->scroll); break;
    case GDK_FOCUS_CHANGE: OnFocus(&event->focus_change); break;
    case GDK_DESTROY:
      // A destroyed window is dropped from the focus set so it cannot keep the viewer active.
      if (event->any.window) State().focused.erase(event->any.window);
      break;
    default: break;
  }
  if (!swallowed) gtk_main_do_event(event);
}

}  // namespace

void SetMessageFilter(MessageFilter filter) { State().filter = std::move(filter); }

void SetWindowMessageFilter(void* toplevelWidget, MessageFilter filter) {
  InputState& s = State();
  // An empty filter removes the window's entry.
  if (filter) s.windowFilters[toplevelWidget] = std::move(filter);
  else s.windowFilters.erase(toplevelWidget);
}

void SetActivationWindow(HWND window) { State().activationWindow = window; }

bool ViewerActive() { return State().active; }

bool MenuOpen() {
  bool open = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l && !open; l = l->next) {
    GtkWidget* window = GTK_WIDGET(l->data);
    // Only a visible popup window whose child is a GtkMenu counts as an open menu.
    if (!gtk_widget_get_visible(window) || gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_POPUP)
      continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    open = child && GTK_IS_MENU(child);
  }
  g_list_free(toplevels);
  return open;
}

void InstallInputHook() {
  InputState& s = State();
  if (s.installed) return;
  s.installed = true;
  // Replaces GDK's default handler, so every event now passes through OnEvent first.
  gdk_event_handler_set(OnEvent, nullptr, nullptr);
}

}  // namespace platform
