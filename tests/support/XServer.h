// A private X server for tests: Xvfb with one screen of the given size, on a
// display number that it picks itself, stopped with the object. It keeps its
// state when its last client leaves (no server reset), so what a program
// left behind (the screen saver's settings) can be read after it ended.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class XServer {
 public:
  XServer(int width, int height);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", for DISPLAY.
  const std::string& DisplayName() const { return display_; }
  // A shell command run against this display: its standard output, or its
  // exit status (both with standard error dropped).
  std::string Output(const std::string& command) const;
  int Run(const std::string& command) const;

 private:
  pid_t pid_ = 0;
  std::string display_;
};

}  // namespace testsupport
