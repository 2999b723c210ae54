/*
 * Stands in for a TCP server on the loopback interface. The constructor opens a listening socket
 * on an IPv4 or IPv6 literal and records the port actually bound. Accept swaps any current
 * connection for the next waiting one. Bytes arrive through ReadSome, which ReadUntil calls
 * against one shared deadline. A zero or failed receive sets endOfFile_, which stops further reads
 * until the next successful Accept.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace linktest {
namespace {

// Storage large enough for either address family, with the length bind and connect need.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
};

SocketAddress MakeAddress(const std::string& address, unsigned short port) {
  SocketAddress result;
  if (address.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    result.length = sizeof(sockaddr_in6);
    result.family = AF_INET6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    result.length = sizeof(sockaddr_in);
  }
  return result;
}

// Reads the port of whichever family the storage holds and converts it back to host order.
unsigned short PortOf(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

// A timeout and a poll error both give false.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

// On any failure listener_ stays -1 and port_ stays 0, which Listening() reports. Port 0 lets the
// kernel choose, and getsockname then reads back the real port.
LoopbackPeer::LoopbackPeer(const std::string& address, unsigned short port, int backlog) : address_(address) {
  const SocketAddress bindAddress = MakeAddress(address, port);
  listener_ = ::socket(bindAddress.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  const int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&bindAddress.storage), bindAddress.length) != 0 ||
      ::listen(listener_, backlog) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = PortOf(bound);
}

LoopbackPeer::~LoopbackPeer() {
  Close();
  if (listener_ >= 0) ::close(listener_);
}

bool LoopbackPeer::Pending(std::chrono::milliseconds timeout) {
  return listener_ >= 0 && WaitFor(listener_, POLLIN, timeout);
}

// Closing first means a timed-out wait leaves no connection. received_ and endOfFile_ are cleared
// only on success, so after a failure Received() still holds the old bytes.
bool LoopbackPeer::Accept(std::chrono::milliseconds timeout) {
  Close();
  if (!Pending(timeout)) return false;
  connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection_ < 0) return false;
  const int one = 1;
  ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  endOfFile_ = false;
  received_.clear();
  return true;
}

unsigned short LoopbackPeer::RemotePort() const {
  sockaddr_storage remote{};
  socklen_t length = sizeof remote;
  if (connection_ < 0 || ::getpeername(connection_, reinterpret_cast<sockaddr*>(&remote), &length) != 0) return 0;
  return PortOf(remote);
}

// Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a closed link into a
// false result instead of SIGPIPE.
bool LoopbackPeer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// An orderly close (recv returns 0) and a receive error are both treated as end of file.
bool LoopbackPeer::ReadSome(std::chrono::milliseconds timeout) {
  if (connection_ < 0 || endOfFile_ || !WaitFor(connection_, POLLIN, timeout)) return false;
  char buffer[65536];
  const ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
  if (got <= 0) {
    endOfFile_ = true;
    return false;
  }
  received_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// The deadline is fixed once, so each read waits only the remaining time. For example, with a 10 s
// timeout and 4 s already spent, the next read waits at most 6 s. If done already holds, nothing
// is read.
std::string LoopbackPeer::ReadUntil(const std::function<bool(const std::string&)>& done,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(received_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || endOfFile_) break;
    ReadSome(left);
  }
  return received_;
}

bool LoopbackPeer::WaitForEndOfFile(std::chrono::milliseconds timeout) {
  // The predicate ignores the data, but bytes read while waiting are still appended to received_.
  ReadUntil([this](const std::string&) { return endOfFile_; }, timeout);
  return endOfFile_;
}

void LoopbackPeer::Close() {
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
}

void LoopbackPeer::Reset() {
  if (connection_ < 0) return;
  // Lingering on with a zero timeout makes close send RST and drop any unsent data.
  const linger abortive{1, 0};
  ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  Close();
}

// Set on the listener so that connections accepted later inherit it; the current connection is
// unaffected.
void LoopbackPeer::SetSmallReceiveBuffer() {
  const int size = 4096;
  ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// The socket is bound but never listens and is closed at once, so connects to the port are
// refused. Returns 0 on failure.
unsigned short UnusedPort(const std::string& address) {
  const SocketAddress bindAddress = MakeAddress(address, 0);
  const int fd = ::socket(bindAddress.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  unsigned short port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bindAddress.storage), bindAddress.length) == 0) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port = PortOf(bound);
  }
  ::close(fd);
  return port;
}

}  // namespace linktest
