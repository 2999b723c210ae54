/*
 * Replaces the screen backend while alive and models primary size, keep-display-on, screen saver
 * timeout and DPMS state under one mutex, logging each toggle in calls. Turning the saver or DPMS
 * off remembers what was on, so the matching turn-on or RestoreSaverState can bring it back.
 * SetSize notifies size listeners only while WatchSize is on.
 */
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
  // Only DPMS that was enabled is switched off and flagged, so turning the display off re-enables
  // only what this fake disabled.
  if (on && dpmsEnabled_ == 1) {
    dpmsEnabled_ = 0;
    dpmsSwitchedOff_ = true;
  } else if (!on && dpmsSwitchedOff_) {
    dpmsEnabled_ = 1;
    dpmsSwitchedOff_ = false;
  }
  calls_.push_back(on ? "display on" : "display off");
}

void FakeScreen::SetScreenSaverActive(bool active) {
  std::lock_guard lock(mutex_);
  saverActive_ = active;
  if (!active) {
    // For example, timeout 300 turned off saves 300 and sets 0; turning it on restores 300, or 600
    // if nothing was saved.
    if (timeout_ > 0) savedTimeout_ = timeout_;
    timeout_ = 0;
  } else if (timeout_ == 0) {
    timeout_ = savedTimeout_ > 0 ? savedTimeout_ : 600;
  }
  calls_.push_back(active ? "saver on" : "saver off");
}

ScreenSaverState FakeScreen::SaverState() {
  std::lock_guard lock(mutex_);
  return {timeout_, dpmsEnabled_};
}

void FakeScreen::RestoreSaverState(const ScreenSaverState& found) {
  std::lock_guard lock(mutex_);
  // Found values are restored only where the current state is off, so a timeout set after the
  // snapshot is kept.
  if (found.timeout > 0 && timeout_ == 0) timeout_ = found.timeout;
  savedTimeout_ = 0;
  saverActive_ = timeout_ > 0;
  if (found.dpmsEnabled == 1 && dpmsEnabled_ == 0) dpmsEnabled_ = 1;
  dpmsSwitchedOff_ = false;
  calls_.push_back("saver restored");
}

void FakeScreen::SetSaverState(const ScreenSaverState& state) {
  std::lock_guard lock(mutex_);
  timeout_ = state.timeout;
  dpmsEnabled_ = state.dpmsEnabled;
  saverActive_ = timeout_ > 0;
}

void FakeScreen::WatchSize(bool watch) {
  std::lock_guard lock(mutex_);
  sizeWatched_ = watch;
}

void FakeScreen::SetSize(int width, int height) {
  bool watched = false;
  {
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
    watched = sizeWatched_;
  }
  // The notification runs after the lock is released, so a listener that reads the size back does
  // not deadlock.
  if (watched) NotifyScreenSizeChanged();
}

bool FakeScreen::SizeWatched() const {
  std::lock_guard lock(mutex_);
  return sizeWatched_;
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
