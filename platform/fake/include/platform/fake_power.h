// A power control that counts power-off requests instead of switching the
// machine off. Constructing one puts it in place of logind's; destroying it
// puts back the control in use before.
#pragma once

#include <atomic>

#include "platform/power.h"

namespace platform::fake {

class RecordingPowerControl : public IPowerControl {
 public:
  RecordingPowerControl() { previous_ = SetPowerControl(this); }
  ~RecordingPowerControl() override { SetPowerControl(previous_); }
  RecordingPowerControl(const RecordingPowerControl&) = delete;
  RecordingPowerControl& operator=(const RecordingPowerControl&) = delete;

  bool PowerOff() override {
    ++requests_;
    return true;
  }
  int Requests() const { return requests_; }

 private:
  IPowerControl* previous_ = nullptr;
  std::atomic<int> requests_{0};
};

}  // namespace platform::fake
