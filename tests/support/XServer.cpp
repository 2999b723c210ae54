/*
 * Starts Xvfb in a child process and learns its display number through a pipe: the child keeps the
 * write end, whose number is passed with -displayfd, and the parent reads up to the newline.
 * Output and Run prefix each command with DISPLAY set to that display; the destructor sends
 * SIGTERM and reaps the child.
 */
#include "XServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "TestSupport.h"

namespace testsupport {

XServer::XServer(int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes the number once it accepts connections.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  // If exec fails the child exits with 127, the pipe closes with nothing written, and the child is
  // reaped before throwing.
  if (pid_ < 0 || number.empty()) {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
}

XServer::~XServer() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string XServer::Output(const std::string& command) const {
  return RunOutput("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
}

int XServer::Run(const std::string& command) const {
  return testsupport::Run("DISPLAY=" + display_ + " " + command + " >/dev/null 2>&1");
}

}  // namespace testsupport
