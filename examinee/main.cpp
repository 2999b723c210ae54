// The viewer's program entry: the application object decides whether the
// viewer may run, locks the PC down around the main frame, runs the message
// loop and puts the PC back at the end.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ChildView.h"
#include "ExamoraApp.h"
#include "platform/msgbox.h"
#include "platform/webkit_browser.h"
#include "platform/window.h"

namespace {

// The main frame: a window without decoration the size of the monitor,
// holding the browser view.
class PlainFrame final : public IMainWindow {
 public:
  PlainFrame() {
    auto browser = std::make_unique<platform::WebKitBrowserControl>();
    webView = browser->Widget();
    view = std::make_unique<CChildView>(std::move(browser));
  }
  ~PlainFrame() override {
    if (HWND hwnd = view->GetSafeHwnd()) platform::DestroyWindow(hwnd);
    if (window) {
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_widget_destroy(window);
    }
  }

  BOOL LoadFrame() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kAppTitle);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), webView);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<PlainFrame*>(self)->window = nullptr;
                       platform::PostQuitMessage(0);
                     }),
                     this);
    if (!view->Create(nullptr)) return FALSE;
    view->OnInitialUpdate();
    return TRUE;
  }

  void ShowMaximized() override {
    FillMonitor();
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(webView);
  }

  void MakeTopmost() override {
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_present(GTK_WINDOW(window));
  }

  void Close() override {
    if (window) gtk_widget_destroy(window);
  }

 private:
  // Without a window manager (kiosk sessions, Xvfb) fullscreen is only a
  // hint, so the window takes the monitor's size itself.
  void FillMonitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(GTK_WINDOW(window), area.x, area.y);
    gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
    gtk_window_resize(GTK_WINDOW(window), area.width, area.height);
  }

  std::unique_ptr<CChildView> view;
  GtkWidget* webView = nullptr;
  GtkWidget* window = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  PrepareUserKeysOnFirstRun();
  CExamoraApp::Parts parts;
  parts.makeFrame = [] { return std::make_unique<PlainFrame>(); };
  CExamoraApp app(std::move(parts));

  // The keyboard lock needs X's grabs: the viewer runs on X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Examora: no X display to run on\n");
    return 1;
  }
  platform::SetUiThread();
  return app.Run(args);
}
