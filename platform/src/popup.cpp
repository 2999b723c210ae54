/*
 * Gives the layer's pop-up windows a GTK body. MakePopupWindow returns a GtkPopupWindow unless a
 * maker installed through SetPopupWindowMaker takes over. A GtkPopupWindow holds its own reference
 * on the content widget and builds an undecorated top-level in Create. That window is kept above
 * the screen window registered for its owner, which ScreenWindowOf finds by walking up GetParent.
 * The popup remembers where it was put, so Show brings it back there after a hide. A close from
 * the window manager becomes WM_CLOSE sent to the handle given to Create. Destroy, also run by the
 * destructor, drops the message filter and takes the window down through DestroyScreenWindow,
 * leaving the content to the popup's own reference.
 */
#include "platform/popup.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>

#include "platform/window.h"
#include "screen_windows.h"

namespace platform {

namespace {

// Owner handle to its top-level GTK window, filled by RegisterScreenWindow; a function-local
// static, so it exists on first use whatever order other statics are built in.
std::map<HWND, GtkWidget*>& ScreenWindows() {
  static std::map<HWND, GtkWidget*> windows;
  return windows;
}

// The maker MakePopupWindow prefers when it is set; empty by default, so the GTK window is built.
PopupWindowMaker& Maker() {
  static PopupWindowMaker maker;
  return maker;
}

class GtkPopupWindow : public IPopupWindow {
 public:
  // g_object_ref_sink takes a fresh widget's floating reference or adds one, so the content
  // outlives any window it is put in; the destructor's unref balances it.
  explicit GtkPopupWindow(GtkWidget* content) : content_(content) {
    if (content_) g_object_ref_sink(content_);
  }
  ~GtkPopupWindow() override {
    Destroy();
    if (content_) g_object_unref(content_);
  }

  // A second call while a window exists returns true and keeps the first window, handle, size and
  // owner; the reference sunk on window_ is dropped later by DestroyScreenWindow.
  bool Create(HWND window, HWND owner, int width, int height) override {
    if (window_) return true;
    hwnd_ = window;
    owner_ = owner;
    width_ = width;
    height_ = height;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, "");
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    // The frame is kept above the other programs; its pop-up stays above it.
    gtk_window_set_keep_above(w, TRUE);
    // Being shown does not take the keyboard; Focus() does.
    gtk_window_set_focus_on_map(w, FALSE);
    // The owner, or its nearest ancestor with a registered screen window, becomes the transient
    // parent; with none, the pop-up stands alone.
    if (GtkWidget* parent = ScreenWindowOf(owner)) gtk_window_set_transient_for(w, GTK_WINDOW(parent));
    // Content gets a size request so the non-resizable window wraps it exactly; without content,
    // only a default size is set.
    if (content_) {
      gtk_widget_set_size_request(content_, width, height);
      gtk_container_add(GTK_CONTAINER(window_), content_);
    } else {
      gtk_window_set_default_size(w, width, height);
    }
    // this is the signal's data, which Destroy passes to DestroyScreenWindow so the handler is
    // disconnected before the object goes.
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    // A filter set before Create is applied here.
    if (filter_) SetWindowMessageFilter(window_, filter_);
    return true;
  }

  // Centres on the owner's frame while its screen window is visible, otherwise on the primary
  // monitor, then clamps into the monitor under that area's centre. Example: an owner frame at
  // x=100 that is 400 wide, with a popup 600 wide, gives x = 100 + (400-600)/2 = 0, and a monitor
  // starting at 0 keeps it there.
  void CenterOverOwner() override {
    if (!window_) return;
    GdkRectangle area{0, 0, 0, 0};
    GdkDisplay* display = gtk_widget_get_display(window_);
    GtkWidget* parent = ScreenWindowOf(owner_);
    GdkWindow* parentWindow = parent ? gtk_widget_get_window(parent) : nullptr;
    if (parentWindow && gtk_widget_get_visible(parent)) {
      gdk_window_get_frame_extents(parentWindow, &area);
    } else if (GdkMonitor* monitor = PrimaryMonitor(display)) {
      gdk_monitor_get_geometry(monitor, &area);
    }
    int x = area.x + (area.width - width_) / 2;
    int y = area.y + (area.height - height_) / 2;
    // Kept on the owner's monitor, as a dialog centred over a smaller owner
    // near the screen's edge would be.
    if (GdkMonitor* monitor = MonitorAt(display, area)) {
      GdkRectangle screen;
      gdk_monitor_get_geometry(monitor, &screen);
      x = std::max(screen.x, std::min(x, screen.x + screen.width - width_));
      y = std::max(screen.y, std::min(y, screen.y + screen.height - height_));
    }
    gtk_window_move(GTK_WINDOW(window_), x, y);
    // The spot is remembered so a later Show moves the window there again.
    placed_ = true;
    placedX_ = x;
    placedY_ = y;
  }

  // SW_HIDE records the current position before hiding. Any other command shows a hidden window at
  // the remembered spot, if there is one. An already visible window is left where it is.
  void Show(int showCommand) override {
    if (!window_) return;
    if (showCommand == SW_HIDE) {
      if (gtk_widget_get_visible(window_)) {
        // A hidden window comes back where it was, as the system's do.
        gtk_window_get_position(GTK_WINDOW(window_), &placedX_, &placedY_);
        placed_ = true;
        gtk_widget_hide(window_);
      }
      return;
    }
    if (gtk_widget_get_visible(window_)) return;
    if (placed_) gtk_window_move(GTK_WINDOW(window_), placedX_, placedY_);
    gtk_widget_show_all(window_);
  }

  bool IsVisible() const override { return window_ && gtk_widget_get_visible(window_); }

  // Acts only on a visible window; the content takes keyboard focus only if it accepts it.
  void Focus() override {
    if (!window_ || !gtk_widget_get_visible(window_)) return;
    gtk_window_present(GTK_WINDOW(window_));
    if (content_ && gtk_widget_get_can_focus(content_)) gtk_widget_grab_focus(content_);
  }

  // Starts a move with button 1 at the pointer's current root position; without a seat or pointer
  // it does nothing.
  void BeginMoveDrag() override {
    if (!window_ || !gtk_widget_get_visible(window_)) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager's move when there is one; GDK's own otherwise.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
  }

  // Kept for a window made later, and handed to the current window now.
  void SetMessageFilter(MessageFilter filter) override {
    filter_ = std::move(filter);
    if (window_) SetWindowMessageFilter(window_, filter_);
  }

  // content_ stays referenced here and is released only by the destructor, so the popup can be
  // created again with the same content.
  void Destroy() override {
    if (!window_) return;
    SetWindowMessageFilter(window_, {});
    DestroyScreenWindow(window_, content_, this);
  }

 private:
  // Returning TRUE stops GTK's own destruction of the window; whether it goes is left to whoever
  // handles WM_CLOSE.
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkPopupWindow*>(data);
    if (self->hwnd_) SendMessage(self->hwnd_, WM_CLOSE, 0, 0);
    return TRUE;
  }

  // Falls back to monitor 0 when the display names no primary monitor.
  static GdkMonitor* PrimaryMonitor(GdkDisplay* display) {
    if (!display) return nullptr;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
  }

  // The monitor holding the area's centre, else the primary monitor.
  static GdkMonitor* MonitorAt(GdkDisplay* display, const GdkRectangle& area) {
    if (!display) return nullptr;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, area.x + area.width / 2, area.y + area.height / 2);
    return monitor ? monitor : PrimaryMonitor(display);
  }

  GtkWidget* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  // Set by CenterOverOwner or by a hide; placedX_ and placedY_ are only used while it is true.
  bool placed_ = false;
  int placedX_ = 0;
  int placedY_ = 0;
  MessageFilter filter_;
};

}  // namespace

// Order matters: handlers are disconnected first so none runs on a dying window, the content is
// removed so gtk_widget_destroy does not destroy it too, and the last unref balances the reference
// sunk at creation.
void DestroyScreenWindow(GtkWidget*& window, GtkWidget* content, void* handlers) {
  g_signal_handlers_disconnect_by_data(window, handlers);
  if (content && gtk_widget_get_parent(content) == window) gtk_container_remove(GTK_CONTAINER(window), content);
  gtk_widget_destroy(window);
  g_object_unref(window);
  window = nullptr;
}

// A later registration for the same owner replaces the earlier window.
void RegisterScreenWindow(HWND owner, GtkWidget* window) {
  if (window) ScreenWindows()[owner] = window;
  else ScreenWindows().erase(owner);
}

// Walks from the handle up through GetParent until a registered handle is met; a null handle gives
// null at once.
GtkWidget* ScreenWindowOf(HWND window) {
  for (HWND w = window; w; w = GetParent(w)) {
    auto it = ScreenWindows().find(w);
    if (it != ScreenWindows().end()) return it->second;
  }
  return nullptr;
}

std::unique_ptr<IPopupWindow> MakePopupWindow(void* contentWidget) {
  if (Maker()) return Maker()(contentWidget);
  return std::make_unique<GtkPopupWindow>(static_cast<GtkWidget*>(contentWidget));
}

// Returns the previous maker so a caller can put it back; an empty maker restores the GTK default.
PopupWindowMaker SetPopupWindowMaker(PopupWindowMaker maker) {
  PopupWindowMaker previous = std::move(Maker());
  Maker() = std::move(maker);
  return previous;
}

}  // namespace platform
