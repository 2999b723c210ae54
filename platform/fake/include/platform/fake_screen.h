// A screen for tests: a size they choose, and a record of what was asked of
// the display and the screen saver. Its saver and display power behave as
// X's: the saver off is its timeout 0 (on again: the timeout it had, else
// 600), the display kept on switches DPMS off while it was on. A new size
// is told to the windows that watch the screen, as X's change notice is.
// Constructing one puts it in place of X's backend; destroying it puts back
// the backend in use before.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace platform::fake {

class FakeScreen : public ScreenBackend {
 public:
  FakeScreen(int width = 1280, int height = 1024);
  ~FakeScreen() override;
  FakeScreen(const FakeScreen&) = delete;
  FakeScreen& operator=(const FakeScreen&) = delete;

  bool PrimarySize(int& width, int& height) override;
  void KeepDisplayOn(bool on) override;
  void SetScreenSaverActive(bool active) override;
  ScreenSaverState SaverState() override;
  void RestoreSaverState(const ScreenSaverState& found) override;
  void WatchSize(bool watch) override;

  // The screen's new size, told to the windows that watch it (call on their
  // thread).
  void SetSize(int width, int height);
  // Whether the screen's changes are watched.
  bool SizeWatched() const;
  bool DisplayKeptOn() const;
  bool ScreenSaverActive() const;
  // The user's settings, as a session sets them.
  void SetSaverState(const ScreenSaverState& state);
  // "display on", "display off", "saver on", "saver off", "saver restored"
  // in call order.
  std::vector<std::string> Calls() const;

 private:
  ScreenBackend* previous_ = nullptr;
  mutable std::mutex mutex_;
  int width_, height_;
  bool displayOn_ = false;
  bool saverActive_ = true;
  int timeout_ = 600;
  int savedTimeout_ = 0;
  int dpmsEnabled_ = 1;
  bool dpmsSwitchedOff_ = false;
  bool sizeWatched_ = false;
  std::vector<std::string> calls_;
};

}  // namespace platform::fake
