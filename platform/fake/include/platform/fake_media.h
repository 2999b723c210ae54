// A media source that tests drive. Constructing one puts it in place of the
// udev source; destroying it puts back the source in use before.
#pragma once

#include <string>
#include <vector>

#include "platform/media.h"

namespace platform::fake {

class FakeMediaSource : public IMediaSource {
 public:
  FakeMediaSource();
  ~FakeMediaSource() override;
  FakeMediaSource(const FakeMediaSource&) = delete;
  FakeMediaSource& operator=(const FakeMediaSource&) = delete;

  unsigned long Register(HWND window, UINT message) override;
  BOOL Deregister(unsigned long id) override;

  // Reports a change to every registered window, as the real source does
  // (sent on the calling thread, which must be the windows' thread). A null
  // path stands for a change without items.
  void Notify(LPARAM event, const char* pathAnsi);
  // Makes Register fail (a system without the notifications).
  void FailRegistration(bool fail) { failRegistration_ = fail; }
  std::size_t Registrations() const { return registrations_.size(); }

 private:
  struct Registration {
    unsigned long id;
    HWND window;
    UINT message;
  };
  IMediaSource* previous_ = nullptr;
  std::vector<Registration> registrations_;
  unsigned long lastId_ = 0;
  bool failRegistration_ = false;
};

}  // namespace platform::fake
