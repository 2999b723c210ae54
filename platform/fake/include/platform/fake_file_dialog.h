// An Open dialog that records every request instead of showing it and
// answers from a queue that the test fills (cancel when the queue is empty).
// Constructing one puts it in place of the GTK backend; destroying it puts
// back the backend in use before.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialog.h"

namespace platform::fake {

class RecordingFileDialog : public FileDialogBackend {
 public:
  RecordingFileDialog();
  ~RecordingFileDialog() override;
  RecordingFileDialog(const RecordingFileDialog&) = delete;
  RecordingFileDialog& operator=(const RecordingFileDialog&) = delete;

  bool ShowOpen(const OpenFileRequest& request, std::string& path) override;

  // The next dialog gives this path (ANSI); std::nullopt cancels it.
  void QueueAnswer(std::optional<std::string> path);
  const std::vector<OpenFileRequest>& Requests() const { return requests_; }

 private:
  FileDialogBackend* previous_ = nullptr;
  std::vector<OpenFileRequest> requests_;
  std::deque<std::optional<std::string>> answers_;
};

}  // namespace platform::fake
