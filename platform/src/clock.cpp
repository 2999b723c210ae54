/*
 * Gives wall-clock time through a replaceable Clock, which is the system clock unless SetClock
 * installs another. It also formats local time and keeps a millisecond tick count taken from the
 * steady clock.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {
class SystemClock final : public Clock {
 public:
  std::time_t Now() override { return std::time(nullptr); }
};
SystemClock g_systemClock;
std::atomic<Clock*> g_clock{&g_systemClock};
}  // namespace

Clock& GetClock() { return *g_clock.load(); }
// Null restores the system clock, so g_clock never holds null and GetClock can always dereference
// it.
void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_systemClock); }

std::tm LocalTime(std::time_t t) {
  std::tm result{};
  localtime_r(&t, &result);
  return result;
}

std::string FormatLocalTime(std::time_t t, const char* pattern) {
  const std::tm local = LocalTime(t);
  char buffer[128];
  const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
  return std::string(buffer, n);
}

std::uint32_t GetTickCount() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // The cast wraps the count modulo 2^32 milliseconds, which is about 49.7 days.
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace platform
