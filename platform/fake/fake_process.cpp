/*
 * Supplies two fakes that install themselves for their lifetime and restore the previous one on
 * destruction: a mutex-guarded list of running image names whose reads are counted, and a process
 * starter that records each start request and can be made to fail with a chosen error code.
 * StartedProcess::Arguments turns the recorded parameter text back into an argument list.
 */
#include "platform/fake_process.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/error.h"

namespace platform::fake {

FakeProcessTable::FakeProcessTable(std::vector<std::string> names)
    : names_(std::move(names)) {
  previous_ = SetProcessTable(this);
}

FakeProcessTable::~FakeProcessTable() {
  SetProcessTable(previous_);
}

std::vector<std::string> FakeProcessTable::ImageNames() {
  std::lock_guard lock(mutex_);
  ++reads_;
  return names_;
}

void FakeProcessTable::Set(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

void FakeProcessTable::Add(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.push_back(name);
}

void FakeProcessTable::Remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Only the first match is removed, so a name added twice stays listed once.
  const auto it = std::find(names_.begin(), names_.end(), name);
  if (it != names_.end()) names_.erase(it);
}

int FakeProcessTable::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::vector<std::string> StartedProcess::Arguments() const {
  // Text after the first NUL is dropped; without a NUL, find returns npos and the whole string is
  // kept.
  return SplitCommandLine(AnsiToUtf8(parameters.substr(0, parameters.find('\0'))));
}

RecordingProcessStarter::RecordingProcessStarter() { previous_ = SetProcessStarter(this); }

RecordingProcessStarter::~RecordingProcessStarter() { SetProcessStarter(previous_); }

bool RecordingProcessStarter::Start(std::string_view file, std::string_view parameters,
                                    std::string_view currentDirectory) {
  std::lock_guard lock(mutex_);
  started_.push_back({std::string(file), std::string(parameters), std::string(currentDirectory)});
  // The request is recorded even when the start fails; the failure code then becomes the thread's
  // last error.
  if (failure_ == ERROR_SUCCESS) return true;
  SetLastError(failure_);
  return false;
}

void RecordingProcessStarter::FailWith(DWORD code) {
  std::lock_guard lock(mutex_);
  failure_ = code;
}

std::vector<StartedProcess> RecordingProcessStarter::Started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void RecordingProcessStarter::Clear() {
  std::lock_guard lock(mutex_);
  started_.clear();
}

}  // namespace platform::fake
