/*
 * Records each command string with its callback window and answers with result; constructing it
 * installs it as the backend, and destroying it restores the one it replaced.
 */
#include "platform/fake_mci.h"

namespace platform::fake {

FakeMci::FakeMci() : previous(mci::SetBackend(this)) {}

FakeMci::~FakeMci() { mci::SetBackend(previous); }

MCIERROR FakeMci::SendString(std::string_view command, std::string&, HWND callback) {
  calls.push_back({std::string(command), callback});
  return result;
}

std::vector<std::string> FakeMci::Commands() const {
  std::vector<std::string> texts;
  texts.reserve(calls.size());
  for (const Call& call : calls) texts.push_back(call.command);
  return texts;
}

}  // namespace platform::fake
