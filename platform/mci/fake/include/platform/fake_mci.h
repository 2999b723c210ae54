// A media-control backend for tests: records every command string with its
// callback window and takes each (or answers with the error that the test
// sets). Constructing one puts it in place of the GStreamer backend;
// destroying it puts back the backend in use before. Nothing is played and
// nothing is notified unless the test posts it.
#pragma once

#include <string>
#include <vector>

#include "platform/mci.h"

namespace platform::fake {

class FakeMci : public mci::Backend {
 public:
  struct Call {
    std::string command;
    HWND callback = nullptr;
  };

  FakeMci();
  ~FakeMci() override;
  FakeMci(const FakeMci&) = delete;
  FakeMci& operator=(const FakeMci&) = delete;

  MCIERROR SendString(std::string_view command, std::string& returned, HWND callback) override;

  // The commands sent so far, in order, and only their texts.
  const std::vector<Call>& Calls() const { return calls; }
  std::vector<std::string> Commands() const;
  void ClearCalls() { calls.clear(); }

  // The answer to every command from now on (0: taken).
  MCIERROR result = 0;

 private:
  std::vector<Call> calls;
  mci::Backend* previous = nullptr;
};

}  // namespace platform::fake
