// One instance per user: the stand-in for a named mutex that the first
// instance owns. The name becomes a lock file "<name>.lock" in the user's
// runtime folder ($XDG_RUNTIME_DIR, else the user's cache folder
// $XDG_CACHE_HOME or ~/.cache; the folder made with mode 0700 when missing;
// when neither can be made, "<name>-<uid>.lock" in $TMPDIR or /tmp), locked
// with an exclusive open-file-description lock. The kernel lifts the lock when its
// holder ends, crashed or not, so a viewer that died never blocks the next
// start; the file itself stays. The descriptor is closed on exec, so programs
// the viewer starts never hold it.
#pragma once

#include <string>

namespace platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this object now holds the lock of that name; false when another
  // holder has it or the lock file cannot be made.
  bool TryAcquire(const std::string& name);
  bool Held() const { return fd_ >= 0; }
  // Gives the lock up (nothing when not held).
  void Release();

  // The lock file of a name.
  static std::string PathOf(const std::string& name);

 private:
  int fd_ = -1;
};

}  // namespace platform
