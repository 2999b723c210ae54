// The keyboard's accessibility hot-key switch as a plain flag. Constructing
// one puts it in place of XKB; destroying it puts back the switch in use
// before.
#pragma once

#include "platform/accessx.h"

namespace platform::fake {

class FakeKeyboardHotKeys : public KeyboardHotKeys {
 public:
  explicit FakeKeyboardHotKeys(int state = 1) : state_(state), previous_(SetKeyboardHotKeys(this)) {}
  ~FakeKeyboardHotKeys() override { SetKeyboardHotKeys(previous_); }
  FakeKeyboardHotKeys(const FakeKeyboardHotKeys&) = delete;
  FakeKeyboardHotKeys& operator=(const FakeKeyboardHotKeys&) = delete;

  int Get() override { return state_; }
  bool Set(bool on) override {
    if (state_ < 0) return false;
    state_ = on ? 1 : 0;
    ++writes;
    return true;
  }

  int writes = 0;

 private:
  int state_;
  KeyboardHotKeys* previous_;
};

}  // namespace platform::fake
