// Pointfix: no window, no output, exit code 0 whatever happens. The viewer
// starts it while it is itself ending, so it first gives the viewer a second.
#include <chrono>
#include <thread>

#include "CursorRestore.h"

int main() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  try {
    pointfix::RestoreCursorFile();
  } catch (...) {
  }
  return 0;
}
