/*
 * Wraps a GTK top-level window, built around an optional content widget, as an ITopLevelWindow,
 * and prepares GTK to run on X11. Create must run first: until then Show, FitMonitor and NativeId
 * do nothing or return 0, and a keyboard grab fails. Closing the window from the window manager
 * does not destroy it. The request goes to the owner as SC_CLOSE instead. Destroy releases the
 * grab and unregisters from the owner before handing the window on, and the destructor also drops
 * the content reference.
 */
#include "platform/toplevel.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "platform/codepage.h"
#include "platform/input.h"
#include "platform/window.h"
#include "screen_windows.h"

namespace platform {

namespace {

class GtkTopLevelWindow : public ITopLevelWindow {
 public:
  // Sinking the floating reference makes this object an owner of the content widget, so it
  // outlives being added to the window; the destructor releases it.
  explicit GtkTopLevelWindow(GtkWidget* content) : content_(content) {
    if (content_) g_object_ref_sink(content_);
  }
  ~GtkTopLevelWindow() override {
    Destroy();
    if (content_) g_object_unref(content_);
  }

  bool Create(const std::string& titleAnsi, HWND owner) override {
    // A second Create keeps the existing window and ignores the new title and owner.
    if (window_) return true;
    owner_ = owner;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Holds a reference of its own to the window, so the pointer stays valid until it is handed to
    // DestroyScreenWindow.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), AnsiToUtf8(titleAnsi).c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    if (content_) gtk_container_add(GTK_CONTAINER(window_), content_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    if (owner_) RegisterScreenWindow(owner_, window_);
    return true;
  }

  void Show(int showCommand) override {
    if (!window_) return;
    // Hiding leaves maximized_ as it was, so FitMonitor keeps following the last shown mode.
    if (showCommand == SW_HIDE) {
      gtk_widget_hide(window_);
      return;
    }
    // Any other command clears the maximized state; only SW_SHOWMAXIMIZED fills the monitor and
    // goes fullscreen.
    maximized_ = showCommand == SW_SHOWMAXIMIZED;
    if (maximized_) {
      FillMonitor();
      gtk_window_fullscreen(GTK_WINDOW(window_));
      gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    }
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

  void FitMonitor() override {
    if (window_ && maximized_) FillMonitor();
  }

  void FocusContent() override {
    if (content_ && gtk_widget_get_can_focus(content_)) gtk_widget_grab_focus(content_);
  }

  bool SetKeyboardGrab(bool grab) override {
    // Asking for the state already held succeeds without touching the seat.
    if (grab == grabbed_) return true;
    GdkWindow* gdkWindow = window_ ? gtk_widget_get_window(window_) : nullptr;
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    // Without a seat, a release counts as done and a grab fails.
    if (!seat) return !grab;
    if (!grab) {
      gdk_seat_ungrab(seat);
      grabbed_ = false;
      return true;
    }
    // A grab needs a realized, viewable window, so it only works after Show.
    if (!gdkWindow || !gdk_window_is_viewable(gdkWindow)) return false;
    grabbed_ = gdk_seat_grab(seat, gdkWindow, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr,
                             nullptr) == GDK_GRAB_SUCCESS;
    return grabbed_;
  }

  bool HasKeyboardGrab() const override { return grabbed_; }

  unsigned long NativeId() const override {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdkWindow = window_ ? gtk_widget_get_window(window_) : nullptr;
    // Only an X11 window has an XID; any other case gives 0.
    if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) return GDK_WINDOW_XID(gdkWindow);
#endif
    return 0;
  }

  void Destroy() override {
    if (!window_) return;
    SetKeyboardGrab(false);
    if (owner_) RegisterScreenWindow(owner_, nullptr);
    DestroyScreenWindow(window_, content_, this);
  }

 private:
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkTopLevelWindow*>(data);
    // Returning TRUE stops GTK's default close, so the window goes away only if the owner acts on
    // SC_CLOSE.
    if (self->owner_) SendMessage(self->owner_, WM_SYSCOMMAND, SC_CLOSE, 0);
    return TRUE;
  }

  void FillMonitor() {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdkWindow = gtk_widget_get_window(window_);
    GdkMonitor* monitor = nullptr;
    // Monitor choice: the window's own, else the primary, else the first; before the window is
    // realized gdkWindow is null and the fallbacks apply.
    if (display && gdkWindow) monitor = gdk_display_get_monitor_at_window(display, gdkWindow);
    if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(GTK_WINDOW(window_), area.x, area.y);
    // Sets both the size used when the window is first shown and its current size.
    gtk_window_set_default_size(GTK_WINDOW(window_), area.width, area.height);
    gtk_window_resize(GTK_WINDOW(window_), area.width, area.height);
  }

  GtkWidget* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  HWND owner_ = nullptr;
  bool grabbed_ = false;
  bool maximized_ = false;
};

}  // namespace

std::unique_ptr<ITopLevelWindow> MakeTopLevelWindow(void* contentWidget) {
  return std::make_unique<GtkTopLevelWindow>(static_cast<GtkWidget*>(contentWidget));
}

bool InitWindowSystem(int* argc, char*** argv) {
  // Must run before gtk_init_check; X11 is also the only backend NativeId can give an id for.
  gdk_set_allowed_backends("x11");
  // Nothing here draws with OpenGL (the browser's hardware acceleration is
  // off), so GDK need not load a GL driver to choose its visuals, nor does
  // WebKit's web process, which inherits the setting: under a software
  // renderer that driver alone costs a few hundred milliseconds of start-up
  // in each. A value the user set stands.
  g_setenv("GDK_GL", "disable", FALSE);
  // gtk_init_check reports a missing display as false instead of exiting.
  return gtk_init_check(argc, argv) != FALSE;
}

}  // namespace platform
