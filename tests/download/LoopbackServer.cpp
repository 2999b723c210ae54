/*
 * Starts http_server.py under python3 as a child process whose standard output is a pipe, and
 * takes the first line the script prints as its port. If the start fails, the child is killed and
 * reaped, and the same happens when the object is destroyed. Pattern builds the byte sequence that
 * the tests compare response bodies against.
 */
#include "LoopbackServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace downloadtest {

#ifndef EXAMORA_SOURCE_DIR
#error "EXAMORA_SOURCE_DIR must name the source tree"
#endif

LoopbackServer::LoopbackServer(const std::string& root) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the pipe's write end, and both original descriptors are closed,
  // so the parent's read sees end of file once the script exits.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string script = std::string(EXAMORA_SOURCE_DIR) + "/tests/download/http_server.py";
  std::vector<std::string> args = {"python3", script, "--root", root};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start python3");
  }
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // atoi gives 0 for an empty or non-numeric line, such as when the script exits before printing,
  // and that counts as a failed start.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the loopback server did not start");
  }
}

LoopbackServer::~LoopbackServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string LoopbackServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string Pattern(std::size_t n) {
  std::string out(n, '\0');
  // Cycles through 0..250, so byte 251 is 0 again and byte 300 is 49.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

}  // namespace downloadtest
