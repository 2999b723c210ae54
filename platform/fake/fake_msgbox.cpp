/*
 * Replaces the message box backend while alive and records each shown or posted box together with
 * its thread, under a mutex so boxes raised from other threads are captured too. Show answers from
 * a queue of prepared button ids.
 */
#include "platform/fake_msgbox.h"

namespace platform::fake {

RecordingMessageBox::RecordingMessageBox() { previous_ = SetMessageBoxBackend(this); }

RecordingMessageBox::~RecordingMessageBox() { SetMessageBoxBackend(previous_); }

int RecordingMessageBox::Show(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type) {
  std::lock_guard lock(mutex_);
  boxes_.push_back({owner, std::string(textAnsi), std::string(captionAnsi), type, std::this_thread::get_id()});
  // With no queued answer, the default button id for the type is returned, as if that button were
  // pressed.
  if (answers_.empty()) return ButtonsOf(type).defaultId;
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void RecordingMessageBox::Post(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type) {
  std::lock_guard lock(mutex_);
  // Posted boxes are recorded but consume no queued answer.
  boxes_.push_back({owner, std::string(textAnsi), std::string(captionAnsi), type, std::this_thread::get_id(), false});
}

void RecordingMessageBox::QueueAnswer(int id) {
  std::lock_guard lock(mutex_);
  answers_.push_back(id);
}

std::vector<RecordedBox> RecordingMessageBox::Boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::size_t RecordingMessageBox::Count() const {
  std::lock_guard lock(mutex_);
  return boxes_.size();
}

void RecordingMessageBox::Clear() {
  std::lock_guard lock(mutex_);
  boxes_.clear();
  answers_.clear();
}

}  // namespace platform::fake
