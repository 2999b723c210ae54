/*
 * Keeps a process-wide table of 256 virtual-key states, fed by KeyStateDown and KeyStateUp with
 * codes that VirtualKeyFromGdk derives from GDK key events, and read by GetAsyncKeyState and
 * GetKeyState in the style of the Win32 calls. A left or right modifier also updates its generic
 * key, so Shift, Control and Menu read as held when either side is. A single mutex guards every
 * access, so the table may be fed and read from different threads.
 */
#include "platform/keystate.h"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>

#include <array>
#include <mutex>

namespace platform {

namespace {

struct KeyTable {
  std::mutex mutex;
  // Whether each key is down right now.
  std::array<bool, 256> held{};
  // Latched on any press and cleared only by GetAsyncKeyState or KeyStateReset, so a tap between
  // two reads is still reported.
  std::array<bool, 256> pressed{};
};

KeyTable& Table() {
  static KeyTable table;
  return table;
}

UINT GenericOf(UINT vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return 0;
  }
}

// Codes 0 and above 255 are ignored. A release clears only held and leaves pressed set.
void Set(UINT vk, bool down) {
  if (vk == 0 || vk > 255) return;
  KeyTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (UINT key : {vk, GenericOf(vk)}) {
    if (key == 0) continue;
    t.held[key] = down;
    if (down) t.pressed[key] = true;
  }
}

UINT FromKeyval(unsigned keyval) {
  // Both letter cases give the uppercase code: GDK_KEY_c gives 'A' + 2 = 'C'.
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  // F1 to F24 map onto consecutive codes counted from VK_F1.
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + (keyval - GDK_KEY_F1);
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 0x60 + (keyval - GDK_KEY_KP_0);
  switch (keyval) {
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return VK_TAB;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_Shift_L: return VK_LSHIFT;
    case GDK_KEY_Shift_R: return VK_RSHIFT;
    case GDK_KEY_Control_L: return VK_LCONTROL;
    case GDK_KEY_Control_R: return VK_RCONTROL;
    case GDK_KEY_Alt_L: case GDK_KEY_Meta_L: return VK_LMENU;
    case GDK_KEY_Alt_R: case GDK_KEY_Meta_R: case GDK_KEY_ISO_Level3_Shift: return VK_RMENU;
    case GDK_KEY_Pause: return 0x13;
    case GDK_KEY_Caps_Lock: return 0x14;
    case GDK_KEY_Hangul: return 0x15;
    case GDK_KEY_Hangul_Hanja: return 0x19;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return 0x21;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return 0x22;
    case GDK_KEY_End: case GDK_KEY_KP_End: return 0x23;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: return 0x24;
    case GDK_KEY_Left: case GDK_KEY_KP_Left: return VK_LEFT;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return VK_UP;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: return VK_RIGHT;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return VK_DOWN;
    case GDK_KEY_Print: case GDK_KEY_Sys_Req: return VK_SNAPSHOT;
    case GDK_KEY_Insert: case GDK_KEY_KP_Insert: return 0x2D;
    case GDK_KEY_Delete: case GDK_KEY_KP_Delete: return VK_DELETE;
    case GDK_KEY_Super_L: return VK_LWIN;
    case GDK_KEY_Super_R: return VK_RWIN;
    case GDK_KEY_Menu: return 0x5D;
    case GDK_KEY_KP_Multiply: return 0x6A;
    case GDK_KEY_KP_Add: return 0x6B;
    case GDK_KEY_KP_Subtract: return 0x6D;
    case GDK_KEY_KP_Decimal: return 0x6E;
    case GDK_KEY_KP_Divide: return 0x6F;
    case GDK_KEY_Num_Lock: return 0x90;
    case GDK_KEY_Scroll_Lock: return 0x91;
    // Unlisted keyvals give 0, which Set ignores.
    default: return 0;
  }
}

}  // namespace

short GetAsyncKeyState(int virtualKey) {
  if (virtualKey <= 0 || virtualKey > 255) return 0;
  KeyTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto key = static_cast<std::size_t>(virtualKey);
  // Bit 15 means held and bit 0 means pressed since the last read: a key that is held and newly
  // pressed gives 0x8000 | 1 = 0x8001, which is negative once cast to short.
  unsigned short state = (t.held[key] ? 0x8000 : 0) | (t.pressed[key] ? 1 : 0);
  // Reading clears the latch, so a second call while the key stays down gives only 0x8000.
  t.pressed[key] = false;
  return static_cast<short>(state);
}

short GetKeyState(int virtualKey) {
  if (virtualKey <= 0 || virtualKey > 255) return 0;
  KeyTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Reports only the held bit and leaves the pressed latch untouched.
  return static_cast<short>(t.held[static_cast<std::size_t>(virtualKey)] ? 0x8000 : 0);
}

UINT GenericVirtualKey(UINT virtualKey) {
  UINT generic = GenericOf(virtualKey);
  // Keys without a generic form are returned unchanged.
  return generic ? generic : virtualKey;
}

void KeyStateDown(UINT virtualKey) { Set(virtualKey, true); }
void KeyStateUp(UINT virtualKey) { Set(virtualKey, false); }

void KeyStateReset() {
  KeyTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.held.fill(false);
  t.pressed.fill(false);
}

UINT VirtualKeyFromGdk(unsigned keyval, unsigned hardwareKeycode) {
  UINT vk = FromKeyval(keyval);
  if (vk != 0) return vk;
  // A layout that gives other characters (Hangul ...): the key's own group-0
  // value names it.
  GdkDisplay* display = gdk_display_get_default();
  // With no display there is no keymap to ask, so the key stays unknown.
  if (!display) return 0;
  guint base = 0;
  // Asks for the keyval of the hardware key in group 0 at level 0 with no modifiers, then maps
  // that keyval as above.
  if (gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(display), hardwareKeycode,
                                          static_cast<GdkModifierType>(0), 0, &base, nullptr, nullptr, nullptr))
    return FromKeyval(base);
  return 0;
}

}  // namespace platform
