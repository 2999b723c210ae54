// Sound files the tests make themselves, and a window that records the media
// layer's notifications.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/types.h"

namespace soundtest {

// A temporary folder with the tests' sound files: "tone.mp3" and
// "소리 파일.mp3" (a one-second tone each) and "broken.mp3" (bytes that no
// decoder takes).
class SoundFolder : public testsupport::TempDir {
 public:
  SoundFolder();
};

// Writes an MP3 file of a 440 Hz tone that lasts the given milliseconds
// (GStreamer's test source into its MP3 encoder).
void MakeTone(const std::string& nativePath, int milliseconds);

// One MM_MCINOTIFY as the window received it.
struct Notification {
  WPARAM outcome = 0;
  LPARAM device = 0;
  bool onWindowThread = false;
  bool operator==(const Notification&) const = default;
};

// A window of the calling thread that records the notifications it gets and
// hands every message on to `next` (if any).
class NotifyWindow {
 public:
  using Next = std::function<LRESULT(UINT, WPARAM, LPARAM)>;
  explicit NotifyWindow(Next next = {});
  // Records the notifications of an existing window of this thread, then
  // hands every message on to `next`.
  NotifyWindow(HWND existing, Next next);
  ~NotifyWindow();
  NotifyWindow(const NotifyWindow&) = delete;
  NotifyWindow& operator=(const NotifyWindow&) = delete;

  HWND Handle() const { return window; }
  const std::vector<Notification>& Received() const { return received; }
  std::vector<WPARAM> Outcomes() const;
  // Serves this thread's messages until `count` notifications have arrived
  // (at most 10 s); true when they did.
  bool WaitFor(std::size_t count);

 private:
  void Install(Next next);
  HWND window = nullptr;
  bool owned = false;
  Next forward;
  std::vector<Notification> received;
};

// Serves this thread's messages for the given time (to see that nothing
// more arrives).
void ServeFor(std::chrono::milliseconds time);

}  // namespace soundtest
