// A top-level window that only records what was asked of it, for tests of
// the frame without a display.
#pragma once

#include <string>
#include <vector>

#include "platform/toplevel.h"

namespace platform::fake {

class FakeTopLevelWindow : public ITopLevelWindow {
 public:
  // Title and owner are recorded even when failCreate makes creation fail, so a test can check
  // what a failed creation was asked for.
  bool Create(const std::string& titleAnsi, HWND owner) override {
    created = true;
    title = titleAnsi;
    this->owner = owner;
    return !failCreate;
  }
  void Show(int showCommand) override { shows.push_back(showCommand); }
  void FitMonitor() override { ++monitorFits; }
  void FocusContent() override { ++focusRequests; }
  bool SetKeyboardGrab(bool grab) override {
    // A grab refused by failGrab leaves grabbed and grabChanges untouched; a release always
    // succeeds and is counted.
    if (grab && failGrab) return false;
    grabbed = grab;
    ++grabChanges;
    return true;
  }
  bool HasKeyboardGrab() const override { return grabbed; }
  // There is no native window, so the id is always 0.
  unsigned long NativeId() const override { return 0; }
  // Destroying also drops the grab, so HasKeyboardGrab reads false afterwards.
  void Destroy() override { destroyed = true, grabbed = false; }

  bool failCreate = false;
  bool failGrab = false;
  bool created = false;
  bool destroyed = false;
  bool grabbed = false;
  int grabChanges = 0;
  int focusRequests = 0;
  int monitorFits = 0;
  std::string title;
  HWND owner = nullptr;
  std::vector<int> shows;
};

}  // namespace platform::fake
