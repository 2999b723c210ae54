// Pop-up windows for tests without a display: while a FakePopupWindows
// lives, MakePopupWindow gives fakes that only record what was asked of
// them; the records outlive the windows.
#pragma once

#include <memory>
#include <vector>

#include "platform/popup.h"

namespace platform::fake {

// One record per window made, shared by the fake window and FakePopupWindows::made, so a test can
// still read it after the window is gone. shows lists every show command in order, visible follows
// the last of them, the counters count calls, and filter is the last one set.
struct FakePopupRecord {
  bool created = false;
  bool destroyed = false;
  HWND window = nullptr;
  HWND owner = nullptr;
  int width = 0;
  int height = 0;
  void* content = nullptr;
  int centred = 0;
  bool visible = false;
  std::vector<int> shows;
  int focusRequests = 0;
  int moveDrags = 0;
  MessageFilter filter;
};

class FakePopupWindow : public IPopupWindow {
 public:
  explicit FakePopupWindow(std::shared_ptr<FakePopupRecord> record) : r_(std::move(record)) {}
  // A window dropped without an explicit Destroy still ends up marked destroyed, provided Create
  // ran.
  ~FakePopupWindow() override { Destroy(); }

  bool Create(HWND window, HWND owner, int width, int height) override {
    r_->created = true;
    r_->window = window;
    r_->owner = owner;
    r_->width = width;
    r_->height = height;
    return true;
  }
  void CenterOverOwner() override { ++r_->centred; }
  void Show(int showCommand) override {
    r_->shows.push_back(showCommand);
    // Any command other than SW_HIDE counts as showing the window.
    r_->visible = showCommand != SW_HIDE;
  }
  bool IsVisible() const override { return r_->visible; }
  void Focus() override { ++r_->focusRequests; }
  void BeginMoveDrag() override { ++r_->moveDrags; }
  void SetMessageFilter(MessageFilter filter) override { r_->filter = std::move(filter); }
  void Destroy() override {
    // Destroy before Create, or a second Destroy, changes nothing, so destroyed means a created
    // window was torn down.
    if (!r_->created || r_->destroyed) return;
    r_->destroyed = true;
    r_->visible = false;
    // The filter is emptied, so a test can tell it is no longer set on a destroyed window.
    r_->filter = {};
  }

 private:
  std::shared_ptr<FakePopupRecord> r_;
};

class FakePopupWindows {
 public:
  FakePopupWindows()
      : previous_(SetPopupWindowMaker([this](void* content) {
          auto record = std::make_shared<FakePopupRecord>();
          record->content = content;
          made.push_back(record);
          return std::make_unique<FakePopupWindow>(record);
        })) {}
  // The maker that was installed before construction is put back.
  ~FakePopupWindows() { SetPopupWindowMaker(std::move(previous_)); }
  FakePopupWindows(const FakePopupWindows&) = delete;
  FakePopupWindows& operator=(const FakePopupWindows&) = delete;

  // Every window made, oldest first.
  std::vector<std::shared_ptr<FakePopupRecord>> made;

 private:
  PopupWindowMaker previous_;
};

}  // namespace platform::fake
