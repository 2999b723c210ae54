// The keyboard's own accessibility hot keys where the window system has
// them: XKB's AccessX keys switch (Shift pressed five times turns sticky keys
// on, Shift held for eight seconds turns slow keys on) on the viewer's X
// display. The accessibility records of the system store are what the viewer
// keeps; this is the real switch beside them.
#pragma once

namespace platform {

class KeyboardHotKeys {
 public:
  virtual ~KeyboardHotKeys() = default;
  // 1 when the hot keys are on, 0 when off, -1 when there is no such switch
  // (no X display opened by the viewer).
  virtual int Get() = 0;
  // Switches them; false when there is no such switch.
  virtual bool Set(bool on) = 0;
};

// The switch in use: XKB on the toolkit's X display unless a test put
// another in place. Never opens a display of its own.
KeyboardHotKeys& GetKeyboardHotKeys();
// Puts a switch in place (null: XKB again); returns the previous one.
KeyboardHotKeys* SetKeyboardHotKeys(KeyboardHotKeys* hotKeys);

}  // namespace platform
