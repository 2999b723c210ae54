// The viewer's program entry: for now a plain window the size of the
// monitor that shows the browser view with the main page (resource 20000).
#include <gtk/gtk.h>

#include <memory>

#include "ChildView.h"
#include "platform/webkit_browser.h"
#include "platform/window.h"

namespace {

// Without a window manager (kiosk sessions, Xvfb) fullscreen is only a hint,
// so the window takes the monitor's size itself.
void FillMonitor(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(window, area.x, area.y);
  gtk_window_set_default_size(window, area.width, area.height);
  gtk_window_resize(window, area.width, area.height);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  auto browser = std::make_unique<platform::WebKitBrowserControl>();
  GtkWidget* webView = browser->Widget();
  CChildView view(std::move(browser));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Examora");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  FillMonitor(GTK_WINDOW(window));
  gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), webView);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { platform::PostQuitMessage(0); }),
                   nullptr);

  if (!view.Create(nullptr)) return 1;
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(webView);
  view.OnInitialUpdate();

  int code = platform::RunMessageLoop();
  if (HWND hwnd = view.GetSafeHwnd()) platform::DestroyWindow(hwnd);
  return code;
}
