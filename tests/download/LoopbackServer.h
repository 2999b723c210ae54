// The download tests' HTTP server (http_server.py) on 127.0.0.1, started for
// the life of the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace downloadtest {

class LoopbackServer {
 public:
  // root: the native folder whose files /files/NAME serves.
  explicit LoopbackServer(const std::string& root = ".");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(std::string_view path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The bytes the server sends for /bytes/N and friends: byte i is i % 251.
std::string Pattern(std::size_t n);

}  // namespace downloadtest
