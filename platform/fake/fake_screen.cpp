#include "platform/fake_screen.h"

namespace platform::fake {

FakeScreen::FakeScreen(int width, int height)
    : previous_(SetScreenBackend(this)), width_(width), height_(height) {
  // The execution state starts afresh for each fake screen.
  SetThreadExecutionState(ES_CONTINUOUS);
  std::lock_guard lock(mutex_);
  calls_.clear();
  displayOn_ = false;
}

FakeScreen::~FakeScreen() {
  SetThreadExecutionState(ES_CONTINUOUS);
  SetScreenBackend(previous_);
}

bool FakeScreen::PrimarySize(int& width, int& height) {
  std::lock_guard lock(mutex_);
  width = width_;
  height = height_;
  return true;
}

void FakeScreen::KeepDisplayOn(bool on) {
  std::lock_guard lock(mutex_);
  displayOn_ = on;
  calls_.push_back(on ? "display on" : "display off");
}

void FakeScreen::SetScreenSaverActive(bool active) {
  std::lock_guard lock(mutex_);
  saverActive_ = active;
  calls_.push_back(active ? "saver on" : "saver off");
}

void FakeScreen::SetSize(int width, int height) {
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
}

bool FakeScreen::DisplayKeptOn() const {
  std::lock_guard lock(mutex_);
  return displayOn_;
}

bool FakeScreen::ScreenSaverActive() const {
  std::lock_guard lock(mutex_);
  return saverActive_;
}

std::vector<std::string> FakeScreen::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform::fake
