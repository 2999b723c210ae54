// The event log: one line per call, "[category (local time)] text" and CR LF,
// appended to the daily file log\YYYYMMDD_event.log under the program folder
// or to a file that the caller names.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/types.h"

// path empty = the daily file. Returns FALSE (after an error box) when the
// file could not be written.
BOOL WriteEventLog(std::string_view path, std::string_view category, std::string_view text);

// Shows the system's text for the calling thread's last Win32 error in an
// error box with the given caption. Nothing waits for the box: it stands on
// the UI thread until the user closes it, and the call returns at once.
void ShowLastErrorBox(std::string_view caption);

// One box per kind of trouble, not one per attempt: the first failure shows
// the box (ShowLastErrorBox); the same failure again (the same error code)
// shows none; another error code, or a failure after Clear (the operation
// succeeded), shows it again. Any thread.
class CErrorBoxGate {
 public:
  explicit CErrorBoxGate(std::string captionAnsi) : caption_(std::move(captionAnsi)) {}
  // For the calling thread's last error: true when the box went up.
  bool Failed();
  // The operation succeeded: the next failure is news.
  void Clear() {
    if (failing_.load(std::memory_order_relaxed)) ClearSlow();
  }

 private:
  void ClearSlow();

  const std::string caption_;
  std::mutex mutex_;
  std::atomic<bool> failing_{false};
  DWORD shown_ = 0;
};
