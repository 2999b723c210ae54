// A message-box backend that records every box instead of showing it and
// answers from a queue that the test fills. Constructing one puts it in place
// of the GTK backend; destroying it puts back the backend in use before.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/msgbox.h"

namespace platform::fake {

struct RecordedBox {
  HWND owner = nullptr;
  std::string text;     // ANSI, as asked for
  std::string caption;  // ANSI, as asked for
  UINT type = 0;
  std::thread::id thread;  // the thread the box was shown on
  bool waited = true;      // Show (the caller waited for an answer), not Post
};

class RecordingMessageBox : public MessageBoxBackend {
 public:
  RecordingMessageBox();
  ~RecordingMessageBox() override;
  RecordingMessageBox(const RecordingMessageBox&) = delete;
  RecordingMessageBox& operator=(const RecordingMessageBox&) = delete;

  int Show(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type) override;
  // A posted box is recorded at once, on the thread that posted it.
  void Post(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type) override;

  // The next box answers with this ID*; boxes with no queued answer take their
  // default button.
  void QueueAnswer(int id);
  std::vector<RecordedBox> Boxes() const;
  std::size_t Count() const;
  void Clear();

 private:
  MessageBoxBackend* previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<RecordedBox> boxes_;
  std::deque<int> answers_;
};

}  // namespace platform::fake
