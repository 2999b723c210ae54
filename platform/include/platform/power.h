// Switching the machine off, as the Windows shell's "shutdown -s -t 00" does:
// the system's power-off asked of systemd-logind over the system bus (D-Bus
// method org.freedesktop.login1.Manager.PowerOff, without an authentication
// prompt). Tests replace it with a recorder (platform/fake_power.h); the test
// programs also point the system bus at an address where nothing listens.
#pragma once

namespace platform {

class IPowerControl {
 public:
  virtual ~IPowerControl() = default;
  // Asks for the power-off and returns without waiting for it. False (with
  // the last error set) when the request could not be sent.
  virtual bool PowerOff() = 0;
};

// The control in use: logind's unless a test set another.
IPowerControl& GetPowerControl();
// nullptr restores logind's. The control must outlive its use. Returns the
// control set before (nullptr for logind's).
IPowerControl* SetPowerControl(IPowerControl* control);

// GetPowerControl().PowerOff().
bool PowerOffSystem();

}  // namespace platform
