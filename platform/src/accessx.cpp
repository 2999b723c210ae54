/*
 * Reads and switches the AccessX keys control of the core X keyboard through GDK's default
 * display, when that display is X11. Other builds and displays report -1 from Get and false from
 * Set. GetKeyboardHotKeys returns the KeyboardHotKeys installed through SetKeyboardHotKeys when
 * one is set, and otherwise one shared XkbHotKeys.
 */
#include "platform/accessx.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#endif

#include <atomic>

namespace platform {

namespace {

class XkbHotKeys : public KeyboardHotKeys {
 public:
  // Returns -1 when there is no X display, no keyboard description or no readable controls.
  // Otherwise it returns 1 when the AccessX keys bit is enabled and 0 when it is not.
  int Get() override {
#ifdef GDK_WINDOWING_X11
    Display* display = XDisplayOfToolkit();
    if (!display) return -1;
    XkbDescPtr desc = XkbAllocKeyboard();
    if (!desc) return -1;
    desc->device_spec = XkbUseCoreKbd;
    int on = -1;
    if (XkbGetControls(display, XkbAllControlsMask, desc) == Success && desc->ctrls)
      on = (desc->ctrls->enabled_ctrls & XkbAccessXKeysMask) ? 1 : 0;
    XkbFreeKeyboard(desc, 0, True);
    return on;
#else
    return -1;
#endif
  }

  bool Set(bool on) override {
#ifdef GDK_WINDOWING_X11
    Display* display = XDisplayOfToolkit();
    if (!display) return false;
    bool done = XkbChangeEnabledControls(display, XkbUseCoreKbd, XkbAccessXKeysMask,
                                         on ? XkbAccessXKeysMask : 0) != False;
    // XSync waits until the server has handled the change, so a Get that follows sees the new
    // state.
    XSync(display, False);
    return done;
#else
    (void)on;
    return false;
#endif
  }

 private:
#ifdef GDK_WINDOWING_X11
  static Display* XDisplayOfToolkit() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
  }
#endif
};

std::atomic<KeyboardHotKeys*> g_hotKeys{nullptr};

}  // namespace

KeyboardHotKeys& GetKeyboardHotKeys() {
  if (KeyboardHotKeys* hotKeys = g_hotKeys.load()) return *hotKeys;
  static XkbHotKeys xkb;
  return xkb;
}

// Returns the previous override. Passing null goes back to the built-in XKB implementation.
KeyboardHotKeys* SetKeyboardHotKeys(KeyboardHotKeys* hotKeys) { return g_hotKeys.exchange(hotKeys); }

}  // namespace platform
