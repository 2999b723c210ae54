/*
 * Replaces the file dialog backend while alive, records every open request and answers each one
 * from a queue of prepared answers.
 */
#include "platform/fake_file_dialog.h"

namespace platform::fake {

RecordingFileDialog::RecordingFileDialog() { previous_ = SetFileDialogBackend(this); }

RecordingFileDialog::~RecordingFileDialog() { SetFileDialogBackend(previous_); }

bool RecordingFileDialog::ShowOpen(const OpenFileRequest& request, std::string& path) {
  requests_.push_back(request);
  // An empty queue and a queued nullopt both act as a cancelled dialog, leaving path untouched.
  if (answers_.empty()) return false;
  const std::optional<std::string> answer = answers_.front();
  answers_.pop_front();
  if (!answer) return false;
  path = *answer;
  return true;
}

void RecordingFileDialog::QueueAnswer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }

}  // namespace platform::fake
