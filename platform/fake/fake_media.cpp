/*
 * Replaces the media change source while alive and keeps a list of window registrations with
 * increasing ids. Notify sends each registered window its message synchronously.
 */
#include "platform/fake_media.h"

#include <algorithm>

#include "platform/window.h"

namespace platform::fake {

FakeMediaSource::FakeMediaSource() : previous_(SetMediaSource(this)) {}

FakeMediaSource::~FakeMediaSource() { SetMediaSource(previous_); }

unsigned long FakeMediaSource::Register(HWND window, UINT message) {
  // Zero is the failure result, so ids start at 1.
  if (failRegistration_) return 0;
  registrations_.push_back({++lastId_, window, message});
  return lastId_;
}

BOOL FakeMediaSource::Deregister(unsigned long id) {
  auto it = std::find_if(registrations_.begin(), registrations_.end(),
                         [&](const Registration& r) { return r.id == id; });
  if (it == registrations_.end()) return FALSE;
  registrations_.erase(it);
  return TRUE;
}

void FakeMediaSource::Notify(LPARAM event, const char* pathAnsi) {
  MediaChangeItems items;
  if (pathAnsi) items.paths[0] = pathAnsi;
  // A copy is iterated, so a handler that deregisters during SendMessage cannot invalidate the
  // loop.
  std::vector<Registration> targets = registrations_;
  for (const Registration& r : targets)
    SendMessage(r.window, r.message, pathAnsi ? reinterpret_cast<WPARAM>(&items) : 0, event);
}

}  // namespace platform::fake
