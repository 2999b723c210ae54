// The TCP link to the proctor's PC: one client per connection attempt, made by
// the view's connect and run on the view's I/O service by one network thread.
//
// Wire format, both ways: ANSI text (code page 949) followed by CR LF CR LF.
// Received frames are cut into lines; each line longer than 3 bytes (less its
// CR) goes to the page's onPacketReceived. Connection events reach the page as
// onConnect, onConnectError and "onDisconnect()", through the command queue.
//
// Threads: the UI thread makes the client, starts the attempt, queues packets
// and asks for the socket to be closed; everything that touches the socket
// after the network thread has started runs on that thread (a close or a write
// asked for by the UI thread is posted to the I/O service). Whether the socket
// is open, as the UI thread sees it, is a flag kept under g_globalLock: it
// turns false the moment either side closes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/types.h"

class CChildView;

class CNetworkClient {
 public:
  // A frame longer than this, its end included, ends the connection as a
  // failed read (a peer that sends this many bytes without a frame end).
  static constexpr std::size_t kMaxReadBuffer = 16 * 1024 * 1024;
  // Windows gives up a connection attempt after about 21 seconds; the pages
  // retry 10 seconds after onConnectError, so the link keeps that rhythm.
  static constexpr std::chrono::milliseconds kConnectDeadline{21000};

  CNetworkClient(boost::asio::io_context& ioService, CChildView* owner);
  ~CNetworkClient();
  CNetworkClient(const CNetworkClient&) = delete;
  CNetworkClient& operator=(const CNetworkClient&) = delete;

  // UI thread, before the network thread starts: opens the socket for the
  // endpoint's family and starts the connect operation and its deadline.
  void Connect(const boost::asio::ip::tcp::endpoint& endpoint);
  // UI thread, when no network thread could be started for the attempt: ends
  // it as failed with that error. The caller then runs the service's ready
  // handlers on its own thread, which report the failure to the page.
  void AbandonAttempt(const boost::system::error_code& error);

  // Whether the socket is open (from the start of the attempt until either
  // side closes it). Any thread.
  bool IsOpen() const;
  // UI thread: closes the socket; the pending operations then fail.
  void Close();

  void Send(std::string packet);
  void StartWrite();
  void StartRead();
  void OnConnect(const boost::system::error_code& error);
  void OnWrite(const boost::system::error_code& error, std::size_t bytes);
  void OnRead(const boost::system::error_code& error, std::size_t bytes);
  void DispatchPacket(std::string packet);

  // Tells the page and the log that an attempt failed with the error (also
  // for an attempt that never got a client).
  static void ReportConnectError(CChildView* owner, HWND ownerWindow, const boost::system::error_code& error);

  // Tests shorten the connect deadline; zero or less restores the default.
  static void SetConnectDeadlineForTesting(std::chrono::milliseconds deadline);

 private:
  void CloseSocket() noexcept;
  void OnConnectDeadline(const boost::system::error_code& error);

  boost::asio::io_context& ioService;
  boost::asio::ip::tcp::socket socket;
  boost::asio::streambuf readBuffer;
  std::deque<std::string> sendQueue;  // guarded by g_globalLock
  std::vector<char> writeBuffer;
  CChildView* owner;

  HWND ownerWindow;
  bool open = false;  // guarded by g_globalLock
  boost::asio::steady_timer connectTimer;
  bool connecting = false;
  bool readPending = false;
  // Bytes at the front of the read buffer up to and including the end of a
  // frame that a read found and that is not consumed yet (0: none known).
  std::size_t frameBytes = 0;
  // Set when the attempt was ended from our side (deadline, no thread): the
  // connect then reports this error instead of the cancellation.
  boost::system::error_code attemptError;
};

// Tests make the next network thread fail to start, as when the system has no
// resources left for one.
void FailNextNetworkThreadStartForTesting();
