// The viewer's one process-wide lock: re-entrant, held only for short
// sections. It guards the command queue, the TCP link's send queue and the
// event-log append. No code takes another lock while holding it.
#pragma once

#include <mutex>

class CCriticalSection {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  // BasicLockable, so std::lock_guard / std::unique_lock work on it.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

extern CCriticalSection g_globalLock;
