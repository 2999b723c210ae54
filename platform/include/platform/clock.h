// Time: the wall clock (replaceable by tests) and local-time conversion.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::time_t Now() = 0;
};

// The clock in use: the system's unless a test set another.
Clock& GetClock();
// nullptr restores the system clock.
void SetClock(Clock* clock);

std::tm LocalTime(std::time_t t);
// strftime of the local time.
std::string FormatLocalTime(std::time_t t, const char* pattern);
// Milliseconds since an arbitrary start, wrapping like Windows' tick count.
std::uint32_t GetTickCount();

}  // namespace platform
