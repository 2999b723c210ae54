/*
 * Carries out the platform layer's screen requests against the X server under GDK's default
 * display. It covers the primary monitor's size in device pixels, suspending the screen saver and
 * DPMS, the saver timeout, and watching for size and monitor changes. Calls that touch X take one
 * mutex. What this code changed is kept (a saved timeout, whether it switched DPMS off) so that
 * only its own change is undone. When GDK's display is not an X display, those calls do nothing.
 */
#include "screen_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <mutex>

namespace platform::x11screen {
namespace {

std::mutex g_mutex;
// True only while DPMS is off because KeepDisplayOn(true) switched it off, so KeepDisplayOn(false)
// re-enables just that case.
bool g_dpmsSwitchedOff = false;
// The nonzero timeout found when the saver was switched off, put back when it is switched on
// again.
int g_savedTimeout = 0;

// The X display under GDK's default display, or null (no display, or not X).
Display* XDisplayOfGdk() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// The timeout, in seconds, used when no earlier one was saved.
constexpr int kUsualTimeout = 600;

// The screen whose change notices are watched, its two handlers, and whom
// they call. GDK updates its monitors from RandR's notice before it emits
// either signal.
GdkScreen* g_watchedScreen = nullptr;
gulong g_sizeHandler = 0, g_monitorsHandler = 0;
// Null while nobody watches; the connected handlers then do nothing.
void (*g_changed)() = nullptr;

void OnScreenChanged(GdkScreen*, gpointer) {
  if (g_changed) g_changed();
}

}  // namespace

// GDK geometry is in application pixels, and multiplying by the scale factor gives device pixels;
// for example 1280 by 720 at scale 2 gives 2560 by 1440. Without a primary monitor, monitor 0 is
// used, and with neither, both sizes stay 0 and false is returned.
bool PrimarySize(int& width, int& height) {
    width = height = 0;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    width = area.width * scale;
    height = area.height * scale;
    return true;
  }

// The saver is suspended or resumed when the extension exists. DPMS is disabled only if it was
// enabled, and it is enabled again only if this code disabled it, so a DPMS the user had off stays
// off.
void KeepDisplayOn(bool on) {
    Display* x = XDisplayOfGdk();
    if (!x) return;
    std::lock_guard lock(g_mutex);
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(x, &event, &error)) XScreenSaverSuspend(x, on ? True : False);
    if (DPMSQueryExtension(x, &event, &error) && DPMSCapable(x)) {
      CARD16 level = 0;
      BOOL enabled = False;
      DPMSInfo(x, &level, &enabled);
      if (on && enabled) {
        DPMSDisable(x);
        g_dpmsSwitchedOff = true;
      } else if (!on && g_dpmsSwitchedOff) {
        DPMSEnable(x);
        g_dpmsSwitchedOff = false;
      }
    }
    // Flushed so the requests reach the server now rather than with later traffic.
    XFlush(x);
  }

void SetScreenSaverActive(bool active) {
    Display* x = XDisplayOfGdk();
    if (!x) return;
    std::lock_guard lock(g_mutex);
    int timeout = 0, interval = 0, preferBlanking = 0, allowExposures = 0;
    XGetScreenSaver(x, &timeout, &interval, &preferBlanking, &allowExposures);
    if (!active) {
      // Only a nonzero timeout is saved, so switching off twice keeps the first one.
      if (timeout > 0) g_savedTimeout = timeout;
      timeout = 0;
    } else if (timeout == 0) {
      // Switching on while a timeout is already set leaves it alone; otherwise the saved timeout
      // is used, or 600 seconds.
      timeout = g_savedTimeout > 0 ? g_savedTimeout : kUsualTimeout;
    }
    XSetScreenSaver(x, timeout, interval, preferBlanking, allowExposures);
    XFlush(x);
  }

void SaverState(int& timeout, int& dpmsEnabled) {
  // -1 stays for whatever cannot be read: both values without an X display, dpmsEnabled without
  // DPMS.
  timeout = dpmsEnabled = -1;
  Display* x = XDisplayOfGdk();
  if (!x) return;
  std::lock_guard lock(g_mutex);
  int interval = 0, preferBlanking = 0, allowExposures = 0;
  XGetScreenSaver(x, &timeout, &interval, &preferBlanking, &allowExposures);
  int event = 0, error = 0;
  if (DPMSQueryExtension(x, &event, &error) && DPMSCapable(x)) {
    CARD16 level = 0;
    BOOL enabled = False;
    DPMSInfo(x, &level, &enabled);
    dpmsEnabled = enabled ? 1 : 0;
  }
}

void RestoreSaverState(int foundTimeout, int foundDpms) {
  Display* x = XDisplayOfGdk();
  if (!x) return;
  std::lock_guard lock(g_mutex);
  int timeout = 0, interval = 0, preferBlanking = 0, allowExposures = 0;
  XGetScreenSaver(x, &timeout, &interval, &preferBlanking, &allowExposures);
  // The found timeout is put back only while the saver is now off, so a timeout set since is kept;
  // -1 and 0 restore nothing.
  if (foundTimeout > 0 && timeout == 0) XSetScreenSaver(x, foundTimeout, interval, preferBlanking, allowExposures);
  // The saved timeout and, below, the DPMS mark are cleared whenever there is a display, so later
  // switches start fresh.
  g_savedTimeout = 0;
  int event = 0, error = 0;
  // DPMS is enabled again only when it was found enabled; found off or unknown leaves it as it is.
  if (foundDpms == 1 && DPMSQueryExtension(x, &event, &error) && DPMSCapable(x)) {
    CARD16 level = 0;
    BOOL enabled = False;
    DPMSInfo(x, &level, &enabled);
    if (!enabled) DPMSEnable(x);
  }
  g_dpmsSwitchedOff = false;
  XFlush(x);
}

void WatchSize(void (*changed)()) {
  // Stored before the checks, so a second non-null call while watching only swaps the callback.
  g_changed = changed;
  if (!changed) {
    if (g_watchedScreen) {
      g_signal_handler_disconnect(g_watchedScreen, g_sizeHandler);
      g_signal_handler_disconnect(g_watchedScreen, g_monitorsHandler);
      g_object_unref(g_watchedScreen);
    }
    g_watchedScreen = nullptr;
    g_sizeHandler = g_monitorsHandler = 0;
    return;
  }
  // Already connected; only the callback changed.
  if (g_watchedScreen) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkScreen* screen = display ? gdk_display_get_default_screen(display) : nullptr;
  if (!screen) return;
  // The reference keeps the screen alive until its handlers are disconnected.
  g_watchedScreen = GDK_SCREEN(g_object_ref(screen));
  g_sizeHandler = g_signal_connect(screen, "size-changed", G_CALLBACK(OnScreenChanged), nullptr);
  g_monitorsHandler = g_signal_connect(screen, "monitors-changed", G_CALLBACK(OnScreenChanged), nullptr);
}

}  // namespace platform::x11screen
