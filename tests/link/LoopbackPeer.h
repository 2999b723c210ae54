// A stand-in for the proctor's PC on the loopback interface, driven by the
// test: it listens on 127.0.0.1 or ::1, accepts the link's connection, reads
// what the link writes and sends raw bytes back. Blocking sockets with bounded
// waits; every call runs on the test's thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace linktest {

class LoopbackPeer {
 public:
  // Listens on the address (an ephemeral port unless one is given). backlog
  // 0 with a connection left unaccepted makes later connects hang.
  explicit LoopbackPeer(const std::string& address = "127.0.0.1", unsigned short port = 0, int backlog = 8);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  bool Listening() const { return listener_ >= 0; }
  unsigned short Port() const { return port_; }
  const std::string& Address() const { return address_; }

  // Waits for the next connection (the previous one, if any, is closed).
  bool Accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool Connected() const { return connection_ >= 0; }
  // Whether a connection is waiting to be accepted.
  bool Pending(std::chrono::milliseconds timeout);
  // The connected client's port as seen from here.
  unsigned short RemotePort() const;

  // Sends the bytes as one segment (no delay).
  bool Send(std::string_view bytes);
  // Reads until done(received so far) or the timeout; gives everything read.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until the link has closed its side (end of file) or the timeout.
  bool WaitForEndOfFile(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::string& Received() const { return received_; }

  // Orderly close of the connection (FIN).
  void Close();
  // Abortive close (RST).
  void Reset();
  // Makes the next accepted connections' receive windows small.
  void SetSmallReceiveBuffer();

 private:
  bool ReadSome(std::chrono::milliseconds timeout);

  std::string address_;
  unsigned short port_ = 0;
  int listener_ = -1;
  int connection_ = -1;
  bool endOfFile_ = false;
  std::string received_;
};

// A free port on the address that nothing listens on (bound, then released).
unsigned short UnusedPort(const std::string& address = "127.0.0.1");

}  // namespace linktest
