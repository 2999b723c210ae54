// The download tests' HTTP server (http_server.py) on 127.0.0.1, started for
// the life of the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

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

// A fixture whose tests share one server, started for their suite.
class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new LoopbackServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static inline LoopbackServer* server = nullptr;
};

// The bytes the server sends for /bytes/N and friends: byte i is i % 251.
std::string Pattern(std::size_t n);

}  // namespace downloadtest
