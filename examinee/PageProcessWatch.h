// What a browser does when the process that runs its page ends (crashed,
// killed, over its memory): the page is loaded again, in a new process, and
// it resumes from its saved state. When the process ends again within a
// short time of the last end, the page is not loaded again: a page that
// keeps ending its process would loop for ever.
#pragma once

#include <ctime>

class CPageProcessWatch {
 public:
  // How long after one end another counts as "again".
  static constexpr std::time_t kShortTimeSeconds = 60;

  // Notes an end at `now` (the wall clock): true when the page is to be
  // loaded again, false when the last end was within the short time.
  bool RestartAfterEnd(std::time_t now) {
    const bool again = ended && now - lastEnd < kShortTimeSeconds && lastEnd - now < kShortTimeSeconds;
    ended = true;
    lastEnd = now;
    return !again;
  }

 private:
  bool ended = false;
  std::time_t lastEnd = 0;
};
